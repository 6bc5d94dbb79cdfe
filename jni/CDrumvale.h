/* The instance object behind a Java handle: one burst at a time.  It owns
 * the merge engine and its block, the input frames, the face lists and
 * detectors, the input workers, the person records, the display, result and
 * thumbnail bitmaps, the EXIF data and the timing figures.
 *
 * Threads: every method runs on the Java thread except the worker bodies
 * (FdRawData, DecodingAndFd, GetFaceThumb); workers write only their own
 * frame's or candidate's data and are joined before anything reads it. */
#ifndef KV_JNI_CDRUMVALE_H
#define KV_JNI_CDRUMVALE_H

#include <pthread.h>

#include "jni/CFaceDetection.h"
#include "jni/JNIGlobalData.h"
#include "okelvory_engine.h"
#include "platform/exif_data.h"
#include "platform/mbitmap.h"
#include "platform/mstream.h"

typedef void (*KV_FIRSTPHOTO_CALLBACK)(MBITMAP* pPicture, void* pOwner);
typedef void (*KV_PROGRESS_CALLBACK)(MInt32 lValue, void* pOwner);

typedef struct _tag_ENGINE_Callbacks {
  KV_FIRSTPHOTO_CALLBACK fnFirstPhoto;
  KV_PROGRESS_CALLBACK fnProgress;
} ENGINE_Callbacks;

typedef MEXIF_FIELDVALUE FieldValue;

/* Parameter records of the workers (heap; the worker frees them). */
typedef struct __tag_FD_INPUT_DATA {
  MInt32 lIndex;
  class CDrumvale* pOwner;
} FD_INPUT_DATA;

typedef struct __tag_decode_thread_data {
  MInt32 lPathIndex;
  char* pszPath;
  MInt32 lPathLen;
  class CDrumvale* pOwner;
} decode_thread_data;

typedef struct __tag_thumb_thread_data {
  MInt32 m_lPerson;
  MInt32 m_lFace;
  MInt32 m_lWidth;
  MInt32 m_lHeight;
  class CDrumvale* pOwner;
} thumb_thread_data;

typedef struct _tag_FACETHUMB {
  MBITMAP* m_pThumb;
  MInt32 lPerson;
  MInt32 lFace;
} FACETHUMB;

/* Sizes and limits of an instance. */
#define KV_ENGINE_MEM_SIZE 0x3C00000
#define KV_MAX_PERSONS 10
#define KV_MAX_DISPLAY_WIDTH 1280
#define KV_MAX_RAW_FRAMES 5
#define KV_MAX_FRAMES 30
#define KV_MIN_PERFORMANCE_SIZE 5
#define KV_MAX_PERFORMANCE_SIZE 4096
#define KV_DECODE_FORMAT MPAF_YUV420_VU_SP_ENC
/* A JPEG file that cannot be opened, an output file that cannot be written. */
#define KV_ERR_OPEN_INPUT 4102
#define KV_ERR_OPEN_OUTPUT 4104
/* The output names one of the input frames (also through a link). */
#define KV_ERR_OUTPUT_IS_INPUT 4105
/* Something other than a regular file is at the output path. */
#define KV_ERR_OUTPUT_NOT_FILE 4106
/* The new file could not be written whole, synced or put in place (disk
 * full, I/O error); whatever was at the output path is unchanged. */
#define KV_ERR_WRITE_OUTPUT 4107

/* One frame of the file road as the instance knows it: the result of its
 * opening and decoding (written only by its input worker, read after the
 * join) and the file's identity, taken when the path was handed over. */
typedef struct _tag_KV_FRAME_STATUS {
  MRESULT lResult;
  MInt32 bIdentity; /* 1 when dev and ino name the file */
  MUInt64 dev;
  MUInt64 ino;
  char* pszPath; /* the path as handed over, instance's copy */
} KV_FRAME_STATUS;

class CDrumvale {
 public:
  CDrumvale();
  virtual ~CDrumvale();

  MRESULT Init(MInt32 lWidth, MInt32 lHeight, MInt32 lDisplayWidth, MInt32 lThumbWidth, MInt32 lCount,
               MInt32 lRotation, MUInt32* pExifDelete, MInt32 lDeleteCount, FieldValue* pExifModify,
               MInt32 lModifyCount, MInt32 bPerformance, MInt32 lPerformanceSize);
  MRESULT Uninit();
  void SetCallbacks(ENGINE_Callbacks callbacks, JNIGlobalData* pData);
  JNIGlobalData* GetJNIGlobalData() { return m_pJNIData; }
  MInt32 GetPerformanceEnable() { return m_bPerformance; }
  MRESULT GetPerformance(MInt32** ppArray, MInt32* pSize);

