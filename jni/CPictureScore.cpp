// Burst scoring over worker threads.
//
// Worker k gets its number in its own parameter record and writes only the
// descriptors and face records of its own pictures; the creating thread
// joins every worker before the engine runs on the calling thread.
#include "jni/CPictureScore.h"

#include <cstring>

#include "jni/CFaceDetection.h"
#include "jni/jni_log.h"
#include "merror.h"
#include "platform/mmem.h"
#include "platform/mstream.h"
#include "platform/postprocess.h"

namespace {
constexpr MInt32 kMaxWorkers = 7, kSmallBurst = 4, kScoreWidth = 640, kScoreHeight = 480;

// Returns null both for n <= 0 and when memory runs out, so callers check a single condition. The
// elements are cleared as raw bytes and no constructor runs, which limits T to plain data.
template <class T>
T* ZeroedArray(MInt32 n) {
  if (n <= 0) return nullptr;
  T* p = static_cast<T*>(MMemAlloc(nullptr, (MUInt32)(sizeof(T) * (size_t)n)));
  if (p) MMemSet(p, 0, (MUInt32)(sizeof(T) * (size_t)n));
  return p;
}

// Takes the pointer by reference and nulls it, so that freeing the same member again has no
// effect.
template <class T>
void FreeNull(T*& p) {
  if (p) MMemFree(nullptr, (void*)p);
  p = nullptr;
}
}  // namespace

CPictureScore::CPictureScore()
    : m_ppszPaths(nullptr), m_lCount(0), m_plImgScores(nullptr), m_pScoreImgThumbs(nullptr), m_pScoreFaceIn(nullptr),
      m_pRawBitmaps(nullptr), m_pScoreThreads(nullptr), m_lThreadCount(0), m_plPieceEachThread(nullptr),
      m_lMaxFace(0), m_bRawInput(0), m_bPerformance(0), m_pPerformanceData(nullptr), m_plPictureResult(nullptr),
      m_dwStart(0) {}

CPictureScore::~CPictureScore() { Uninit(); }

// Up to four pictures get one worker each, larger bursts get seven, and the first count % t
// workers take one extra picture. Ten pictures give 2, 2, 2, 1, 1, 1, 1; five give five ones and
// two zeros, so a worker may have nothing to do. The caller's array needs room for kMaxWorkers
// entries.
MInt32 CPictureScore::SplitWork(MInt32 count, MInt32* pieces) {
  if (count < 1 || !pieces) return 0;
  const MInt32 t = count <= kSmallBurst ? count : kMaxWorkers;
  for (MInt32 k = 0; k < t; ++k) pieces[k] = count / t + (k < count % t ? 1 : 0);
  return t;
}

// Sums the pieces of the workers before this one, which gives each worker a range that overlaps no
// other. With pieces 2, 2, 2, 1, 1, 1, 1, worker 3 starts at picture 6.
MInt32 CPictureScore::PieceOffset(MInt32 number) const {
  MInt32 off = 0;
  for (MInt32 k = 0; k < number; ++k) off += m_plPieceEachThread[k];
  return off;
}

// Relies on m_bRawInput and m_lCount still describing the arrays, so neither may change before
// this runs. No worker may be running, since workers write into these arrays. The caller's bitmaps
// are only forgotten, not freed.
void CPictureScore::FreeAll() {
  FreeNull(m_plImgScores);
  FreeNull(m_plPieceEachThread);
  FreeNull(m_pScoreThreads);
  FreeNull(m_plPictureResult);
  if (m_pScoreImgThumbs) {
    // The file road owns the decoded planes; the in-memory road only views
    // the caller's.
    if (!m_bRawInput)
      for (MInt32 i = 0; i < m_lCount; ++i) FreeNull(m_pScoreImgThumbs[i].plane[0]);
    FreeNull(m_pScoreImgThumbs);
  }
  FreeNull(m_pScoreFaceIn);
  m_pRawBitmaps = nullptr;
  m_lThreadCount = 0;
}

