/*
 * Runs the face replacement engine over a set of input images, then cuts thumbnails of the
 * candidate faces and merges chosen faces into a result picture. Process must succeed first: it
 * fills m_tReplaceInfo and sets m_bProcessed, which the thumbnail and merge calls check. A choice
 * is a person index plus a candidate index, and CheckChoice turns it into the index of the image
 * holding that face. Thumbnails are cut by one thread per candidate and gathered in m_pThumbList.
 * A merge leaves its output in m_pResultImage, which ResultPicture converts and, if needed,
 * rotates into a bitmap owned by the object.
 */
#include "jni/CDrumvale.h"
#include "jni/jni_log.h"
#include "platform/mmem.h"
#include "platform/postprocess.h"
#include "platform/safe_size.h"


// Builds the frame table the engine calls take. The table holds pointers into m_pOffscreenIn and
// no pixels, so the caller frees only pImg afterwards and the frames stay. pImg is set to null
// before the checks, so it is null after a failed call and there is nothing to free.
MRESULT CDrumvale::BuildFrameList(OKELVORY_IMGARRAY* pFrames) {
  pFrames->pImg = nullptr;
  pFrames->pThumbnailImg = nullptr;
  pFrames->nRatio = 8;
  pFrames->nImgNum = m_lImageCount;
  if (m_lImageCount < 1 || m_pOffscreenIn == nullptr) {
    return MERR_INVALID_PARAM;
  }
  pFrames->pImg = (OSVL_OFFSCREEN**)MMemAlloc(nullptr, (MUInt32)(m_lImageCount * sizeof(OSVL_OFFSCREEN*)));
  if (pFrames->pImg == nullptr) {
    return MERR_NO_MEMORY;
  }
  for (MInt32 i = 0; i < m_lImageCount; i++) {
    pFrames->pImg[i] = &m_pOffscreenIn[i];
  }
  return MOK;
}

MRESULT CDrumvale::Process() {
  LOGD("CDrumvale::Process <---");
  if (m_hKelvory == nullptr) {
    return MERR_INVALID_PARAM;
  }
  // The workers must be done before the engine reads their frames.
  JoinInputWorkers();
  OKELVORY_IMGARRAY frames;
  MRESULT res = BuildFrameList(&frames);
  if (res != MOK) {
    LOGE("CDrumvale::Process ppOffs is null");
    return res;
  }
  LOGD("CDrumvale::Process m_hKelvory address = %p", (void*)m_hKelvory);
  MUInt32 start = MGetCurTimeStamp();
  if (m_bPerformance) m_lPerformanceStart = start;
  FileRoadVerdicts(&frames);
  res = OKELVORY_ProcessFrames(m_hKelvory, &frames, 0, &m_ImageFaceArrayInfo, m_lMaxFace);
  // Keeps the engine's own code for the timing log below, because res is overwritten by the
  // follow-up query.
  MRESULT engineRes = res;
  if (res == MOK) {
    res = OKELVORY_GetReplaceFaceInfo(m_hKelvory, &m_tReplaceInfo);
    LOGD("CDrumvale::Process m_tReplaceInfo person count = %d --->", (int)m_tReplaceInfo.nFaceNum);
    LOGD("CDrumvale::Process OKELVORY_GetReplaceFaceInfo ret = %d --->", (int)res);
    // The other methods use nFaceNum as the bound for person indexes, so it is held to the same
    // limit that was passed to the engine.
    if (m_tReplaceInfo.nFaceNum > m_lMaxFace) {
      m_tReplaceInfo.nFaceNum = m_lMaxFace;
    }
    LogCandidates();
    // This flag opens CheckChoice and GetFaceThumbList. It is set only when both the engine run
    // and the query for its records succeeded.
    m_bProcessed = res == MOK ? 1 : 0;
  }
  Stamp(2, start);
  LOGD("CDrumvale::Process OKELVORY_ProcessFrames cost_time=%d ret = %d --->", (int)(MGetCurTimeStamp() - start),
       (int)engineRes);
  LOGD("CDrumvale::Process ret = %d --->", (int)res);
  MMemFree(nullptr, frames.pImg);
  return res;
}

