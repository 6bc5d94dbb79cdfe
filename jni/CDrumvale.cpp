/*
 * Builds and tears down the state one burst of frames needs. Init first releases what an earlier
 * burst left, checks the sizes, then takes memory and engine handles in steps that run only while
 * the result is still MOK. A failure in those steps goes through Uninit, which gives back whatever
 * was already taken. Uninit joins the input workers before it frees the arrays they write, ends
 * the engine before its memory block goes, and finishes with Reset, which puts pointers and counts
 * back to their starting values.
 */
#include "jni/CDrumvale.h"

#include <new>

#include "jni/jni_log.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

MInt32 CDrumvale::mDebugable = 0;
// Shared by all instances: both input calls overwrite it with their own start time, so it holds
// the start of the latest burst only.
MUInt32 CDrumvale::mStitchTime = 0;

namespace {
// The memory is zeroed but no constructor runs, so T has to be a plain record; the detectors are
// class objects and come from new[] instead. A count below 1 or a byte size that kv_mul_u32
// refuses gives null, the same answer as a failed allocation.
template <typename T>
T* AllocZeroed(MInt32 count) {
  MUInt32 bytes;
  if (count < 1 || !kv_mul_u32(count, (int64_t)sizeof(T), &bytes)) {
    return nullptr;
  }
  T* p = (T*)MMemAlloc(nullptr, bytes);
  if (p != nullptr) {
    MMemSet(p, 0, bytes);
  }
  return p;
}

// A zeroed 4-byte-a-pixel picture record with one zeroed plane.
MBITMAP* NewDisplayBitmap(MInt32 w, MInt32 h) {
  MBITMAP* b = AllocZeroed<MBITMAP>(1);
  if (b == nullptr) {
    return nullptr;
  }
  b->dwPixelArrayFormat = MPAF_RGBA8888;
  b->lWidth = w;
  b->lHeight = h;
  b->lPitch[0] = 4 * w;
  MUInt32 bytes;
  // When the size is refused or the pixels cannot be had, the record is still returned, with a
  // null plane. Callers therefore test both the record and pPlane[0], and FreeBitmapRecord copes
  // with either state.
  if (kv_mul3_u32(4, w, h, &bytes)) {
    b->pPlane[0] = (MUInt8*)MMemAlloc(nullptr, bytes);
    if (b->pPlane[0] != nullptr) {
      MMemSet(b->pPlane[0], 0, bytes);
    }
  }
  return b;
}

// Takes the address of the owner's pointer so that it can null it, which makes a second call do
// nothing. The plane goes first because it is reached through the record.
void FreeBitmapRecord(MBITMAP** pp) {
  if (*pp != nullptr) {
    if ((*pp)->pPlane[0] != nullptr) {
      MMemFree(nullptr, (*pp)->pPlane[0]);
    }
    MMemFree(nullptr, *pp);
    *pp = nullptr;
  }
}
}  // namespace

CDrumvale::CDrumvale() { Reset(); }

// Uninit is idempotent: an object deleted without it still joins its
// workers and gives its memory back.
CDrumvale::~CDrumvale() { Uninit(); }

// Overwrites members and frees nothing, so on an instance that still owns memory it would lose the
// pointers. It therefore runs only in the constructor and as the last step of Uninit.
void CDrumvale::Reset() {
  m_pEngineMemery = nullptr;
  m_hKelvory = nullptr;
  m_hOMCM = nullptr;
  m_FirstPhotoCallback = nullptr;
  m_ProgressCallback = nullptr;
  m_lWidth = m_lHeight = m_lThumbWidth = m_lRotation = m_lImageCount = 0;
  m_pBitmapIn = nullptr;
  m_pOffscreenIn = nullptr;
  m_pSrcFaceInfo = nullptr;
  m_pFaceDetect = nullptr;
  m_lMaxFace = KV_MAX_PERSONS;
  m_pThreadId = nullptr;
  m_lThreadCount = 0;
  m_tReplaceInfo.pReplaceFaceInfo = nullptr;
  m_tReplaceInfo.nFaceNum = 0;
  m_pResultImage = nullptr;
  m_pDisplayBitmap = nullptr;
  m_pRotateDisplayBitmap = nullptr;
  m_pThumbList = nullptr;
  m_lThumbCount = 0;
  m_pJNIData = nullptr;
  m_bRawData = 0;
  m_dwDecodeFormat = 0;
  m_bPerformance = 0;
  m_pPerformanceData = nullptr;
  m_lPerformanceSize = 0;
  m_lPerformanceStart = 0;
  m_pPreData = nullptr;
  m_ImageFaceArrayInfo.pImageFaceInfo = nullptr;
  m_ImageFaceArrayInfo.nImgNum = 0;
  m_ImageFaceArrayInfo.bSmileDetect = 0;
  m_ImageFaceArrayInfo.bBlinkDetect = 0;
  m_bInputTaken = 0;
  m_bProcessed = 0;
  m_bVerdictsDone = 0;
  m_lVerdictsRes = MOK;
  m_pFrameStatus = nullptr;
}

