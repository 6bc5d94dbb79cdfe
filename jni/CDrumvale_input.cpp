/*
 * Takes in a burst by one of two roads and prepares its frames on one worker thread per frame.
 * SetRawData borrows pictures already in memory and gets the face table from the engine, while
 * SetImagePaths has its workers decode JPEG files and search them for faces. Both need a
 * successful Init and are accepted once per Init. Workers write only the entries of their own
 * frame index, so they need no lock among themselves for these, but the results may be read only
 * after the join in HaveFace or Uninit. On both roads the worker of frame 0 also delivers the
 * first photo.
 */
#include <cstring>

#include "jni/CDrumvale.h"
#include "jni/jni_log.h"
#include "platform/mmem.h"
#include "platform/mstream.h"
#include "platform/mstring.h"
#include "platform/postprocess.h"
#include "platform/safe_size.h"

namespace {
// Gives a frame record the planes of the decode layout (one zeroed block)
// unless it has them already; 4 when the block cannot be had.
MRESULT PrepareDecodeBitmap(MBITMAP* b, MUInt32 format, MInt32 w, MInt32 h) {
  MUInt32 luma;
  if (!kv_mul_u32(w, h, &luma)) {
    return MERR_INVALID_PARAM;
  }
  // Full-size luma plus two quarter-size chroma parts: 4000 x 3000 gives 12,000,000 + 6,000,000
  // bytes.
  MUInt32 bytes = luma + luma / 2;
  // Init sets KV_DECODE_FORMAT, the ENC variant, so instances come through this branch; the record
  // itself is labelled with the plain format.
  if (format == MPAF_YUV420_VU_SP || format == MPAF_YUV420_VU_SP_ENC) {
    b->dwPixelArrayFormat = MPAF_YUV420_VU_SP;
    b->lWidth = w;
    b->lHeight = h;
    b->lPitch[0] = b->lPitch[1] = b->lPitch[2] = w;
    // A block already present is reused without a look at its size. That holds because the frame
    // size is fixed from one Init to the next.
    if (b->pPlane[0] == nullptr) {
      b->pPlane[0] = (MUInt8*)MMemAllocZeroed(nullptr, bytes);
      if (b->pPlane[0] == nullptr) return MERR_NO_MEMORY;
    }
    // The chroma bytes alternate in one plane, so both pointers run through the same rows one byte
    // apart: for 4000 x 3000 plane 2 starts at 12,000,000 and plane 1 at 12,000,001.
    b->pPlane[2] = b->pPlane[0] + luma;
    b->pPlane[1] = b->pPlane[2] + 1;
  } else if (format == MPAF_YUV420_P) {
    b->dwPixelArrayFormat = MPAF_YUV420_P;
    b->lWidth = w;
    b->lHeight = h;
    b->lPitch[0] = w;
    b->lPitch[1] = b->lPitch[2] = w / 2;
    if (b->pPlane[0] == nullptr) {
      b->pPlane[0] = (MUInt8*)MMemAllocZeroed(nullptr, bytes);
      if (b->pPlane[0] == nullptr) return MERR_NO_MEMORY;
    }
    // Here the chroma planes lie one after the other, each a quarter of the luma: 12,000,000 and
    // 15,000,000 for 4000 x 3000.
    b->pPlane[1] = b->pPlane[0] + luma;
    b->pPlane[2] = b->pPlane[1] + luma / 4;
  }
  return MOK;
}
}  // namespace

