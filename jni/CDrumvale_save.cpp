/*
 * Writes the processed picture, or input frame 0 when there is no result, as a JPEG file, and
 * takes EXIF data from a JPEG in memory. LoadExifInfo and SetExifData work through the same m_Exif
 * member, the first handing it an input stream, the second the encoded output. SaveResult encodes
 * into a memory stream, adds the EXIF data there and passes the complete bytes to kv_replace_file
 * last, so an earlier failure leaves the target path as it was. saveDataToDebug stands apart and
 * dumps a raw buffer.
 */
#include <cstdio>

#include "jni/CDrumvale.h"
#include "jni/file_replace.h"
#include "jni/jni_log.h"
#include "platform/mmem.h"
#include "platform/mstream.h"
#include "platform/mstring.h"
#include "platform/postprocess.h"

MRESULT CDrumvale::SetExifData(void* hStream, MBITMAP* pPicture) {
  MUInt32 t = MGetCurTimeStamp();
  MRESULT res = m_Exif.SetExifData((HMSTREAM)hStream, pPicture);
  LOGD("CDrumvale::SetExifData cost time %d", (int)(MGetCurTimeStamp() - t));
  if (res != MOK) {
    LOGE("CDrumvale::SetExifData ExifCreate MeGetExifData failed");
  }
  return res;
}

MRESULT CDrumvale::SaveResult(const char* pszPath, MInt32 lQuality) {
  LOGD("CDrumvale::SaveResult in pszJPGPath = %s, lJPGQuality = %d", pszPath ? pszPath : "(null)", (int)lQuality);
  if (pszPath == nullptr || MSCsLen(pszPath) < 1 || lQuality < 1 || lQuality > 100) {
    return MERR_INVALID_PARAM;
  }
  // Saving reads frame 0: the input workers must be done.
  JoinInputWorkers();
  // Compares device and inode rather than path text, so another spelling of an input's path is
  // still refused. Frames without bIdentity have nothing to compare and are passed over.
  for (MInt32 i = 0; m_pFrameStatus != nullptr && i < m_lImageCount; i++) {
    const KV_FRAME_STATUS& f = m_pFrameStatus[i];
    if (f.bIdentity && kv_same_file(pszPath, f.dev, f.ino)) {
      LOGE("CDrumvale::SaveResult %s is input frame %d", pszPath, (int)i);
      return KV_ERR_OUTPUT_IS_INPUT;
    }
  }
  if (m_pBitmapIn == nullptr || (m_pResultImage == nullptr && m_pBitmapIn[0].pPlane[0] == nullptr)) {
    LOGE("CDrumvale::SaveResult no picture to save");
    return MERR_INVALID_PARAM;
  }
  LOGD("CDrumvale::SaveResult before MStreamOpenFromMemoryBlock");
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (s == nullptr) {
    return MERR_UNKNOWN;
  }
  LOGD("CDrumvale::SaveResult  after MStreamOpenFromMemoryBlock");
  MBITMAP picture;
  MMemSet(&picture, 0, sizeof(picture));
  MRESULT res = MOK;
  if (m_pResultImage == nullptr) {
    if (m_pBitmapIn[0].dwPixelArrayFormat == MPAF_YUV420_VU_SP) {
      m_pBitmapIn[0].dwPixelArrayFormat = MPAF_YUV420_VU_SP_ENC;
    }
    // This copies the descriptor, not the pixels: picture points at frame 0's own planes, so it
    // must not be freed here.
    picture = m_pBitmapIn[0];
  } else {
    LOGD("CDrumvale::SaveResult  m_pResultImage = %p", (void*)m_pResultImage);
    CPostProcess post;
    res = post.BuildMBITMAP(m_pResultImage, &picture);
    LOGD("CDrumvale::SaveResult  result.dwPixelArrayFormat = %d", (int)picture.dwPixelArrayFormat);
    if (picture.dwPixelArrayFormat == MPAF_YUV420_VU_SP) {
      picture.dwPixelArrayFormat = MPAF_YUV420_VU_SP_ENC;
    }
  }
  if (res == MOK) {
    res = MdBitmapSaveEx(m_hOMCM, s, MD_BITMAP_TYPE_JPEG, &picture, lQuality, picture.dwPixelArrayFormat);
    LOGD("CDrumvale::SaveResult MdBitmapSaveEx ret = %d", (int)res);
  }
  if (res == MOK) {
    res = SetExifData(s, &picture);
    LOGD("CDrumvale::SaveResult SetExifData ret = %d", (int)res);
  }
  if (res == MOK) {
    // Stays -1 when the seek fails, which the size <= 0 branch below turns into MERR_UNKNOWN
    // without allocating.
    MInt32 size = -1;
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) == 0) {
      size = MStreamGetSize(s);
    }
    LOGD("CDrumvale::SaveResult lSize = %ld", (long)size);
    MUInt8* data = size > 0 ? (MUInt8*)MMemAlloc(nullptr, (MUInt32)size) : nullptr;
    if (size <= 0) {
      res = MERR_UNKNOWN;
    } else if (data == nullptr) {
      res = MERR_NO_MEMORY;
    } else {
      LOGD("CDrumvale::SaveResult before MStreamRead jpegData = %p", (void*)data);
      MMemSet(data, 0, (MUInt32)size);
      MInt32 got = MStreamRead(s, data, size);
      LOGD("CDrumvale::SaveResult after  MStreamRead ret = %d", (int)got);
      // A short read must not reach the file: with a size of 5000 and 4999 bytes read, the result
      // is MERR_UNKNOWN and kv_replace_file is not called.
      res = got == size ? kv_replace_file(pszPath, data, size) : MERR_UNKNOWN;
      MMemFree(nullptr, data);
    }
  }
  MStreamClose(s);
  if (res != MOK) {
    LOGE("CDrumvale::SaveResult failed ret = %d", (int)res);
  }
  return res;
}