// Shrinks to the requested width, at most 1280, and never enlarges. The scaled height is cut down
// to a multiple of 4: 4608 x 2592 at width 1080 gives 607.5, then 607, then 604. A very flat frame
// can end at 0 rows (4000 x 10 at 1280 gives 3, then 0), which Init refuses. A frame that already
// fits keeps its exact height. The product is formed in 64 bits so that it cannot overflow before
// the division.
void CDrumvale::DisplaySize(MInt32 lWidth, MInt32 lHeight, MInt32 lDisplayWidth, MInt32* plOutW, MInt32* plOutH) {
  MInt32 d = lDisplayWidth > KV_MAX_DISPLAY_WIDTH ? KV_MAX_DISPLAY_WIDTH : lDisplayWidth;
  if (lWidth > d) {
    MInt32 h = (MInt32)((float)((int64_t)d * lHeight) / (float)lWidth);
    *plOutW = d;
    *plOutH = h & ~3;
  } else {
    *plOutW = lWidth;
    *plOutH = lHeight;
  }
}

MRESULT CDrumvale::Init(MInt32 lWidth, MInt32 lHeight, MInt32 lDisplayWidth, MInt32 lThumbWidth, MInt32 lCount,
                        MInt32 lRotation, MUInt32* pExifDelete, MInt32 lDeleteCount, FieldValue* pExifModify,
                        MInt32 lModifyCount, MInt32 bPerformance, MInt32 lPerformanceSize) {
  LOGD("CDrumvale::Init (width = %d, height = %d, displayW = %d, thumbWidth = %d, count = %d)", (int)lWidth,
       (int)lHeight, (int)lDisplayWidth, (int)lThumbWidth, (int)lCount);
  // Setting up again keeps the Java link: the callbacks and the JNI record
  // belong to the Java object, not to one burst.
  KV_FIRSTPHOTO_CALLBACK keepFirst = m_FirstPhotoCallback;
  KV_PROGRESS_CALLBACK keepProgress = m_ProgressCallback;
  JNIGlobalData* keepJni = m_pJNIData;
  // Uninit ends in Reset, which nulls the two callbacks and the JNI record; hence the copies taken
  // before it and put back after it.
  Uninit();
  m_FirstPhotoCallback = keepFirst;
  m_ProgressCallback = keepProgress;
  m_pJNIData = keepJni;

  // The decoder's caps bound every frame buffer made from this size.
  if (!kv_valid_size(lWidth, lHeight) || lWidth > MBITMAP_MAX_SIDE || lHeight > MBITMAP_MAX_SIDE ||
      (int64_t)lWidth * lHeight > MBITMAP_MAX_PIXELS || lDisplayWidth < 1 || lThumbWidth < 1 || lThumbWidth > MBITMAP_MAX_SIDE ||
      lCount < 1 || lCount > KV_MAX_FRAMES ||
      (lRotation != 0 && lRotation != 90 && lRotation != 180 && lRotation != 270)) {
    LOGE("CDrumvale::Init MERR_INVALID_PARAM (rotation = %d)", (int)lRotation);
    return MERR_INVALID_PARAM;
  }
  (void)pExifDelete;
  (void)lDeleteCount;
  (void)pExifModify;
  (void)lModifyCount;

  // Taken after the old burst is released, so entry 0 measures the new setup alone.
  MUInt32 start = MGetCurTimeStamp();
  if (bPerformance) {
    m_bPerformance = 1;
    m_lPerformanceStart = start;
    if (lPerformanceSize < 0 || lPerformanceSize > KV_MAX_PERFORMANCE_SIZE) {
      return MERR_INVALID_PARAM;
    }
    // The caller's length is what GetPerformance reports, while the array may be longer: a request
    // for 2 entries reports 2 but allocates 5, so Stamp can write entries 0 to 4 without a range
    // check.
    m_lPerformanceSize = lPerformanceSize;
    // Every timed step has its entry, whatever length the caller asked for.
    m_pPerformanceData =
        AllocZeroed<MInt32>(lPerformanceSize < KV_MIN_PERFORMANCE_SIZE ? KV_MIN_PERFORMANCE_SIZE : lPerformanceSize);
    if (m_pPerformanceData == nullptr) {
      return MERR_NO_MEMORY;
    }
  }
  m_dwDecodeFormat = KV_DECODE_FORMAT;
  m_lWidth = lWidth;
  m_lHeight = lHeight;
  m_lThumbWidth = lThumbWidth;
  m_lRotation = lRotation;
  // Set before the arrays are made, because the cleanup in Uninit walks them by this count.
  m_lImageCount = lCount;

  MRESULT res = MOK;
  m_pBitmapIn = AllocZeroed<MBITMAP>(lCount);
  m_pOffscreenIn = AllocZeroed<OSVL_OFFSCREEN>(lCount);
  m_pSrcFaceInfo = AllocZeroed<OKELVORY_FACELIST>(lCount);
  m_pThreadId = AllocZeroed<pthread_t>(lCount);
  // The nothrow form gives null on failure, so the detectors share the null check below with the
  // plain arrays. They must be released with delete[], not MMemFree.
  m_pFaceDetect = new (std::nothrow) CFaceDetection[lCount];
  MInt32 dw = 0, dh = 0;
  DisplaySize(lWidth, lHeight, lDisplayWidth, &dw, &dh);
  if (m_pBitmapIn == nullptr || m_pOffscreenIn == nullptr || m_pSrcFaceInfo == nullptr || m_pThreadId == nullptr ||
      m_pFaceDetect == nullptr) {
    res = MERR_NO_MEMORY;
  } else if (dh < 1) {
    res = MERR_INVALID_PARAM;  // a display picture without rows
  } else {
    // The tag of a detector is the index of its frame; FD later picks the detector by that same
    // index.
    for (MInt32 i = 0; i < lCount; i++) {
      m_pFaceDetect[i].setTag(i);
    }
    m_pDisplayBitmap = NewDisplayBitmap(dw, dh);
    if (m_pDisplayBitmap == nullptr || m_pDisplayBitmap->pPlane[0] == nullptr) {
      res = MERR_NO_MEMORY;
    }
  }
  // A quarter turn swaps the sides: a 1280 x 960 display picture needs a 960 x 1280 target at 90
  // or 270, and an unchanged size at 180. Without rotation no second bitmap exists, and FirstPhoto
  // does not touch it then.
  if (res == MOK && lRotation != 0) {
    bool swap = lRotation != 180;
    m_pRotateDisplayBitmap = NewDisplayBitmap(swap ? dh : dw, swap ? dw : dh);
    if (m_pRotateDisplayBitmap == nullptr) {
      LOGE("CDrumvale::Init m_pRotateDisplayBitmap is null");
      res = MERR_NO_MEMORY;
    } else if (m_pRotateDisplayBitmap->pPlane[0] == nullptr) {
      LOGE("CDrumvale::Init m_pRotateDisplayBitmap->pPlane[0] is null");
      res = MERR_NO_MEMORY;
    }
  }
  if (res == MOK) {
    m_hOMCM = createOMCM();
    // Zeroed by the system: only the pages the engine uses are touched.
    m_pEngineMemery = (MUInt8*)MMemAllocZeroed(nullptr, KV_ENGINE_MEM_SIZE);
    if (m_hOMCM == nullptr || m_pEngineMemery == nullptr) {
      LOGE("CDrumvale::Init MMemAlloc m_hOMCM or m_pEngineMemery no memery");
      res = MERR_NO_MEMORY;
    }
  }
  if (res == MOK) {
    const OKELVORY_VERSION* v = OKELVORY_GetVersion();
    if (v != nullptr) {
      LOGD("CDrumvale::Init OKELVORY_VERSION  = %s", v->BuildDate ? v->BuildDate : "");
      LOGD("CDrumvale::Init OKELVORY_VERSION  = %s", v->CopyRight ? v->CopyRight : "");
      LOGD("CDrumvale::Init OKELVORY_VERSION  = %s", v->Version ? v->Version : "");
      LOGD("CDrumvale::Init OKELVORY_VERSION  = %ld", (long)v->lBuild);
    }
    // The engine is given the instance's own block of 0x3C00000 bytes (60 MiB). The instance keeps
    // ownership and must hold the block until OKELVORY_UnInit has run.
    OKELVORY_INITPARAM param;
    param.pMem = m_pEngineMemery;
    param.lMemSize = KV_ENGINE_MEM_SIZE;
    param.fnProgress = nullptr;
    param.pUserData = nullptr;
    res = OKELVORY_Init(&m_hKelvory, &param);
    if (res != MOK) {
      LOGE("CDrumvale::Init OKELVORY_Init ret = %d", (int)res);
    }
  }
  if (res == MOK) {
    m_tReplaceInfo.pReplaceFaceInfo = AllocZeroed<OKELVORY_REPLACEFACEINFO>(m_lMaxFace);
    if (m_tReplaceInfo.pReplaceFaceInfo == nullptr) {
      LOGE("CDrumvale::Init MMemAlloc m_ReplaceFaceInfo.pReplaceFaceInfo fail");
      res = MERR_NO_MEMORY;
    }
    // Each person gets room for one record and one image index per frame. The outer table is
    // zeroed, so when an allocation fails halfway the later entries are null and Uninit frees just
    // those that were made.
    for (MInt32 i = 0; res == MOK && i < m_lMaxFace; i++) {
      OKELVORY_REPLACEFACEINFO* p = &m_tReplaceInfo.pReplaceFaceInfo[i];
      p->pReplaceFaceInfo = AllocZeroed<OKELVORY_FACEREC>(lCount);
      if (p->pReplaceFaceInfo == nullptr) {
        LOGE("CDrumvale::Init m_ReplaceFaceInfo.pReplaceFaceInfo[%d].pReplaceFaceInfo fail", (int)i);
        res = MERR_NO_MEMORY;
        break;
      }
      p->pReplaceFaceImageIndex = AllocZeroed<MInt32>(lCount);
      if (p->pReplaceFaceImageIndex == nullptr) {
        LOGE("CDrumvale::Init m_ReplaceFaceInfo.pReplaceFaceInfo[%d].pReplaceFaceImageIndex fail", (int)i);
        res = MERR_NO_MEMORY;
      }
    }
  }
  if (res == MOK) {
    res = m_Exif.init(m_hOMCM);
  }
  // The same save and restore as at the top, since this Uninit clears the Java link too.
  // Afterwards m_hKelvory is null, which makes both input calls refuse until an Init succeeds.
  if (res != MOK) {
    keepFirst = m_FirstPhotoCallback;
    keepProgress = m_ProgressCallback;
    keepJni = m_pJNIData;
    Uninit();
    m_FirstPhotoCallback = keepFirst;
    m_ProgressCallback = keepProgress;
    m_pJNIData = keepJni;
    return res;
  }
  Stamp(0, start);
  return MOK;
}