// Hands out a shallow copy: pReplaceFaceInfo in the copy points to the same records as the member,
// so the caller must not free them. The call to Stamp makes this unfit for the thumbnail workers,
// which read the member directly instead.
MRESULT CDrumvale::GetAllPersonsInfo(OKELVORY_REPLACEMULTIFACEINFO* pInfo) {
  if (pInfo == nullptr) {
    return MERR_INVALID_PARAM;
  }
  MUInt32 t = MGetCurTimeStamp();
  *pInfo = m_tReplaceInfo;
  Stamp(4, t);
  return MOK;
}

// Validates a choice and translates it to an image index. With pReplaceFaceImageIndex = {0, 2, 3},
// candidate 1 gives frame 2, so the two numbers must not be swapped for one another. plFrame may
// be null when only the verdict matters, and it is written only on success.
MRESULT CDrumvale::CheckChoice(MInt32 lPerson, MInt32 lCandidate, MInt32* plFrame) const {
  if (!m_bProcessed || m_tReplaceInfo.pReplaceFaceInfo == nullptr || lPerson < 0 ||
      lPerson >= m_tReplaceInfo.nFaceNum) {
    return MERR_INVALID_PARAM;
  }
  const OKELVORY_REPLACEFACEINFO& p = m_tReplaceInfo.pReplaceFaceInfo[lPerson];
  // The candidate count is capped by the number of input images: 7 reported faces with 5 images
  // leave candidates 0 to 4. GetMaxRectOfFace and GetFaceThumbList apply the same cap, and the
  // three must agree, since each worker's index is checked again here.
  MInt32 count = p.nFaceNum > m_lImageCount ? m_lImageCount : p.nFaceNum;
  if (lCandidate < 0 || lCandidate >= count) {
    return MERR_INVALID_PARAM;
  }
  MInt32 frame = p.pReplaceFaceImageIndex[lCandidate];
  if (frame < 0 || frame >= m_lImageCount) {
    return MERR_INVALID_PARAM;
  }
  if (plFrame != nullptr) *plFrame = frame;
  return MOK;
}

// Computes a square centred on the face whose half side is half the face width times ratio, shrunk
// evenly until it fits the picture. Face (100, 100, 201, 200) with ratio 2 in a 240 x 400 picture:
// centre (150, 150), half side 100, right edge cut to 239, so the half side becomes 89 and the
// square (61, 61, 239, 239).
void CDrumvale::ScaleFaceRect(const MRECT* pFace, MRECT* pSquare, float ratio, MInt32 lWidth, MInt32 lHeight) {
  // Written as a negated test so that NaN is refused too. pSquare is left untouched here;
  // GetFaceThumb passes it in zeroed and then rejects the zero width.
  if (!(ratio > 0.0f)) {
    LOGE("ScaleFaceRect nScaleRatio = ");
    return;
  }
  // The centre is rounded down to an even pixel: 303 >> 1 is 151, which becomes 150.
  MInt32 cx = ((pFace->left + pFace->right) >> 1) & ~1;
  MInt32 cy = ((pFace->top + pFace->bottom) >> 1) & ~1;
  float fs = (float)((pFace->right - pFace->left) >> 1) * ratio;
  // A size beyond the picture is as good as the picture's own bound.
  if (!(fs < 1073741824.0f)) fs = 1073741824.0f;
  MInt32 s = ((MInt32)fs) & ~1;
  // 64-bit edges, because centre plus or minus a half side of up to 2^30 may not fit in 32 bits.
  int64_t L = (int64_t)cx - s, T = (int64_t)cy - s, R = (int64_t)cx + s, B = (int64_t)cy + s;
  if (L < 0) L = 0;
  if (T < 0) T = 0;
  if (R >= lWidth) R = lWidth - 1;
  if (B >= lHeight) B = lHeight - 1;
  // The smallest distance from the centre to a clamped edge becomes the new half side, which keeps
  // the square centred on the face instead of cutting one side. If the centre lies outside the
  // picture, d is negative and the right edge falls left of the left edge; the caller's w < 2 test
  // rejects that.
  int64_t d = cx - L;
  if (cy - T < d) d = cy - T;
  if (R - cx < d) d = R - cx;
  if (B - cy < d) d = B - cy;
  pSquare->left = (MInt32)(cx - d);
  pSquare->top = (MInt32)(cy - d);
  pSquare->right = (MInt32)(cx + d);
  pSquare->bottom = (MInt32)(cy + d);
}