  /* Input (one call per Init). */
  MRESULT SetRawData(MBITMAP* pBitmaps, void* pPreData, MInt32* pBestIndex, MInt32 lCount, MInt32 lReserved);
  MRESULT SetImagePaths(char** ppPaths, MInt32 lCount);
  MInt32 HaveFace();
  MInt32 constructArray();
  MRESULT GetExifData(void* hStream);
  /* File road, after the input call: each frame's face count (waits for the
   * workers); 2 on the in-memory road or for a count other than the
   * instance's frame count. */
  MRESULT GetFrameFaceCounts(MInt32* plCounts, MInt32 lCount);
  /* File road, after the input call: how many faces of each frame the blink
   * engine sees with open eyes.  Runs the smile and blink pass that Process
   * would run (once: Process then keeps its verdicts).  2 as for the face
   * counts; the pass's own code when it fails. */
  MRESULT GetFrameOpenEyeCounts(MInt32* plCounts, MInt32 lCount);
  /* File road, after the input call: the scoring engine's score of every
   * frame, from the frames and faces the workers decoded and found (no
   * frame is decoded or searched again).  2 as for the face counts or for
   * more frames than the scoring engine takes; 4 without memory. */
  MRESULT GetFrameScores(MInt32* plScores, MInt32 lCount);
  /* File road, before Process succeeds: frame lIndex becomes frame 0 (the
   * reference), the others keep their order; frame indexes reported from
   * then on are in that order.  2 out of range, on the in-memory road or
   * after a successful Process. */
  MRESULT SetReferenceFrame(MInt32 lIndex);

  /* Processing and merging. */
  MRESULT Process();
  MRESULT GetAllPersonsInfo(OKELVORY_REPLACEMULTIFACEINFO* pInfo);
  MRESULT GetFaceThumbList(MInt32 lPerson, MInt32 lWidth, MInt32 lHeight, MBITMAP*** pppList, MInt32* plCount);
  FACETHUMB* GetFaceThumb(MInt32 lPerson, MInt32 lFace, MInt32 lWidth, MInt32 lHeight);
  MRESULT GetMaxRectOfFace(MInt32 lPerson, MRECT* pWidest);
  FACETHUMB* GetFaceThumb(MRECT rcFace, MInt32 lFrame, MInt32 lWidestWidth);
  MRESULT ApplyMerge(MInt32 lPerson, MInt32 lCandidate, MBITMAP** ppPicture);
  MRESULT ApplyMultiMerge(const MInt32* pPersons, const MInt32* pCandidates, MInt32 n, MBITMAP** ppPicture);

  /* Saving. */
  MRESULT SaveResult(const char* pszPath, MInt32 lQuality);
  MRESULT LoadExifInfo(const void* pJpeg, MInt32 lSize);
  MRESULT SetExifData(void* hStream, MBITMAP* pPicture);

  /* Worker bodies. */
  MRESULT FdRawData(FD_INPUT_DATA* pData);
  MRESULT DecodingAndFd(decode_thread_data* pData);
  MRESULT Decoding(MInt32 lIndex, const char* pszPath);
  MRESULT FD(MInt32 lIndex);
  static void* _FdRawData(void* p);
  static void* _DecodingAndFd(void* p);
  static void* _CutFaceThumbnail(void* p);

  /* Read-only views for the JNI layer and tests. */
  MInt32 ImageCount() const { return m_lImageCount; }
  MInt32 ThumbWidth() const { return m_lThumbWidth; }
  MInt32 Rotation() const { return m_lRotation; }
  const MBITMAP* DisplayBitmap() const { return m_pDisplayBitmap; }
  const MBITMAP* RotateDisplayBitmap() const { return m_pRotateDisplayBitmap; }
  /* The face table the analysis reads: the file road's lists or the ones
   * built from the analysis block. */
  const OKELVORY_FACEINFO& FaceTable() const { return m_ImageFaceArrayInfo; }
  /* Frame i of the file road (null for other indexes or before the paths);
   * its result is final once the input workers are joined. */
  const KV_FRAME_STATUS* FrameStatus(MInt32 i) const {
    return m_pFrameStatus != nullptr && i >= 0 && i < m_lImageCount ? &m_pFrameStatus[i] : nullptr;
  }

  static MInt32 mDebugable;
  static MUInt32 mStitchTime;