// Allocates what both roads share and splits the work. Either every array exists on return, or all
// are freed and m_lCount is 0; a null m_plImgScores later tells the scoring calls that there is
// nothing to score.
MInt32 CPictureScore::Prepare(MInt32 count, const char* who) {
  if (count < 1 || count > OBST_MAX_FRAMES) {
    LOGE("%s count = %d out of range", who, count);
    return MERR_INVALID_PARAM;
  }
  m_lMaxFace = KV_FD_MAX_FACES;
  m_lCount = count;
  m_plImgScores = ZeroedArray<MInt32>(count);
  m_pScoreImgThumbs = ZeroedArray<OSVL_OFFSCREEN>(count);
  m_pScoreFaceIn = ZeroedArray<OBST_FRAMEDATA>(count);
  m_plPictureResult = ZeroedArray<MInt32>(count);
  if (!m_plImgScores) LOGE("%s m_plImgScores MERR_NO_MEMORY", who);
  if (!m_pScoreImgThumbs) LOGE("%s m_pScoreImgThumbs MERR_NO_MEMORY", who);
  if (!m_pScoreFaceIn) LOGE("%s m_pScoreFaceIn MERR_NO_MEMORY", who);
  // The split goes into a local array first because the member array's length, m_lThreadCount, is
  // known only afterwards. As count is at least 1 here, so is the thread count that the log line
  // divides by.
  MInt32 pieces[kMaxWorkers];
  m_lThreadCount = SplitWork(count, pieces);
  LOGD("%s nPiece = %d, nPieceRemainder = %d", who, count / m_lThreadCount, count % m_lThreadCount);
  m_plPieceEachThread = ZeroedArray<MInt32>(m_lThreadCount);
  if (!m_plPieceEachThread) LOGE("%s m_plPieceEachThread MERR_NO_MEMORY", who);
  m_pScoreThreads = ZeroedArray<pthread_t>(m_lThreadCount);
  if (!m_pScoreThreads) LOGE("%s m_pScoreThreads MERR_NO_MEMORY", who);
  if (!m_plImgScores || !m_pScoreImgThumbs || !m_pScoreFaceIn || !m_plPictureResult || !m_plPieceEachThread ||
      !m_pScoreThreads) {
    // FreeAll walks m_lCount descriptors, so the count is reset only after it. The descriptors are
    // still zeroed at this point and hold no planes to free.
    FreeAll();
    m_lCount = 0;
    return MERR_NO_MEMORY;
  }
  for (MInt32 k = 0; k < m_lThreadCount; ++k) m_plPieceEachThread[k] = pieces[k];
  return MOK;
}

// Keeps the caller's path array without copying it, so the array and its strings must stay valid
// until Score returns.
MInt32 CPictureScore::Init(char** paths, MInt32 count) {
  LOGD("CPictureScore::Init in");
  LOGD("CPictureScore::ImageScore A---");
  if (!paths || count < 1) return MERR_INVALID_PARAM;
  m_bRawInput = 0;
  m_ppszPaths = paths;
  return Prepare(count, "CPictureScore::ImageScore");
}

// Starts the clock for all timing slots. Each slot holds the time since m_dwStart, not the length
// of its own step, so a step's cost is the difference between two slots. With enable set, the
// timing array needs five entries and must stay valid through ScoreRawInput.
MInt32 CPictureScore::InitRawInput(MInt32 count, MInt32* timing, MInt32 enable) {
  LOGD("CPictureScore::InitRawInput in");
  m_dwStart = MGetCurTimeStamp();
  m_bPerformance = enable;
  m_pPerformanceData = enable ? timing : nullptr;
  m_bRawInput = 1;
  MInt32 rc = count < 1 ? MERR_INVALID_PARAM : Prepare(count, "CPictureScore::InitRawInput");
  if (m_bPerformance && m_pPerformanceData) m_pPerformanceData[0] = (MInt32)(MGetCurTimeStamp() - m_dwStart);
  return rc;
}