// Lets the engine choose frames from the caller's records, checks its whole choice, then copies
// the records and starts the workers. The pixels are not copied, so the caller must keep them
// alive as long as the instance uses the burst.
MRESULT CDrumvale::SetRawData(MBITMAP* pBitmaps, void* pPreData, MInt32* pBestIndex, MInt32 lCount,
                              MInt32 lReserved) {
  (void)lReserved;
  LOGD("CDrumvale::SetRawData in");
  if (pPreData == nullptr || pBitmaps == nullptr || pBestIndex == nullptr || lCount < 1 || m_hKelvory == nullptr) {
    LOGE("CDrumvale::SetRawData MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  // More than 5 records are allowed, but only 5 are used: 8 records need an instance made for 5
  // frames, and the engine may choose from all 8.
  MInt32 n = lCount > KV_MAX_RAW_FRAMES ? KV_MAX_RAW_FRAMES : lCount;
  // Every per-frame array has m_lImageCount entries, and one burst per Init.
  if (n != m_lImageCount || m_bInputTaken) {
    LOGE("CDrumvale::SetRawData MERR_INVALID_PARAM frames = %d, instance frames = %d, input taken = %d", (int)n,
         (int)m_lImageCount, (int)m_bInputTaken);
    return MERR_INVALID_PARAM;
  }
  MUInt32 now = MGetCurTimeStamp();
  // Restarts the clock that entry 1, stamped in HaveFace, is measured from.
  if (m_bPerformance) m_lPerformanceStart = now;
  mStitchTime = now;
  m_pPreData = pPreData;
  LOGD("CDrumvale::SetRawData OKELVORY_GetData lCnt = %d", (int)lCount);
  MInt32* chosen = (MInt32*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MInt32)));
  if (chosen == nullptr) {
    return MERR_NO_MEMORY;
  }
  MMemSet(chosen, 0, (MUInt32)(n * sizeof(MInt32)));
  MRESULT res = OKELVORY_GetData(0, pPreData, &m_ImageFaceArrayInfo, m_hKelvory, chosen, n, pBitmaps[0].lWidth,
                                 pBitmaps[0].lHeight);
  if (res != MOK) {
    LOGE("CDrumvale::SetRawData OKELVORY_GetData ret = %d", (int)res);
    MMemFree(nullptr, chosen);
    return res;
  }
  // The chosen indexes come from the block: each must name one of the
  // caller's lCount records.
  for (MInt32 i = 0; i < n; i++) {
    if (chosen[i] < 0 || chosen[i] >= lCount) {
      LOGE("CDrumvale::SetRawData chosen index %d = %d out of range", (int)i, (int)chosen[i]);
      MMemFree(nullptr, chosen);
      return MERR_INVALID_PARAM;
    }
  }
  // All chosen frames are checked before the first one is copied, so a refusal leaves the
  // instance's frame records alone and the input still counts as not taken.
  for (MInt32 i = 0; i < n; i++) {
    const MBITMAP& src = pBitmaps[chosen[i]];
    if (src.lWidth != m_lWidth || src.lHeight != m_lHeight || src.pPlane[0] == nullptr) {
      LOGE("CDrumvale::SetRawData frame %d is %d x %d, instance %d x %d", (int)chosen[i], (int)src.lWidth,
           (int)src.lHeight, (int)m_lWidth, (int)m_lHeight);
      MMemFree(nullptr, chosen);
      return MERR_INVALID_PARAM;
    }
  }
  for (MInt32 i = 0; i < n; i++) {
    m_pBitmapIn[i] = pBitmaps[chosen[i]];
  }
  MMemFree(nullptr, chosen);
  // Has to be set along with the copied records: without it Uninit would free planes that belong
  // to the caller.
  m_bRawData = 1;
  // Set before the threads start, so a failure below still uses up the input call and another
  // attempt needs a new Init.
  m_bInputTaken = 1;
  res = MOK;
  for (MInt32 i = 0; i < n; i++) {
    FD_INPUT_DATA* pData = (FD_INPUT_DATA*)MMemAlloc(nullptr, sizeof(FD_INPUT_DATA));
    if (pData == nullptr) {
      LOGE("CDrumvale::SetRawData pData is null");
      res = MERR_NO_MEMORY;
      break;
    }
    pData->lIndex = i;
    pData->pOwner = this;
    int rc = pthread_create(&m_pThreadId[m_lThreadCount], nullptr, _FdRawData, pData);
    if (rc != 0) {
      LOGE("CDrumvale::SetRawData pthread_create failed %d", rc);
      // No thread took the record over, so it is freed here; otherwise the worker frees it.
      // Workers already started go on and are joined by HaveFace or Uninit.
      MMemFree(nullptr, pData);
      res = rc;
      break;
    }
    m_lThreadCount++;
  }
  LOGD("CDrumvale::SetRawData out");
  return res;
}