 private:
  CDrumvale(const CDrumvale&);
  CDrumvale& operator=(const CDrumvale&);

  void Reset();
  void JoinInputWorkers();
  void FirstPhoto();
  MRESULT BuildFrameList(OKELVORY_IMGARRAY* pFrames);
  /* File road: the smile and blink words of every face record from the
   * library's own engines, before the analysis reads them. */
  MRESULT FileRoadVerdicts(const OKELVORY_IMGARRAY* pFrames);
  /* Logs every person's candidates with their smile, blink and blur words. */
  void LogCandidates() const;
  MRESULT ResultPicture(MBITMAP** ppPicture);
  MRESULT CheckChoice(MInt32 lPerson, MInt32 lCandidate, MInt32* plFrame) const;
  void FreeThumbList();
  void Stamp(MInt32 entry, MUInt32 start);
  MRESULT NoteFramePaths(char** ppPaths, MInt32 lCount);
  void FreeFrameStatus();
  MRESULT CheckFrameHeader(MInt32 lIndex, HMSTREAM s);

 public:
  /* Square of even centre around a face, kept inside width x height. */
  static void ScaleFaceRect(const MRECT* pFace, MRECT* pSquare, float ratio, MInt32 lWidth, MInt32 lHeight);
  /* Copies rect of a three-plane 4:2:0 bitmap (exclusive right and bottom)
   * into dst, both MPAF_YUV420_P: luma from (left, top), chroma of half the
   * width and height from (left / 2, top / 2), into dst's top-left corner.
   * 2 when a bitmap is null or lacks planes, or the rectangle is empty,
   * leaves src or does not fit dst; 3 for another format. */
  static MRESULT BitmapCrop(const MBITMAP* pSrc, MBITMAP* pDst, const MRECT* pRect);
  /* A detector face box (right and bottom inclusive) as an engine face
   * record's rectangle (exclusive), inside a picture of lWidth x lHeight. */
  static MRECT EngineFaceRect(const MRECT& detected, MInt32 lWidth, MInt32 lHeight);
  /* Display size for a frame size and a requested display width. */
  static void DisplaySize(MInt32 lWidth, MInt32 lHeight, MInt32 lDisplayWidth, MInt32* plOutW, MInt32* plOutH);

 private:
  MUInt8* m_pEngineMemery;
  OKELVORY_ENGINE* m_hKelvory;
  MHandle m_hOMCM;
  KV_FIRSTPHOTO_CALLBACK m_FirstPhotoCallback;
  KV_PROGRESS_CALLBACK m_ProgressCallback;
  MInt32 m_lWidth;
  MInt32 m_lHeight;
  MInt32 m_lThumbWidth;
  MInt32 m_lRotation;
  MInt32 m_lImageCount;
  MBITMAP* m_pBitmapIn;
  OSVL_OFFSCREEN* m_pOffscreenIn;
  OKELVORY_FACELIST* m_pSrcFaceInfo;
  CFaceDetection* m_pFaceDetect;
  MInt32 m_lMaxFace;
  pthread_t* m_pThreadId;
  MInt32 m_lThreadCount;
  OKELVORY_REPLACEMULTIFACEINFO m_tReplaceInfo;
  OSVL_OFFSCREEN* m_pResultImage;
  MBITMAP* m_pDisplayBitmap;
  MBITMAP* m_pRotateDisplayBitmap;
  CExifData m_Exif;
  MBITMAP** m_pThumbList;
  MInt32 m_lThumbCount;
  JNIGlobalData* m_pJNIData;
  MInt32 m_bRawData;
  MUInt32 m_dwDecodeFormat;
  MInt32 m_bPerformance;
  MInt32* m_pPerformanceData;
  MInt32 m_lPerformanceSize;
  MUInt32 m_lPerformanceStart;
  void* m_pPreData;
  OKELVORY_FACEINFO m_ImageFaceArrayInfo;
  /* 1 once an input call has been taken since Init. */
  MInt32 m_bInputTaken;
  /* 1 once Process succeeded: the person records are the engine's. */
  MInt32 m_bProcessed;
  /* The file road's smile and blink pass has run (it runs once). */
  MInt32 m_bVerdictsDone;
  MRESULT m_lVerdictsRes;
  /* m_lImageCount records once SetImagePaths took the paths, else null. */
  KV_FRAME_STATUS* m_pFrameStatus;
};

/* Writes a buffer to a new file; 0, or -1. */
MInt32 saveDataToDebug(const char* pszPath, const void* pBuffer, MUInt32 size);

#endif