// Widens *pWidest to the widest face rectangle among the person's candidates. It compares against
// what the caller passed in, so the rectangle has to start zeroed. On equal widths the earlier
// candidate stays.
MRESULT CDrumvale::GetMaxRectOfFace(MInt32 lPerson, MRECT* pWidest) {
  if (pWidest == nullptr || lPerson < 0 || lPerson >= m_tReplaceInfo.nFaceNum ||
      m_tReplaceInfo.pReplaceFaceInfo == nullptr) {
    return MERR_INVALID_PARAM;
  }
  // Read the records directly: thumbnail workers run this at once, and the
  // shared timing entry is written only by the Java thread.
  const OKELVORY_REPLACEFACEINFO& p = m_tReplaceInfo.pReplaceFaceInfo[lPerson];
  MInt32 n = p.nFaceNum > m_lImageCount ? m_lImageCount : p.nFaceNum;
  for (MInt32 j = 0; j < n; j++) {
    const MRECT& r = p.pReplaceFaceInfo[j].rcFace;
    LOGD("CDrumvale::GetMaxRectOfFace rect = %d, %d, %d, %d--->", (int)r.left, (int)r.top, (int)r.right,
         (int)r.bottom);
    // The widths are subtracted in 64 bits so that extreme coordinates cannot overflow.
    if ((int64_t)r.right - r.left > (int64_t)pWidest->right - pWidest->left) {
      *pWidest = r;
    }
  }
  return MOK;
}

// Cuts the thumbnail for one candidate, and runs on the worker threads. The width of the person's
// widest face goes along with the candidate's own rectangle, so that all candidates of a person
// are cropped at a common size. CheckChoice has to pass first, because the record lookup below
// does no bounds check of its own.
FACETHUMB* CDrumvale::GetFaceThumb(MInt32 lPerson, MInt32 lFace, MInt32 lWidth, MInt32 lHeight) {
  LOGD("CDrumvale::GetFaceThumb**********in lPerson = %d,lFace = %d,thumbWidth = %d,thumbHeight = %d", (int)lPerson,
       (int)lFace, (int)lWidth, (int)lHeight);
  MInt32 frame = 0;
  if (CheckChoice(lPerson, lFace, &frame) != MOK) {
    LOGE("CDrumvale::GetFaceThumb GetMultiPersonFaceInfo ret = %d", (int)MERR_INVALID_PARAM);
    return nullptr;
  }
  MRECT widest = {0, 0, 0, 0};
  GetMaxRectOfFace(lPerson, &widest);
  MInt32 W = widest.right - widest.left;
  MUInt32 t = MGetCurTimeStamp();
  FACETHUMB* thumb = GetFaceThumb(m_tReplaceInfo.pReplaceFaceInfo[lPerson].pReplaceFaceInfo[lFace].rcFace, frame, W);
  LOGD("CDrumvale::GetFaceThumb cost = %d", (int)(MGetCurTimeStamp() - t));
  if (thumb != nullptr) {
    thumb->lPerson = lPerson;
    thumb->lFace = lFace;
  }
  LOGD("CDrumvale::GetFaceThumb********** out pFaceThumb = %p ", (void*)thumb);
  return thumb;
}

