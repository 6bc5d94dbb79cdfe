/* One face-detection engine with memory of its own, so that every worker
 * thread that detects faces has an engine nobody else touches.
 *
 * The engine is reached through the OFD_ interface.  When that interface is
 * not linked into the library, or a process-wide face source has been
 * installed (tests feed known faces that way), detect() asks the source
 * instead; init() then only takes the memory block. */
#ifndef KV_JNI_CFACEDETECTION_H
#define KV_JNI_CFACEDETECTION_H

#include "mtypes.h"
#include "ofd_engine.h"
#include "osvl_offscreen.h"

/* A face source standing in for the engine: fills result (arrays of at
 * least 10 faces) for the picture of frame `tag` and returns a result code.
 * Called on the detecting worker thread. */
typedef MRESULT (*KV_FACE_SOURCE)(void* pUser, MInt32 tag, const OSVL_OFFSCREEN* pImg,
                                  OFD_FACERES* pResult);

class CFaceDetection {
 public:
  CFaceDetection();
  ~CFaceDetection();

  /* Makes the engine over a 10 MiB block; 0, 2 (no block) or the engine's
   * code; 3 when neither the engine nor a face source is present. */
  MRESULT init();
  /* Faces of one picture into result; 2 when the object is not ready. */
  MRESULT detect(OSVL_OFFSCREEN* pImage, OFD_FACERES* pResult);
  /* Ends the engine and frees its memory; any number of times. */
  MRESULT uninit();
  /* detect, then uninit. */
  MRESULT detectAndAutoRelease(OSVL_OFFSCREEN* pImage, OFD_FACERES* pResult);

  /* The frame this detector serves, handed to a face source. */
  void setTag(MInt32 tag) { mTag = tag; }

  /* Installs (or with null removes) the process-wide face source. */
  static void SetFaceSource(KV_FACE_SOURCE fn, void* pUser);
  /* 1 when the OFD_ engine is linked in. */
  static MInt32 EngineLinked();

 private:
  CFaceDetection(const CFaceDetection&);
  CFaceDetection& operator=(const CFaceDetection&);

  MUInt8* mEngMem;
  MHandle mMemMgr;
  OFD_ENGINE* mFaceEng;
  MInt32 mTag;
  MInt32 mReady;
};

#define KV_FD_MEM_SIZE 0xA00000
#define KV_FD_MAX_FACES 10

#endif
