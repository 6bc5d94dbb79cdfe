/* Burst scoring: one image descriptor and one face record per picture,
 * prepared on worker threads, then the scoring engine over all of them.
 * Pictures come as JPEG paths (decoded at 640 x 480, faces from our own
 * detector) or as the caller's decoded frames with the scoring part of the
 * camera's analysis block.  One object serves one scoring call. */
#ifndef KV_JNI_CPICTURESCORE_H
#define KV_JNI_CPICTURESCORE_H

#include <pthread.h>

#include "mtypes.h"
#include "obst_engine.h"
#include "platform/mbitmap.h"

class CPictureScore {
 public:
  CPictureScore();
  virtual ~CPictureScore();

  /* File road; 2 for a null list or a count outside 1..30, 4 out of memory. */
  MInt32 Init(char** paths, MInt32 count);
  /* In-memory road; timing (at least five entries) is written when enable. */
  MInt32 InitRawInput(MInt32 count, MInt32* timing, MInt32 enable);
  /* Runs the road; *scores points at the object's scores (valid until the
   * object is destroyed). */
  MInt32 Score(MInt32** scores);
  MInt32 ScoreRawInput(MBITMAP* bitmaps, void* preData, MInt32** scores);
  MInt32 Uninit();

  /* Pictures per worker: T = count when 4 or less, else 7; the first
   * count mod T workers take one more.  Writes T entries. */
  static MInt32 SplitWork(MInt32 count, MInt32* pieces);

  /* Result of each picture's decode and detection (0 or its code), for
   * the caller to report. */
  const MInt32* PictureResults() const { return m_plPictureResult; }

 private:
  struct WorkerParam {
    CPictureScore* self;
    MInt32 number;
  };
  static void* _Score(void* p);
  static void* _ScoreRawInput(void* p);
  MInt32 DecodeAndFD(MInt32 number);
  MInt32 FDRawInput(MInt32 number);
  MInt32 Prepare(MInt32 count, const char* who);
  MInt32 RunWorkers(void* (*entry)(void*), const char* who);
  MInt32 RunEngine(void* preData, const char* who);
  void FreeAll();
  MInt32 PieceOffset(MInt32 number) const;

  CPictureScore(const CPictureScore&);
  CPictureScore& operator=(const CPictureScore&);

  char** m_ppszPaths;
  MInt32 m_lCount;
  MInt32* m_plImgScores;
  OSVL_OFFSCREEN* m_pScoreImgThumbs;
  OBST_FRAMEDATA* m_pScoreFaceIn;
  MBITMAP* m_pRawBitmaps;
  pthread_t* m_pScoreThreads;
  MInt32 m_lThreadCount;
  MInt32* m_plPieceEachThread;
  MInt32 m_lMaxFace;
  MInt32 m_bRawInput;
  MInt32 m_bPerformance;
  MInt32* m_pPerformanceData;
  MInt32* m_plPictureResult;
  MUInt32 m_dwStart;
};

#define KV_SCORE_TIMING_ENTRIES 5

#endif