// Reports only whether the threads could be created. What happens to single pictures goes into
// m_plPictureResult, so one bad picture doesn't stop the scoring.
MInt32 CPictureScore::RunWorkers(void* (*entry)(void*), const char* who) {
  LOGD("%s pthread_create---", who);
  WorkerParam params[kMaxWorkers];
  bool started[kMaxWorkers] = {};
  MInt32 rc = MOK;
  for (MInt32 k = 0; k < m_lThreadCount; ++k) {
    params[k] = WorkerParam{this, k};
    if (pthread_create(&m_pScoreThreads[k], nullptr, entry, &params[k]) != 0) {
      LOGE("%s pthread_create [%d] failed", who, k);
      rc = MERR_NO_MEMORY;
      break;
    }
    started[k] = true;
  }
  // Threads already started are joined even after a failed creation: they use params on this stack
  // frame, and the caller frees their arrays on error. If creating worker 3 fails, workers 0 to 2
  // are still waited for.
  for (MInt32 k = 0; k < m_lThreadCount; ++k) {
    if (!started[k]) continue;
    int res = pthread_join(m_pScoreThreads[k], nullptr);
    LOGD("%s the [%dth] pthread_join res = %d", who, k, res);
  }
  return rc;
}

// Scores the whole burst on the calling thread. With preData the face records are filled by
// OBST_GetData; without it they are the ones the workers left in m_pScoreFaceIn.
MInt32 CPictureScore::RunEngine(void* preData, const char* who) {
  OSVL_OFFSCREEN** frames = ZeroedArray<OSVL_OFFSCREEN*>(m_lCount);
  if (!frames) {
    LOGE("%s ppTempOffs MERR_NO_MEMORY", who);
    return MERR_NO_MEMORY;
  }
  // The engine takes a list of pointers, so this table points into m_pScoreImgThumbs. It and the
  // work buffer are released only after OBST_uninit.
  for (MInt32 i = 0; i < m_lCount; ++i) frames[i] = &m_pScoreImgThumbs[i];
  void* work = ZeroedArray<MUInt8>(OBST_WORK_BYTES);
  if (!work) {
    LOGE("%s pWorkBuffer MERR_NO_MEMORY", who);
    FreeNull(frames);
    return MERR_NO_MEMORY;
  }
  OKELVORY_IMGARRAY arr = {frames, nullptr, 8, m_lCount};
  const MInt32 param[3] = {0, m_lCount, m_lCount};
  OBST_ENGINE* engine = nullptr;
  MInt32 rc = OBST_init(work, &engine, param);
  if (rc != MOK) LOGE("%s OBST_init ret = %d", who, rc);
  if (rc == MOK && preData) {
    rc = OBST_GetData(engine, preData, m_pScoreFaceIn, m_lCount);
    if (rc != MOK) LOGE("%s OBST_init ret = %d", who, rc);
    if (m_bPerformance && m_pPerformanceData) m_pPerformanceData[2] = (MInt32)(MGetCurTimeStamp() - m_dwStart);
  }
  if (rc == MOK) {
    if (preData) {
      LOGD("%s engine = %p, count = %d, frames = %p, scores = %p", who, (void*)engine, m_lCount, (void*)frames,
           (void*)m_plImgScores);
      for (MInt32 i = 0; i < m_lCount; ++i) LOGD("%s frame[%d] = %p", who, i, (void*)frames[i]);
    }
    LOGD("%s OBST_SelectFrame start", who);
    rc = OBST_SelectFrame(engine, &arr, m_pScoreFaceIn, m_plImgScores);
    LOGD("%s OBST_SelectFrame end", who);
    if (rc != MOK) LOGE("%s OBST_SelectFrame  ret = %d", who, rc);
    else
      for (MInt32 i = 0; i < m_lCount; ++i) LOGD("%s m_plImgScores[%d]= %d ", who, i, m_plImgScores[i]);
    if (m_bPerformance && m_pPerformanceData) m_pPerformanceData[3] = (MInt32)(MGetCurTimeStamp() - m_dwStart);
  }
  if (engine) OBST_uninit(&engine);
  if (m_bPerformance && m_pPerformanceData) m_pPerformanceData[4] = (MInt32)(MGetCurTimeStamp() - m_dwStart);
  FreeNull(work);
  FreeNull(frames);
  return rc;
}

