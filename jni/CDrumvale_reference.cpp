// The file road's own verdicts and its choice of reference frame.
//
// On the in-memory road the camera hands its smile and blink verdicts in the
// analysis block and the frames best first.  The file road has neither: its
// workers only decode and find faces.  So before the analysis the instance
// fills every face record's smile and blink words with the library's own
// engines, and the caller may move the frame it wants as reference (the one
// whose faces the persons are formed from) to the front once the workers'
// face counts are known, so no frame is decoded or searched twice.
#include <algorithm>

#include "jni/CDrumvale.h"
#include "jni/jni_log.h"
#include "obst_engine.h"
#include "platform/mmem.h"

MRESULT CDrumvale::FileRoadVerdicts(const OKELVORY_IMGARRAY* pFrames) {
  if (m_bRawData || m_hKelvory == nullptr || pFrames == nullptr) {
    return MOK;
  }
  // The reference choice may have asked for the verdicts already; the
  // rotation of the frames carries them along with the records.
  if (m_bVerdictsDone) {
    return m_lVerdictsRes;
  }
  MUInt32 start = MGetCurTimeStamp();
  // The pass writes only the smile and blink words of the records: the face
  // lists themselves (counts, boxes, order) stay as the detectors left them.
  MRESULT res = OKELVORY_SmileAndBlinkDetect(m_hKelvory, pFrames, &m_ImageFaceArrayInfo);
  LOGD("CDrumvale::FileRoadVerdicts OKELVORY_SmileAndBlinkDetect cost %d, ret = %d",
       (int)(MGetCurTimeStamp() - start), (int)res);
  for (MInt32 i = 0; res == MOK && i < m_lImageCount; i++) {
    const OKELVORY_FACELIST& list = m_pSrcFaceInfo[i];
    for (MInt32 j = 0; list.pFaceInfo != nullptr && j < list.nFaceNum; j++) {
      const OKELVORY_FACEREC& f = list.pFaceInfo[j];
      LOGD("CDrumvale::FileRoadVerdicts frame %d face %d (%d, %d, %d, %d): smile %d, blink %d", (int)i, (int)j,
           (int)f.rcFace.left, (int)f.rcFace.top, (int)f.rcFace.right, (int)f.rcFace.bottom, (int)f.lSmile,
           (int)f.lBlink);
    }
  }
  if (res != MOK) {
    // Without verdicts the preference still separates faces by pose and
    // sharpness; the records keep the words the detectors gave them (0).
    for (MInt32 i = 0; i < m_lImageCount; i++) {
      OKELVORY_FACELIST& list = m_pSrcFaceInfo[i];
      for (MInt32 j = 0; list.pFaceInfo != nullptr && j < list.nFaceNum; j++) {
        list.pFaceInfo[j].lSmile = 0;
        list.pFaceInfo[j].lBlink = 0;
      }
    }
  }
  m_bVerdictsDone = 1;
  m_lVerdictsRes = res;
  return res;
}

void CDrumvale::LogCandidates() const {
  if (m_tReplaceInfo.pReplaceFaceInfo == nullptr) {
    return;
  }
  for (MInt32 p = 0; p < m_tReplaceInfo.nFaceNum; p++) {
    const OKELVORY_REPLACEFACEINFO& r = m_tReplaceInfo.pReplaceFaceInfo[p];
    const MInt32 n = std::min(r.nFaceNum, m_lImageCount);
    LOGD("CDrumvale::Process person %d at (%d, %d, %d, %d): %d candidate(s), selected %d", (int)p,
         (int)r.tRefFace.rcFace.left, (int)r.tRefFace.rcFace.top, (int)r.tRefFace.rcFace.right,
         (int)r.tRefFace.rcFace.bottom, (int)n, (int)r.nSelected);
    for (MInt32 c = 0; c < n && r.pReplaceFaceInfo != nullptr && r.pReplaceFaceImageIndex != nullptr; c++) {
      const OKELVORY_FACEREC& f = r.pReplaceFaceInfo[c];
      LOGD("CDrumvale::Process person %d candidate %d: frame %d, smile %d, blink %d, blur %d, orient %d%s", (int)p,
           (int)c, (int)r.pReplaceFaceImageIndex[c], (int)f.lSmile, (int)f.lBlink, (int)(f.dwOriginBlur & 0xFFFF),
           (int)f.lOrient, c == r.nSelected ? " (selected)" : "");
    }
  }
}