// The subtraction is unsigned, so it stays right when the clock wraps: a start of 0xFFFFFFF0 and a
// present time of 0x10 give 32.
void CDrumvale::Stamp(MInt32 entry, MUInt32 start) {
  if (m_bPerformance && m_pPerformanceData != nullptr) {
    m_pPerformanceData[entry] = (MInt32)(MGetCurTimeStamp() - start);
  }
}

// Only the first m_lThreadCount slots hold started threads, as the input calls raise the count
// after pthread_create succeeds. Zeroing it keeps a second call from joining the same thread
// twice, which is undefined.
void CDrumvale::JoinInputWorkers() {
  for (MInt32 i = 0; i < m_lThreadCount; i++) {
    pthread_join(m_pThreadId[i], nullptr);
  }
  m_lThreadCount = 0;
}

void CDrumvale::FreeThumbList() {
  if (m_pThumbList != nullptr) {
    for (MInt32 i = 0; i < m_lThumbCount; i++) {
      if (m_pThumbList[i] != nullptr) {
        MBitmapFree(m_pThumbList[i]);
        MMemFree(nullptr, m_pThumbList[i]);
      }
    }
    MMemFree(nullptr, m_pThumbList);
  }
  m_pThumbList = nullptr;
  m_lThumbCount = 0;
}