MRESULT CDrumvale::LoadExifInfo(const void* pJpeg, MInt32 lSize) {
  LOGD("Engine::LoadExifInfo in, pJPGMem = %p, lMemSize = %d", pJpeg, (int)lSize);
  if (lSize < 1 || pJpeg == nullptr) {
    return MERR_INVALID_PARAM;
  }
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (s == nullptr) {
    LOGE("Engine::LoadExifInfo out res = %d", (int)MERR_NO_MEMORY);
    return MERR_NO_MEMORY;
  }
  MRESULT res;
  // A partial write would give m_Exif a truncated JPEG, so the parser runs only when the whole
  // block is in the stream.
  if (MStreamWrite(s, pJpeg, lSize) != lSize) {
    res = MERR_NO_MEMORY;
  } else {
    res = m_Exif.GetExifData(s);
    if (res != MOK) {
      LOGE("m_Exif.GetExifData res = %d", (int)res);
    }
  }
  MStreamClose(s);
  LOGD("Engine::LoadExifInfo out res = %d", (int)res);
  return res;
}

MInt32 saveDataToDebug(const char* pszPath, const void* pBuffer, MUInt32 size) {
  if (pszPath == nullptr || (pBuffer == nullptr && size > 0)) {
    return -1;
  }
  FILE* fp = fopen(pszPath, "wb");
  if (fp == nullptr) {
    printf("failed to open\n");
    return -1;
  }
  size_t done = fwrite(pBuffer, 1, size, fp);
  // One retry covers a short write: if 600 of 1000 bytes went out, the second call offers the 400
  // from offset 600. The function returns 0 only if the sum reaches size.
  if (done < size) {
    done += fwrite((const MUInt8*)pBuffer + done, 1, size - done, fp);
  }
  fflush(fp);
  fclose(fp);
  return done == size ? 0 : -1;
}