// Crops a square around the face from the input bitmap and converts it to an RGB565 thumbnail of
// m_lThumbWidth on both sides. A non-null result carries a bitmap and belongs to the caller, who
// must release the pixels, the MBITMAP and the FACETHUMB.
FACETHUMB* CDrumvale::GetFaceThumb(MRECT rcFace, MInt32 lFrame, MInt32 lWidestWidth) {
  LOGD("CDrumvale::GetFaceThumb**********in lIndex = %d, thread Id = %d", (int)lFrame, kv_thread_tag());
  MInt32 faceW = rcFace.right - rcFace.left;
  if (faceW < 1 || lFrame < 0 || lFrame >= m_lImageCount) {
    // No finite ratio for a face without width.
    return nullptr;
  }
  // The ratio cancels out the face's own width. With a widest face of 200, a face 100 wide gets
  // ratio 4 and half side 50 * 4 = 200, while the widest itself gets ratio 2 and half side 100 * 2
  // = 200. Both crops are 400 wide before they are fitted to the picture.
  float r = (float)lWidestWidth / (float)faceW;
  MRECT square = {0, 0, 0, 0};
  ScaleFaceRect(&rcFace, &square, r + r, m_lWidth, m_lHeight);
  MInt32 w = square.right - square.left, h = square.bottom - square.top;
  const MBITMAP& src = m_pBitmapIn[lFrame];
  MUInt32 luma;
  if (w < 2 || h < 2 || !kv_mul_u32(w, h, &luma) || src.pPlane[0] == nullptr) {
    return nullptr;
  }
  MBITMAP crop;
  MMemSet(&crop, 0, sizeof(crop));
  crop.lWidth = w;
  crop.lHeight = h;
  // Both VU_SP source formats give a plain VU_SP crop. Its chroma row holds w / 2 interleaved
  // pairs and is thus w bytes long, whereas planar chroma rows are w / 2 bytes.
  if (src.dwPixelArrayFormat == MPAF_YUV420_VU_SP || src.dwPixelArrayFormat == MPAF_YUV420_VU_SP_ENC) {
    crop.dwPixelArrayFormat = MPAF_YUV420_VU_SP;
    crop.lPitch[0] = crop.lPitch[1] = crop.lPitch[2] = w;
  } else if (src.dwPixelArrayFormat == MPAF_YUV420_P) {
    crop.dwPixelArrayFormat = MPAF_YUV420_P;
    crop.lPitch[0] = w;
    crop.lPitch[1] = crop.lPitch[2] = w / 2;
  } else {
    return nullptr;
  }
  // In 4:2:0 the two chroma planes together take half the luma size. A side of 178 gives 31684
  // luma bytes and 47526 in total.
  MUInt32 bytes = luma + luma / 2;
  crop.pPlane[0] = (MUInt8*)MMemAlloc(nullptr, bytes);
  if (crop.pPlane[0] == nullptr) {
    LOGE("CDrumvale::GetFaceThumb********** MMemAlloc out.pPlane[0] no memery......");
    return nullptr;
  }
  MMemSet(crop.pPlane[0], 0, bytes);
  if (crop.dwPixelArrayFormat == MPAF_YUV420_VU_SP) {
    // V comes first in the interleaved plane, so plane 2 starts right after the luma and plane 1
    // one byte later. All planes share one allocation, and freeing pPlane[0] releases the crop.
    crop.pPlane[2] = crop.pPlane[0] + luma;
    crop.pPlane[1] = crop.pPlane[2] + 1;
  } else {
    crop.pPlane[1] = crop.pPlane[0] + luma;
    crop.pPlane[2] = crop.pPlane[1] + luma / 4;
  }
  LOGD("CDrumvale::GetFaceThumb rtScale(%d,%d,%d,%d) out(%d, %d), thread Id = %d", (int)square.left,
       (int)square.top, (int)square.right, (int)square.bottom, (int)w, (int)h, kv_thread_tag());
  MRESULT res = MdBitmapCrop(m_hOMCM, &src, &crop, &square);
  FACETHUMB* out = nullptr;
  MBITMAP* thumb = nullptr;
  if (res == MOK) {
    out = (FACETHUMB*)MMemAlloc(nullptr, sizeof(FACETHUMB));
    if (out == nullptr) {
      LOGE("CDrumvale::GetFaceThumb********** MMemAlloc FACETHUMB no memery......");
    } else {
      MMemSet(out, 0, sizeof(FACETHUMB));
      thumb = (MBITMAP*)MMemAlloc(nullptr, sizeof(MBITMAP));
      if (thumb == nullptr) {
        LOGE("CDrumvale::GetFaceThumb********** MMemAlloc MBITMAP no memery......");
      }
    }
  }
  if (thumb != nullptr) {
    MMemSet(thumb, 0, sizeof(MBITMAP));
    thumb->dwPixelArrayFormat = MPAF_RGB565;
    thumb->lWidth = m_lThumbWidth;
    thumb->lHeight = m_lThumbWidth;
    LOGD("CDrumvale::GetFaceThumb ThumbNail width = %ld, height = %ld, format = %lu, thread Id = %d",
         (long)thumb->lWidth, (long)thumb->lHeight, (unsigned long)thumb->dwPixelArrayFormat, kv_thread_tag());
    res = MBitmapAlloc(thumb);
    if (res == MOK) {
      CPostProcess post;
      res = post.DoPostProcess(&crop, thumb);
    }
    if (res == MOK) {
      // The bitmap is attached only after the conversion succeeded. A FACETHUMB whose m_pThumb is
      // still null at the end therefore marks a failure and is freed below.
      out->m_pThumb = thumb;
    } else {
      MBitmapFree(thumb);
      MMemFree(nullptr, thumb);
    }
  }
  MMemFree(nullptr, crop.pPlane[0]);
  if (out != nullptr && out->m_pThumb == nullptr) {
    MMemFree(nullptr, out);
    out = nullptr;
  }
  LOGD("CDrumvale::GetFaceThumb**********out lIndex = %d, thread Id = %d", (int)lFrame, kv_thread_tag());
  return out;
}

