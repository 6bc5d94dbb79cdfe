// The file road's frame records: the paths and file identities noted when
// the paths are handed over, the frame-header check a worker makes before
// it decodes, and each worker's result.
#include <sys/stat.h>

#include "jni/CDrumvale.h"
#include "jni/jni_log.h"
#include "platform/jpeg_header.h"
#include "platform/mmem.h"
#include "platform/mstring.h"

// An allocation failure gives 2, as every allocation failure of the file
// road's input call does.
MRESULT CDrumvale::NoteFramePaths(char** ppPaths, MInt32 lCount) {
  FreeFrameStatus();
  if (lCount != m_lImageCount || lCount < 1) {
    return MERR_INVALID_PARAM;
  }
  m_pFrameStatus = (KV_FRAME_STATUS*)MMemAlloc(nullptr, (MUInt32)(lCount * sizeof(KV_FRAME_STATUS)));
  if (m_pFrameStatus == nullptr) {
    return MERR_INVALID_PARAM;
  }
  MMemSet(m_pFrameStatus, 0, (MUInt32)(lCount * sizeof(KV_FRAME_STATUS)));
  for (MInt32 i = 0; i < lCount; i++) {
    KV_FRAME_STATUS& f = m_pFrameStatus[i];
    MInt32 len = MSCsLen(ppPaths[i]);
    f.pszPath = (char*)MMemAlloc(nullptr, (MUInt32)len + 1);
    if (f.pszPath == nullptr) {
      FreeFrameStatus();
      return MERR_INVALID_PARAM;
    }
    MMemCpy(f.pszPath, ppPaths[i], (MUInt32)len);
    f.pszPath[len] = 0;
    // The identity lets the save refuse to write over an input, whatever
    // path or link names it.
    struct stat st;
    if (stat(ppPaths[i], &st) == 0) {
      f.bIdentity = 1;
      f.dev = (MUInt64)st.st_dev;
      f.ino = (MUInt64)st.st_ino;
    }
  }
  return MOK;
}

void CDrumvale::FreeFrameStatus() {
  if (m_pFrameStatus == nullptr) {
    return;
  }
  for (MInt32 i = 0; i < m_lImageCount; i++) {
    if (m_pFrameStatus[i].pszPath != nullptr) MMemFree(nullptr, m_pFrameStatus[i].pszPath);
  }
  MMemFree(nullptr, m_pFrameStatus);
  m_pFrameStatus = nullptr;
}

// The frame header, read before any buffer is made for the frame: a kind
// the decoder refuses or a declared size beyond its caps ends the frame
// here, with the decoder's code for it.  The stream is left at its start.
MRESULT CDrumvale::CheckFrameHeader(MInt32 lIndex, HMSTREAM s) {
  MJPEG_FRAMEINFO info;
  MRESULT res = MdJpegReadFrameInfo(s, &info);
  if (res != MOK) {
    LOGE("CDrumvale::CheckFrameHeader frame %d refused (%d): %d x %d, %d bits, %d components, SOF%d", (int)lIndex,
         (int)res, (int)info.lWidth, (int)info.lHeight, (int)info.lPrecision, (int)info.lComponents,
         (int)info.lProcess);
  }
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 && res == MOK) {
    res = MERR_BAD_JPEG;
  }
  return res;
}