MRESULT CDrumvale::GetFrameFaceCounts(MInt32* plCounts, MInt32 lCount) {
  if (plCounts == nullptr || lCount != m_lImageCount || !m_bInputTaken || m_bRawData || m_pSrcFaceInfo == nullptr) {
    LOGE("CDrumvale::GetFrameFaceCounts MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  // The counts are the workers' results: wait for them.
  JoinInputWorkers();
  for (MInt32 i = 0; i < lCount; i++) {
    plCounts[i] = m_pSrcFaceInfo[i].pFaceInfo != nullptr ? m_pSrcFaceInfo[i].nFaceNum : 0;
    LOGD("CDrumvale::GetFrameFaceCounts frame %d: %d face(s)", (int)i, (int)plCounts[i]);
  }
  return MOK;
}

MRESULT CDrumvale::GetFrameOpenEyeCounts(MInt32* plCounts, MInt32 lCount) {
  if (plCounts == nullptr || lCount != m_lImageCount || !m_bInputTaken || m_bRawData || m_pSrcFaceInfo == nullptr ||
      m_hKelvory == nullptr) {
    LOGE("CDrumvale::GetFrameOpenEyeCounts MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  JoinInputWorkers();
  OKELVORY_IMGARRAY frames;
  MRESULT res = BuildFrameList(&frames);
  if (res == MOK) {
    res = FileRoadVerdicts(&frames);
  }
  MMemFree(nullptr, frames.pImg);
  if (res != MOK) {
    LOGE("CDrumvale::GetFrameOpenEyeCounts verdicts failed %d", (int)res);
    return res;
  }
  for (MInt32 i = 0; i < lCount; i++) {
    const OKELVORY_FACELIST& list = m_pSrcFaceInfo[i];
    plCounts[i] = 0;
    for (MInt32 j = 0; list.pFaceInfo != nullptr && j < list.nFaceNum; j++) {
      plCounts[i] += list.pFaceInfo[j].lBlink == 1 ? 1 : 0;
    }
    LOGD("CDrumvale::GetFrameOpenEyeCounts frame %d: %d face(s) with open eyes", (int)i, (int)plCounts[i]);
  }
  return MOK;
}

MRESULT CDrumvale::GetFrameScores(MInt32* plScores, MInt32 lCount) {
  if (plScores == nullptr || lCount != m_lImageCount || lCount > OBST_MAX_FRAMES || !m_bInputTaken || m_bRawData ||
      m_pSrcFaceInfo == nullptr || m_pOffscreenIn == nullptr) {
    LOGE("CDrumvale::GetFrameScores MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  JoinInputWorkers();
  OKELVORY_IMGARRAY frames;
  MRESULT res = BuildFrameList(&frames);
  OBST_FRAMEDATA* records = (OBST_FRAMEDATA*)MMemAlloc(nullptr, (MUInt32)(lCount * sizeof(OBST_FRAMEDATA)));
  void* work = MMemAlloc(nullptr, OBST_WORK_BYTES);
  if (res == MOK && (records == nullptr || work == nullptr)) {
    res = MERR_NO_MEMORY;
  }
  OBST_ENGINE* engine = nullptr;
  if (res == MOK) {
    // The records the scoring service would fill from its own search, from
    // the workers' faces: the first faces of a frame, as many as a record
    // holds.
    for (MInt32 i = 0; i < lCount; i++) {
      OBST_FRAMEDATA& r = records[i];
      MMemSet(&r, 0, sizeof(r));
      const OKELVORY_FACELIST& list = m_pSrcFaceInfo[i];
      r.nFace = list.pFaceInfo != nullptr ? std::min(std::max(list.nFaceNum, 0), (MInt32)OBST_MAX_FACES) : 0;
      for (MInt32 k = 0; k < r.nFace; k++) {
        r.rcFace[k] = list.pFaceInfo[k].rcFace;
        r.lfaceOrient[k] = list.pFaceInfo[k].lOrient;
      }
    }
    const MInt32 param[3] = {0, lCount, lCount};
    res = OBST_init(work, &engine, param);
  }
  if (res == MOK) {
    res = OBST_SelectFrame(engine, &frames, records, plScores);
  }
  if (engine != nullptr) {
    OBST_uninit(&engine);
  }
  for (MInt32 i = 0; res == MOK && i < lCount; i++) {
    LOGD("CDrumvale::GetFrameScores frame %d: score %d", (int)i, (int)plScores[i]);
  }
  if (res != MOK) {
    LOGE("CDrumvale::GetFrameScores ret = %d", (int)res);
  }
  MMemFree(nullptr, work);
  MMemFree(nullptr, records);
  MMemFree(nullptr, frames.pImg);
  return res;
}

MRESULT CDrumvale::SetReferenceFrame(MInt32 lIndex) {
  LOGD("CDrumvale::SetReferenceFrame %d", (int)lIndex);
  if (lIndex < 0 || lIndex >= m_lImageCount || !m_bInputTaken || m_bRawData || m_bProcessed ||
      m_pBitmapIn == nullptr || m_pOffscreenIn == nullptr || m_pSrcFaceInfo == nullptr) {
    LOGE("CDrumvale::SetReferenceFrame MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  JoinInputWorkers();
  // The chosen frame goes first and the others keep their order, as if the
  // paths had been handed in that order.  Frames, their descriptors (which
  // point at the frames' planes, not at the records), their face lists and
  // their input results move together; the detectors are done with and stay
  // where they are.
  std::rotate(m_pBitmapIn, m_pBitmapIn + lIndex, m_pBitmapIn + lIndex + 1);
  std::rotate(m_pOffscreenIn, m_pOffscreenIn + lIndex, m_pOffscreenIn + lIndex + 1);
  std::rotate(m_pSrcFaceInfo, m_pSrcFaceInfo + lIndex, m_pSrcFaceInfo + lIndex + 1);
  if (m_pFrameStatus != nullptr) {
    std::rotate(m_pFrameStatus, m_pFrameStatus + lIndex, m_pFrameStatus + lIndex + 1);
  }
  return MOK;
}