// Thread entry: passes control to the owning instance and then frees the record. The instance must
// outlive the thread, which the join in Uninit ensures.
void* CDrumvale::_FdRawData(void* p) {
  FD_INPUT_DATA* pData = (FD_INPUT_DATA*)p;
  if (pData != nullptr) {
    pData->pOwner->FdRawData(pData);
    MMemFree(nullptr, pData);
  }
  return nullptr;
}

// No face search happens here, because OKELVORY_GetData has already filled the face table. What is
// left is the first photo and the frame's offscreen descriptor.
MRESULT CDrumvale::FdRawData(FD_INPUT_DATA* pData) {
  MInt32 i = pData->lIndex;
  if (i == 0 && m_FirstPhotoCallback != nullptr) {
    FirstPhoto();
  }
  CPostProcess post;
  post.BuildOSVLOFFSCREEN(&m_pBitmapIn[i], &m_pOffscreenIn[i]);
  return MOK;
}

// Runs on the worker of frame 0, so the callback arrives on a native thread that must be attached
// to the Java VM before it uses JNI. The picture stays the instance's property. If the conversion
// or the rotation fails, the callback is not called at all.
void CDrumvale::FirstPhoto() {
  CPostProcess post;
  if (post.DoPostProcess(&m_pBitmapIn[0], m_pDisplayBitmap) != MOK) {
    LOGE("CDrumvale::FirstPhoto DoPostProcess failed");
    return;
  }
  MBITMAP* picture = m_pDisplayBitmap;
  if (m_lRotation != 0) {
    if (MdBitmapRotate(m_hOMCM, m_pDisplayBitmap, m_pRotateDisplayBitmap, m_lRotation) != MOK) {
      LOGE("CDrumvale::FirstPhoto MdBitmapRotate failed");
      return;
    }
    picture = m_pRotateDisplayBitmap;
  }
  m_FirstPhotoCallback(picture, this);
}