// Thread entry for one candidate. It owns the thumb_thread_data block and frees it; the FACETHUMB
// travels back as the thread's return value, to be collected through pthread_join.
void* CDrumvale::_CutFaceThumbnail(void* p) {
  LOGD("CDrumvale::_CutFaceThumbnail in pUserData = %p", p);
  thumb_thread_data* pData = (thumb_thread_data*)p;
  if (pData == nullptr) {
    return nullptr;
  }
  LOGD("CDrumvale::_CutFaceThumbnail m_lPerson = %d, m_lFace = %d", (int)pData->m_lPerson, (int)pData->m_lFace);
  FACETHUMB* t = pData->pOwner->GetFaceThumb(pData->m_lPerson, pData->m_lFace, pData->m_lWidth, pData->m_lHeight);
  MMemFree(nullptr, pData);
  LOGD("CDrumvale::_CutFaceThumbnail  out pFaceThumb = %p", (void*)t);
  if (t != nullptr) {
    LOGD("CDrumvale::_CutFaceThumbnail  out pFaceThumb->m_pThumb = %p", (void*)t->m_pThumb);
  }
  return t;
}

namespace {
void DropThumb(FACETHUMB* t) {
  if (t != nullptr) {
    if (t->m_pThumb != nullptr) {
      MBitmapFree(t->m_pThumb);
      MMemFree(nullptr, t->m_pThumb);
    }
    MMemFree(nullptr, t);
  }
}

// Joins workers [from, to) and drops what they made.
void JoinAndDrop(pthread_t* ids, MInt32 from, MInt32 to) {
  for (MInt32 k = from; k < to; k++) {
    void* ret = nullptr;
    pthread_join(ids[k], &ret);
    DropThumb((FACETHUMB*)ret);
  }
}
}  // namespace