// Needs a successful Init first. On success the scores remain the object's memory and are valid
// until Uninit or destruction; on failure everything is freed, and another call returns
// MERR_INVALID_PARAM until Init has run again.
MInt32 CPictureScore::Score(MInt32** scores) {
  if (!scores) {
    LOGE("CPictureScore::Score in---");
    return MERR_INVALID_PARAM;
  }
  if (!m_plImgScores || m_bRawInput) return MERR_INVALID_PARAM;
  const char* who = "CPictureScore::ImageScore";
  MInt32 rc = RunWorkers(_Score, who);
  if (rc == MOK) rc = RunEngine(nullptr, who);
  LOGD("%s out ret = %d", who, rc);
  if (rc != MOK) {
    FreeAll();
    return rc;
  }
  *scores = m_plImgScores;
  return MOK;
}

// The in-memory counterpart of Score, usable only after InitRawInput. The descriptors built from
// bitmaps refer to the caller's planes, so those must stay in place until this returns.
MInt32 CPictureScore::ScoreRawInput(MBITMAP* bitmaps, void* preData, MInt32** scores) {
  if (!bitmaps || !preData || !scores) {
    LOGE("CPictureScore::ScoreRawInput in---");
    return MERR_INVALID_PARAM;
  }
  if (!m_plImgScores || !m_bRawInput) return MERR_INVALID_PARAM;
  const char* who = "CPictureScore::ScoreRawInput";
  m_pRawBitmaps = bitmaps;
  MInt32 rc = RunWorkers(_ScoreRawInput, who);
  if (m_bPerformance && m_pPerformanceData) m_pPerformanceData[1] = (MInt32)(MGetCurTimeStamp() - m_dwStart);
  if (rc == MOK) rc = RunEngine(preData, who);
  LOGD("%s out ret = %d", who, rc);
  if (rc != MOK) {
    FreeAll();
    return rc;
  }
  *scores = m_plImgScores;
  return MOK;
}

// Bridges pthread's plain function pointer to the member function. The return code is dropped
// here; results travel through the per-picture arrays.
void* CPictureScore::_Score(void* p) {
  auto* prm = static_cast<WorkerParam*>(p);
  prm->self->DecodeAndFD(prm->number);
  return nullptr;
}

void* CPictureScore::_ScoreRawInput(void* p) {
  auto* prm = static_cast<WorkerParam*>(p);
  prm->self->FDRawInput(prm->number);
  return nullptr;
}