MRESULT CDrumvale::SetImagePaths(char** ppPaths, MInt32 lCount) {
  LOGD("CDrumvale::SetImagePaths in");
  if (ppPaths == nullptr || lCount < 1 || m_hKelvory == nullptr) {
    LOGE("CDrumvale::SetImagePaths MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  if (lCount != m_lImageCount || m_bInputTaken) {
    LOGE("CDrumvale::SetImagePaths MERR_INVALID_PARAM paths = %d, instance frames = %d, input taken = %d",
         (int)lCount, (int)m_lImageCount, (int)m_bInputTaken);
    return MERR_INVALID_PARAM;
  }
  // Done for the whole list first, since the steps below measure and copy the paths without a null
  // check.
  for (MInt32 i = 0; i < lCount; i++) {
    if (ppPaths[i] == nullptr) {
      LOGE("CDrumvale::SetImagePaths MERR_INVALID_PARAM path %d is null", (int)i);
      return MERR_INVALID_PARAM;
    }
  }
  // The records must exist before the first thread starts, as the workers store their decode
  // results in them.
  MRESULT noted = NoteFramePaths(ppPaths, lCount);
  if (noted != MOK) {
    LOGE("CDrumvale::SetImagePaths frame records failed %d", (int)noted);
    return noted;
  }
  mStitchTime = MGetCurTimeStamp();
  // The table points at the instance's own face lists, so what the workers find shows up in it
  // without a copy. The lists start zeroed, and a frame that fails therefore counts as having no
  // faces.
  m_ImageFaceArrayInfo.pImageFaceInfo = m_pSrcFaceInfo;
  m_ImageFaceArrayInfo.nImgNum = m_lImageCount;
  m_ImageFaceArrayInfo.bSmileDetect = 0;
  m_ImageFaceArrayInfo.bBlinkDetect = 0;
  m_bInputTaken = 1;
  for (MInt32 i = 0; i < lCount; i++) {
    LOGD("CDrumvale::SetImagePaths szPath = %s", ppPaths[i]);
    // EXIF data comes from the first frame only and is read on the calling thread. A failure here
    // does not stop the input; if the file cannot be opened, its worker records that.
    if (i == 0) {
      HMSTREAM s = MStreamOpenFromFileS(ppPaths[0], MSTREAM_MODE_READ);
      if (s != nullptr) {
        GetExifData(s);
        MStreamClose(s);
      }
    }
    decode_thread_data* pData = (decode_thread_data*)MMemAlloc(nullptr, sizeof(decode_thread_data));
    if (pData == nullptr) {
      LOGE("CDrumvale::SetImagePaths pData is null");
      return MERR_INVALID_PARAM;
    }
    MMemSet(pData, 0, sizeof(decode_thread_data));
    MInt32 len = MSCsLen(ppPaths[i]);
    // The worker needs its own copy, because the caller may release its strings as soon as this
    // call returns. The zeroed extra byte ends the string.
    pData->pszPath = (char*)MMemAlloc(nullptr, (MUInt32)len + 1);
    if (pData->pszPath == nullptr) {
      LOGE("CDrumvale::SetImagePaths tmppath is null");
      MMemFree(nullptr, pData);
      return MERR_INVALID_PARAM;
    }
    MMemSet(pData->pszPath, 0, (MUInt32)len + 1);
    MMemCpy(pData->pszPath, ppPaths[i], (MUInt32)len);
    pData->lPathIndex = i;
    pData->lPathLen = len;
    pData->pOwner = this;
    int rc = pthread_create(&m_pThreadId[m_lThreadCount], nullptr, _DecodingAndFd, pData);
    // Both blocks are still owned here when no thread started. Earlier workers keep running and
    // stay counted for the join.
    if (rc != 0) {
      LOGE("CDrumvale::SetImagePaths pthread_create failed %d", rc);
      MMemFree(nullptr, pData->pszPath);
      MMemFree(nullptr, pData);
      return rc;
    }
    m_lThreadCount++;
  }
  LOGD("CDrumvale::SetImagePaths out");
  return MOK;
}

void* CDrumvale::_DecodingAndFd(void* p) {
  decode_thread_data* pData = (decode_thread_data*)p;
  if (pData != nullptr) {
    pData->pOwner->DecodingAndFd(pData);
    MMemFree(nullptr, pData->pszPath);
    MMemFree(nullptr, pData);
  }
  return nullptr;
}

// A failed decode skips the face search, leaving the frame with no faces and a zeroed descriptor.
// The frame record keeps the result of the decoding alone; a failure in FD does not reach it.
MRESULT CDrumvale::DecodingAndFd(decode_thread_data* pData) {
  MInt32 i = pData->lPathIndex;
  MRESULT res = Decoding(i, pData->pszPath);
  // Only this worker writes its frame's record; it is read after the join.
  if (m_pFrameStatus != nullptr && i >= 0 && i < m_lImageCount) {
    m_pFrameStatus[i].lResult = res;
  }
  if (res != MOK) {
    LOGE("CDrumvale::DecodingAndFd Decoding pszPath:%s failed !!!!!!", pData->pszPath);
    return res;
  }
  // Sent before the face search, so the display does not wait for it.
  if (i == 0 && m_FirstPhotoCallback != nullptr) {
    FirstPhoto();
  }
  return FD(i);
}

// Apart from bad arguments or lack of memory, the frame ends up with planes of the instance's
// size, zeroed if the file could not be used, so later steps can read it either way.
MRESULT CDrumvale::Decoding(MInt32 lIndex, const char* pszPath) {
  if (pszPath == nullptr || MSCsLen(pszPath) < 1 || lIndex < 0 || lIndex >= m_lImageCount) {
    return MERR_INVALID_PARAM;
  }
  // Serves the log only; whether the frame fails is decided by the open below.
  if (MStreamFileExistsS(pszPath)) {
    LOGD("CDrumvale::Decoding pszPath = %s exist", pszPath);
  } else {
    LOGD("CDrumvale::Decoding pszPath = %s is not exist, ", pszPath);
  }
  HMSTREAM s = MStreamOpenFromFileS(pszPath, MSTREAM_MODE_READ);
  if (s == nullptr) {
    LOGE("CDrumvale::Decoding hStream is null in ");
    LOGE("CDrumvale::Decoding hStream is null out");
    MRESULT prepared = PrepareDecodeBitmap(&m_pBitmapIn[lIndex], m_dwDecodeFormat, m_lWidth, m_lHeight);
    return prepared != MOK ? prepared : KV_ERR_OPEN_INPUT;
  }
  // The header is checked before the frame's planes or the decoder's
  // buffers are made; a refused frame still gets its zeroed picture.
  MRESULT header = CheckFrameHeader(lIndex, s);
  MRESULT res = PrepareDecodeBitmap(&m_pBitmapIn[lIndex], m_dwDecodeFormat, m_lWidth, m_lHeight);
  if (res != MOK || header != MOK) {
    MStreamClose(s);
    // Lack of memory takes precedence over a refused header, since the frame then has no planes.
    return res != MOK ? res : header;
  }
  MUInt32 t = MGetCurTimeStamp();
  res = MdBitmapLoad(m_hOMCM, s, MD_BITMAP_TYPE_JPEG, &m_pBitmapIn[lIndex]);
  LOGD("CDrumvale::Decoding MdBitmapLoad index = %ld, cost %d, ret = %d", (long)lIndex,
       (int)(MGetCurTimeStamp() - t), (int)res);
  MStreamClose(s);
  if (res != MOK) {
    // A frame that failed keeps a zeroed picture, never half a decode.
    MUInt32 luma = (MUInt32)m_lWidth * (MUInt32)m_lHeight;
    // The planes share one block, so a single fill of the length PrepareDecodeBitmap allocated
    // clears luma and chroma.
    MMemSet(m_pBitmapIn[lIndex].pPlane[0], 0, luma + luma / 2);
  }
  return res;
}

// Detects into temporary arrays of m_lMaxFace entries, then turns the hits into engine face
// records for this frame. The temporary arrays are released on all paths.
MRESULT CDrumvale::FD(MInt32 lIndex) {
  LOGD("CDrumvale::FD lPathIndex = %d...", (int)lIndex);
  OFD_FACERES faceRes;
  MMemSet(&faceRes, 0, sizeof(faceRes));
  MInt32 n = m_lMaxFace;
  faceRes.lfaceOrient = (MInt32*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MInt32)));
  faceRes.MinThresholdDiff = (MInt32*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MInt32)));
  faceRes.neighbor_num = (MInt32*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MInt32)));
  faceRes.rcFace = (MRECT*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MRECT)));
  // Stays the answer when one of the four arrays is missing, because the whole search is then
  // skipped.
  MRESULT res = MERR_NO_MEMORY;
  CPostProcess post;
  // Built before the arrays are checked, so the frame has its descriptor even when the search
  // cannot run.
  post.BuildOSVLOFFSCREEN(&m_pBitmapIn[lIndex], &m_pOffscreenIn[lIndex]);
  if (faceRes.lfaceOrient && faceRes.MinThresholdDiff && faceRes.neighbor_num && faceRes.rcFace) {
    MMemSet(faceRes.lfaceOrient, 0, (MUInt32)(n * sizeof(MInt32)));
    MMemSet(faceRes.MinThresholdDiff, 0, (MUInt32)(n * sizeof(MInt32)));
    MMemSet(faceRes.neighbor_num, 0, (MUInt32)(n * sizeof(MInt32)));
    MMemSet(faceRes.rcFace, 0, (MUInt32)(n * sizeof(MRECT)));
    res = m_pFaceDetect[lIndex].init();
    if (res == MOK) {
      // The detector may round the descriptor's size: it works on a copy.
      OSVL_OFFSCREEN view = m_pOffscreenIn[lIndex];
      MUInt32 t = MGetCurTimeStamp();
      res = m_pFaceDetect[lIndex].detect(&view, &faceRes);
      LOGD("CDrumvale::FD index = %ld, cost %d, ret = %d", (long)lIndex, (int)(MGetCurTimeStamp() - t), (int)res);
      if (res != MOK) {
        LOGE("CDrumvale::FD failed res = %d", (int)res);
      }
    }
    if (res == MOK) {
      // The count is forced into what the arrays hold: with 10 entries, a reported 12 becomes 10
      // and -1 becomes 0.
      MInt32 nFace = faceRes.nFace < 0 ? 0 : (faceRes.nFace > n ? n : faceRes.nFace);
      m_pSrcFaceInfo[lIndex].nFaceNum = nFace;
      if (nFace > 0) {
        OKELVORY_FACEREC* recs = (OKELVORY_FACEREC*)MMemAlloc(nullptr, (MUInt32)(nFace * sizeof(OKELVORY_FACEREC)));
        if (recs == nullptr) {
          LOGE("CDrumvale::FD srcInfo.pFaceInfo is null");
          // Count and list must agree: a count left above 0 with a null list would send readers
          // through a null pointer.
          m_pSrcFaceInfo[lIndex].nFaceNum = 0;
          res = MERR_NO_MEMORY;
        } else {
          MMemSet(recs, 0, (MUInt32)(nFace * sizeof(OKELVORY_FACEREC)));
          for (MInt32 k = 0; k < nFace; k++) {
            recs[k].rcFace = EngineFaceRect(faceRes.rcFace[k], m_lWidth, m_lHeight);
            recs[k].lOrient = faceRes.lfaceOrient[k];
            recs[k].lScore = faceRes.MinThresholdDiff[k];
            recs[k].lNeighbors = faceRes.neighbor_num[k];
            LOGD("CDrumvale::FD index = %ld, face %d = (%d, %d, %d, %d) orient %d", (long)lIndex, (int)k,
                 (int)recs[k].rcFace.left, (int)recs[k].rcFace.top, (int)recs[k].rcFace.right,
                 (int)recs[k].rcFace.bottom, (int)recs[k].lOrient);
          }
          // From here the list belongs to m_pSrcFaceInfo, and Uninit frees it.
          m_pSrcFaceInfo[lIndex].pFaceInfo = recs;
        }
      } else {
        LOGD("CDrumvale::FD faceRes.nFace = %d", (int)faceRes.nFace);
      }
    }
  }
  if (faceRes.lfaceOrient) MMemFree(nullptr, faceRes.lfaceOrient);
  if (faceRes.MinThresholdDiff) MMemFree(nullptr, faceRes.MinThresholdDiff);
  if (faceRes.neighbor_num) MMemFree(nullptr, faceRes.neighbor_num);
  if (faceRes.rcFace) MMemFree(nullptr, faceRes.rcFace);
  // The detector is needed for this one pass only, so it is closed in the worker, also after a
  // failed search.
  m_pFaceDetect[lIndex].uninit();
  return res;
}