// Starts one worker per candidate, joins them in index order and publishes the bitmaps as
// m_pThumbList. The workers read this object's members, and each path that started any joins them
// before returning. The list stays owned by the object, and a later call replaces it. Entry j
// belongs to candidate j and is null when that worker produced nothing, even though MOK is
// returned, so callers must test each entry.
MRESULT CDrumvale::GetFaceThumbList(MInt32 lPerson, MInt32 lWidth, MInt32 lHeight, MBITMAP*** pppList,
                                    MInt32* plCount) {
  LOGD("CDrumvale::GetFaceThumbList in %p, %p", (void*)pppList, (void*)plCount);
  if (lWidth < 1 || lHeight < 1 || pppList == nullptr || plCount == nullptr || lPerson < 0 ||
      lPerson >= m_tReplaceInfo.nFaceNum || !m_bProcessed) {
    return MERR_INVALID_PARAM;
  }
  MInt32 n = m_tReplaceInfo.pReplaceFaceInfo[lPerson].nFaceNum;
  if (n > m_lImageCount) n = m_lImageCount;
  LOGD("CDrumvale::GetFaceThumbList person id = %d, has %d faces", (int)lPerson, (int)n);
  if (n < 1) {
    return MERR_INVALID_PARAM;  // a person without candidates has no thumbnails
  }
  pthread_t* ids = (pthread_t*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(pthread_t)));
  if (ids == nullptr) {
    return MERR_NO_MEMORY;
  }
  MInt32 started = 0;
  MRESULT res = MOK;
  for (MInt32 j = 0; j < n; j++) {
    thumb_thread_data* d = (thumb_thread_data*)MMemAlloc(nullptr, sizeof(thumb_thread_data));
    if (d == nullptr) {
      res = MERR_NO_MEMORY;
      break;
    }
    MMemSet(d, 0, sizeof(thumb_thread_data));
    d->m_lPerson = lPerson;
    d->m_lFace = j;
    d->m_lWidth = lWidth;
    d->m_lHeight = lHeight;
    d->pOwner = this;
    LOGD("CDrumvale::GetFaceThumbList cropData before lPerson = %d, lFaceIndex = %d", (int)lPerson, (int)j);
    int rc = pthread_create(&ids[j], nullptr, _CutFaceThumbnail, d);
    if (rc != 0) {
      LOGE("CDrumvale::GetFaceThumbList pthread_create failed lPerson = %d, lFaceIndex = %d", (int)lPerson, (int)j);
      // No thread took over the block, so it is freed here. The error returned is then the pthread
      // code and not an MERR value.
      MMemFree(nullptr, d);
      res = rc;
      break;
    }
    started++;
  }
  if (res != MOK) {
    // Only the first started ids were filled in by pthread_create; joining any beyond them would
    // be undefined.
    JoinAndDrop(ids, 0, started);
    MMemFree(nullptr, ids);
    return res;
  }
  // The earlier list is given up only once all workers have started, so a failed start leaves it
  // in place.
  FreeThumbList();
  m_pThumbList = (MBITMAP**)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MBITMAP*)));
  if (m_pThumbList == nullptr) {
    JoinAndDrop(ids, 0, n);
    MMemFree(nullptr, ids);
    return MERR_NO_MEMORY;
  }
  MMemSet(m_pThumbList, 0, (MUInt32)(n * sizeof(MBITMAP*)));
  // The count is set before the loop so that it matches the zeroed list if a rotation fails and
  // FreeThumbList has to clear a half-filled one.
  m_lThumbCount = n;
  for (MInt32 j = 0; j < n; j++) {
    void* ret = nullptr;
    pthread_join(ids[j], &ret);
    FACETHUMB* t = (FACETHUMB*)ret;
    // After a rotation failure the loop keeps going, because the remaining threads must still be
    // joined and their thumbnails dropped.
    if (res != MOK || t == nullptr || t->m_pThumb == nullptr) {
      DropThumb(t);
      continue;
    }
    MBITMAP* thumb = t->m_pThumb;
    LOGD("CDrumvale::GetFaceThumbList pSrcMBitmap = %p", (void*)thumb);
    if (m_lRotation == 0) {
      m_pThumbList[j] = thumb;
      LOGD("CDrumvale::GetFaceThumbList m_pThumbList[%d] = %p", (int)j, (void*)thumb);
    } else {
      MBITMAP* rot = (MBITMAP*)MMemAlloc(nullptr, sizeof(MBITMAP));
      MRESULT r = MERR_NO_MEMORY;
      if (rot != nullptr) {
        MMemSet(rot, 0, sizeof(MBITMAP));
        // Rotations other than 180 exchange width and height.
        bool swap = m_lRotation != 180;
        rot->dwPixelArrayFormat = thumb->dwPixelArrayFormat;
        rot->lWidth = swap ? thumb->lHeight : thumb->lWidth;
        rot->lHeight = swap ? thumb->lWidth : thumb->lHeight;
        r = MBitmapAlloc(rot);
        if (r == MOK) r = MdBitmapRotate(m_hOMCM, thumb, rot, m_lRotation);
      }
      MBitmapFree(thumb);
      MMemFree(nullptr, thumb);
      if (r == MOK) {
        m_pThumbList[j] = rot;
      } else {
        if (rot != nullptr) {
          MBitmapFree(rot);
          MMemFree(nullptr, rot);
        }
        res = MERR_NO_MEMORY;
      }
    }
    // The bitmap has moved into the list or been freed by now, so just the FACETHUMB shell is
    // released.
    t->m_pThumb = nullptr;
    MMemFree(nullptr, t);
  }
  MMemFree(nullptr, ids);
  if (res != MOK) {
    FreeThumbList();
    return res;
  }
  *pppList = m_pThumbList;
  *plCount = m_lThumbCount;
  return MOK;
}