// Failures fall into two groups. Those that set rc (allocation, opening, detector init, detection)
// end this worker's remaining pictures, while a picture that fails to decode or convert is skipped
// and the loop goes on. Other workers are unaffected in both cases.
MInt32 CPictureScore::DecodeAndFD(MInt32 number) {
  const char* who = "CPictureScore::DecodeAndFD";
  LOGD("%s in", who);
  MHandle context = createOMCM();
  const MInt32 first = PieceOffset(number), todo = m_plPieceEachThread[number];
  LOGD("%s current, nThrdNo = %d ", who, number);
  LOGD("%s nPieceOffset = %d", who, first);
  LOGD("%s lPieceNeedTodo = %d", who, todo);
  MInt32 rc = MOK;
  for (MInt32 i = first; i < first + todo && rc == MOK; ++i) {
    LOGD("%s lPathIndex = %d, pszPath = %s", who, i, m_ppszPaths[i] ? m_ppszPaths[i] : "(null)");
    MBITMAP bmp = {};
    bmp.dwPixelArrayFormat = MPAF_YUV420_VU_SP_ENC;
    bmp.lWidth = kScoreWidth;
    bmp.lHeight = kScoreHeight;
    MInt32 r = MdBitmapAlloc(&bmp);
    if (r != MOK) {
      LOGE("%s MdBitmapAlloc failed ret = %d", who, r);
      m_plPictureResult[i] = rc = r;
      break;
    }
    HMSTREAM s = m_ppszPaths[i] ? MStreamOpenFromFileS(m_ppszPaths[i], 1) : nullptr;
    if (!s) {
      // Only this worker's remaining pictures are skipped; they score 0.
      MBitmapFree(&bmp);
      m_plPictureResult[i] = rc = MERR_UNSUPPORTED;
      break;
    }
    r = MdBitmapLoad(context, s, MD_BITMAP_TYPE_JPEG, &bmp);
    MStreamClose(s);
    if (r != MOK) {
      // A picture that does not decode is reported and scores 0.
      LOGE("%s MdBitmapLoad ret = %d, pszPath = %s", who, r, m_ppszPaths[i]);
      MBitmapFree(&bmp);
      m_plPictureResult[i] = r;
      continue;
    }
    CPostProcess post;
    OSVL_OFFSCREEN& img = m_pScoreImgThumbs[i];
    r = post.BuildOSVLOFFSCREEN(&bmp, &img);
    // The bitmap is freed here, so the descriptor must be cleared too: a plane pointer left in it
    // would be freed a second time by FreeAll.
    if (r != MOK) {
      MBitmapFree(&bmp);
      m_pScoreImgThumbs[i] = OSVL_OFFSCREEN{};
      m_plPictureResult[i] = r;
      continue;
    }
    // From here the descriptor owns the decoded planes (one block).
    CFaceDetection detection;
    detection.setTag(i);
    r = detection.init();
    LOGD("%s detection init ret = %d", who, r);
    // No MBitmapFree on this path, because the planes now belong to the descriptor and FreeAll
    // releases them.
    if (r != MOK) {
      m_plPictureResult[i] = rc = r;
      break;
    }
    MRECT rects[KV_FD_MAX_FACES];
    MInt32 orient[KV_FD_MAX_FACES], score[KV_FD_MAX_FACES], neighbours[KV_FD_MAX_FACES];
    OFD_FACERES res = {rects, 0, orient, score, neighbours};
    r = detection.detect(&img, &res);
    LOGD("%s detection.detect ret = %d", who, r);
    OBST_FRAMEDATA& rec = m_pScoreFaceIn[i];
    // Reset before the result is looked at, so a failed detection leaves a record with no faces.
    rec = OBST_FRAMEDATA{};
    if (r == MOK) {
      // Bounds the copy to the local arrays: m_lMaxFace equals KV_FD_MAX_FACES, their length, and
      // a negative count becomes 0.
      rec.nFace = res.nFace < 0 ? 0 : (res.nFace > m_lMaxFace ? m_lMaxFace : res.nFace);
      for (MInt32 k = 0; k < rec.nFace; ++k) {
        rec.rcFace[k] = rects[k];
        rec.lfaceOrient[k] = orient[k];
        rec.MinThresholdDiff[k] = score[k];
        rec.neighbor_num[k] = neighbours[k];
      }
    }
    LOGD("%s fdFaceIn pszPath = %s, detected fdFaceIn.nFace = %d", who, m_ppszPaths[i], rec.nFace);
    detection.uninit();
    m_plPictureResult[i] = r;
    if (r != MOK) rc = r;
  }
  destroyOMCM(context);
  LOGD("%s out ret = %d ", who, rc);
  return rc;
}

// Runs no detector, since the faces on this road come from preData. It only describes each bitmap
// for the engine, and a failure affects that one picture.
MInt32 CPictureScore::FDRawInput(MInt32 number) {
  const char* who = "CPictureScore::FDRawInput";
  LOGD("%s in", who);
  const MInt32 first = PieceOffset(number), todo = m_plPieceEachThread[number];
  LOGD("%s current, nThrdNo = %d ", who, number);
  LOGD("%s nPieceOffset = %d", who, first);
  LOGD("%s lPieceNeedTodo = %d", who, todo);
  CPostProcess post;
  for (MInt32 i = first; i < first + todo; ++i) {
    m_pScoreImgThumbs[i] = OSVL_OFFSCREEN{};
    m_plPictureResult[i] = post.BuildOSVLOFFSCREEN(&m_pRawBitmaps[i], &m_pScoreImgThumbs[i]);
    // A failed build may have filled part of the descriptor, so it is cleared to keep half-set
    // planes from the engine.
    if (m_plPictureResult[i] != MOK) m_pScoreImgThumbs[i] = OSVL_OFFSCREEN{};
  }
  LOGD("%s out ret = %d ", who, 0);
  return MOK;
}

// May be called repeatedly, and the destructor calls it as well. The count is zeroed after
// FreeAll, which needs it to find the decoded planes.
MInt32 CPictureScore::Uninit() {
  LOGD("CPictureScore::Uninit in");
  FreeAll();
  m_ppszPaths = nullptr;
  m_lCount = 0;
  LOGD("CPictureScore::Uninit out");
  return MOK;
}