// The join has to come before the table is read. Calling again joins nothing but writes entry 1
// anew, with a longer time.
MInt32 CDrumvale::HaveFace() {
  JoinInputWorkers();
  Stamp(1, m_lPerformanceStart);
  return constructArray();
}

// Gives 1 as soon as one frame has a face, and 0 before an input call. It does not wait for
// workers, so on the file road it is reliable only after the join. The smaller of the two counts
// bounds the loop, as on the raw road nImgNum comes from the engine.
MInt32 CDrumvale::constructArray() {
  if (m_ImageFaceArrayInfo.pImageFaceInfo == nullptr) {
    return 0;
  }
  MInt32 n = m_ImageFaceArrayInfo.nImgNum < m_lImageCount ? m_ImageFaceArrayInfo.nImgNum : m_lImageCount;
  for (MInt32 i = 0; i < n; i++) {
    if (m_ImageFaceArrayInfo.pImageFaceInfo[i].nFaceNum != 0) {
      return 1;
    }
  }
  return 0;
}

// Reads from the stream but leaves it open; whoever opened it closes it.
MRESULT CDrumvale::GetExifData(void* hStream) {
  MRESULT res = m_Exif.GetExifData((HMSTREAM)hStream);
  if (res != MOK) {
    LOGE("CDrumvale::GetExifData MeGetExifData failed");
  }
  return res;
}