// Converts m_pResultImage, which the callers have checked for null, into the display bitmap and
// rotates it when m_lRotation is set. *ppPicture is written only on success and points to a member
// bitmap that the next merge overwrites, so the caller must not free it.
MRESULT CDrumvale::ResultPicture(MBITMAP** ppPicture) {
  CPostProcess post;
  MRESULT res = post.DoPostProcess(m_pResultImage, m_pDisplayBitmap);
  if (res != MOK) {
    LOGE("CDrumvale::ResultPicture DoPostProcess ret = %d", (int)res);
    return res;
  }
  if (m_lRotation == 0) {
    *ppPicture = m_pDisplayBitmap;
    return MOK;
  }
  res = MdBitmapRotate(m_hOMCM, m_pDisplayBitmap, m_pRotateDisplayBitmap, m_lRotation);
  if (res == MOK) {
    *ppPicture = m_pRotateDisplayBitmap;
  }
  return res;
}

MRESULT CDrumvale::ApplyMerge(MInt32 lPerson, MInt32 lCandidate, MBITMAP** ppPicture) {
  LOGD("CDrumvale::ApplyMerge faceIndex = %d, replaceImgIndex = %d<---", (int)lPerson, (int)lCandidate);
  MInt32 frame = 0;
  if (ppPicture == nullptr || CheckChoice(lPerson, lCandidate, &frame) != MOK) {
    LOGE("CDrumvale::ApplyMerge MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  OKELVORY_IMGARRAY frames;
  MRESULT res = BuildFrameList(&frames);
  if (res != MOK) {
    LOGE("CDrumvale::ApplyMerge ppOffs is null");
    return res;
  }
  LOGD("CDrumvale::ApplyMerge OKELVORY_GetResultImg <---");
  MUInt32 t = MGetCurTimeStamp();
  // The engine is given the image index found by CheckChoice, not the candidate index.
  res = OKELVORY_GetResultImg(m_hKelvory, &frames, &m_ImageFaceArrayInfo, lPerson, frame, &m_pResultImage);
  MUInt32 cost = MGetCurTimeStamp() - t;
  if (res == MOK && m_pResultImage != nullptr) {
    // The records are fetched again after the merge and the person count capped again, so later
    // choices are checked against the engine's current data.
    res = OKELVORY_GetReplaceFaceInfo(m_hKelvory, &m_tReplaceInfo);
    LOGD("CDrumvale::ApplyMerge OKELVORY_GetReplaceFaceInfo ret = %d --->", (int)res);
    if (m_tReplaceInfo.nFaceNum > m_lMaxFace) m_tReplaceInfo.nFaceNum = m_lMaxFace;
    if (res == MOK) res = ResultPicture(ppPicture);
  } else if (res == MOK) {
    res = MERR_UNKNOWN;
  }
  LOGD("CDrumvale::ApplyMerge OKELVORY_GetResultImg cost_time = %d --->", (int)cost);
  LOGD("CDrumvale::ApplyMerge ret = %d cost = %d--->", (int)res, (int)(MGetCurTimeStamp() - t));
  MMemFree(nullptr, frames.pImg);
  return res;
}

// Merges n choices in one engine call, with pPersons and pCandidates read as parallel arrays. All
// pairs are checked before anything is allocated, so one bad pair rejects the whole request and
// leaves m_pResultImage as it was.
MRESULT CDrumvale::ApplyMultiMerge(const MInt32* pPersons, const MInt32* pCandidates, MInt32 n,
                                   MBITMAP** ppPicture) {
  if (pPersons == nullptr || pCandidates == nullptr || ppPicture == nullptr || n < 1) {
    LOGE("CDrumvale::ApplyMultiMerge MERR_INVALID_PARAM n = %d", (int)n);
    return MERR_INVALID_PARAM;
  }
  for (MInt32 i = 0; i < n; i++) {
    if (CheckChoice(pPersons[i], pCandidates[i], nullptr) != MOK) {
      LOGE("CDrumvale::ApplyMultiMerge MERR_INVALID_PARAM choice %d = (%d, %d)", (int)i, (int)pPersons[i],
           (int)pCandidates[i]);
      return MERR_INVALID_PARAM;
    }
  }
  OKELVORY_IMGARRAY frames;
  MRESULT res = BuildFrameList(&frames);
  if (res != MOK) {
    LOGE("CDrumvale::ApplyMultiMerge MMemAlloc pOffScreen MERR_NO_MEMORY");
    return res;
  }
  MInt32* pFrames = (MInt32*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MInt32)));
  if (pFrames == nullptr) {
    MMemFree(nullptr, frames.pImg);
    return MERR_NO_MEMORY;
  }
  for (MInt32 i = 0; i < n; i++) {
    // The result needs no test: the same pairs passed above and nothing they are checked against
    // has changed since.
    CheckChoice(pPersons[i], pCandidates[i], &pFrames[i]);
    LOGD("CDrumvale::ApplyMultiMerge pReplaceFaceImageIndex[%d] = %d", (int)i, (int)pFrames[i]);
  }
  LOGD("CDrumvale::ApplyMultiMerge OKELVORY_GetResultImages hEngine = %p, count = %d", (void*)m_hKelvory, (int)n);
  LOGD("CDrumvale::ApplyMultiMerge OKELVORY_GetResultImages FaceInfo.pImageFaceInfo = %p",
       (void*)m_ImageFaceArrayInfo.pImageFaceInfo);
  MUInt32 start = MGetCurTimeStamp();
  if (m_bPerformance) m_lPerformanceStart = start;
  res = OKELVORY_GetResultImages(m_hKelvory, &frames, &m_ImageFaceArrayInfo, pPersons, pFrames, n, &m_pResultImage);
  Stamp(3, start);
  LOGD("CDrumvale::ApplyMultiMerge OKELVORY_GetResultImages cost_time = %d --->", (int)(MGetCurTimeStamp() - start));
  MMemFree(nullptr, pFrames);
  LOGD("CDrumvale::ApplyMultiMerge res = %d, cost time = %d--->", (int)res, (int)(MGetCurTimeStamp() - start));
  if (res == MOK && m_pResultImage != nullptr) {
    res = OKELVORY_GetReplaceFaceInfo(m_hKelvory, &m_tReplaceInfo);
    LOGD("CDrumvale::ApplyMultiMerge OKELVORY_GetReplaceFaceInfo ret = %d --->", (int)res);
    if (m_tReplaceInfo.nFaceNum > m_lMaxFace) m_tReplaceInfo.nFaceNum = m_lMaxFace;
    // NV21 keeps V and U interleaved in rows as long as the luma rows, so the third pitch takes
    // the luma value. This has to happen before ResultPicture reads the image.
    if (m_pResultImage->format == OSVL_PAF_NV21) {
      m_pResultImage->pitch[2] = m_pResultImage->pitch[0];
    }
    if (res == MOK) res = ResultPicture(ppPicture);
  } else if (res == MOK) {
    // The engine reported success but gave no image, which must not reach the caller as MOK with
    // *ppPicture unset.
    res = MERR_UNKNOWN;
  }
  MMemFree(nullptr, frames.pImg);
  return res;
}