MRESULT CDrumvale::Uninit() {
  // Running workers write the frame arrays: they finish before anything goes.
  JoinInputWorkers();
  // Walks its records by m_lImageCount, so it has to run before Reset clears that count.
  FreeFrameStatus();
  m_Exif.uninit();
  // With raw data the planes belong to the caller and only the records were copied, so m_bRawData
  // keeps them from being freed here.
  for (MInt32 i = 0; i < m_lImageCount; i++) {
    if (m_pBitmapIn != nullptr && !m_bRawData && m_pBitmapIn[i].pPlane[0] != nullptr) {
      MMemFree(nullptr, m_pBitmapIn[i].pPlane[0]);
      m_pBitmapIn[i].pPlane[0] = nullptr;
    }
    if (m_pSrcFaceInfo != nullptr && m_pSrcFaceInfo[i].pFaceInfo != nullptr) {
      MMemFree(nullptr, m_pSrcFaceInfo[i].pFaceInfo);
      m_pSrcFaceInfo[i].pFaceInfo = nullptr;
    }
    if (m_pFaceDetect != nullptr) {
      m_pFaceDetect[i].uninit();
    }
  }
  if (m_pBitmapIn != nullptr) MMemFree(nullptr, m_pBitmapIn);
  if (m_pSrcFaceInfo != nullptr) MMemFree(nullptr, m_pSrcFaceInfo);
  delete[] m_pFaceDetect;
  m_pBitmapIn = nullptr;
  m_pSrcFaceInfo = nullptr;
  m_pFaceDetect = nullptr;
  FreeBitmapRecord(&m_pDisplayBitmap);
  FreeBitmapRecord(&m_pRotateDisplayBitmap);
  if (m_hKelvory != nullptr) {
    OKELVORY_UnInit(&m_hKelvory);
  }
  if (m_pEngineMemery != nullptr) {
    MMemFree(nullptr, m_pEngineMemery);
    m_pEngineMemery = nullptr;
  }
  if (m_tReplaceInfo.pReplaceFaceInfo != nullptr) {
    for (MInt32 i = 0; i < m_lMaxFace; i++) {
      OKELVORY_REPLACEFACEINFO* p = &m_tReplaceInfo.pReplaceFaceInfo[i];
      if (p->pReplaceFaceInfo != nullptr) MMemFree(nullptr, p->pReplaceFaceInfo);
      if (p->pReplaceFaceImageIndex != nullptr) MMemFree(nullptr, p->pReplaceFaceImageIndex);
    }
    MMemFree(nullptr, m_tReplaceInfo.pReplaceFaceInfo);
    m_tReplaceInfo.pReplaceFaceInfo = nullptr;
  }
  if (m_hOMCM != nullptr) {
    destroyOMCM(m_hOMCM);
    m_hOMCM = nullptr;
  }
  if (m_pOffscreenIn != nullptr) MMemFree(nullptr, m_pOffscreenIn);
  if (m_pThreadId != nullptr) MMemFree(nullptr, m_pThreadId);
  m_pOffscreenIn = nullptr;
  m_pThreadId = nullptr;
  FreeThumbList();
  if (m_pPerformanceData != nullptr) {
    MMemFree(nullptr, m_pPerformanceData);
  }
  m_pPerformanceData = nullptr;
  // On the file road m_ImageFaceArrayInfo still points at the face array freed above; Reset drops
  // that alias. It also forgets the pre-data and the JNI record, which the instance does not own.
  Reset();
  return MOK;
}

// Call this before an input call: the worker of frame 0 reads the first-photo callback without a
// lock. The values outlive Init but not a direct Uninit.
void CDrumvale::SetCallbacks(ENGINE_Callbacks callbacks, JNIGlobalData* pData) {
  m_FirstPhotoCallback = callbacks.fnFirstPhoto;
  m_ProgressCallback = callbacks.fnProgress;
  m_pJNIData = pData;
}

// Hands out the instance's own array, not a copy: the caller must not free it, and it is gone
// after the next Init or Uninit. Without timing the answer is 5 and the outputs stay untouched.
MRESULT CDrumvale::GetPerformance(MInt32** ppArray, MInt32* pSize) {
  if (ppArray == nullptr || pSize == nullptr) {
    return MERR_INVALID_PARAM;
  }
  if (m_pPerformanceData == nullptr) {
    return 5;
  }
  *ppArray = m_pPerformanceData;
  *pSize = m_lPerformanceSize;
  return MOK;
}
