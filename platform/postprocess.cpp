// CPostProcess: views between bitmap records and image descriptors, and the
// conversion entry points over the resampling core.
#include "platform/postprocess.h"

#include "platform/pixel_planes.h"
#include "platform/safe_size.h"

using namespace kv_px;

// Makes views between bitmap records and image descriptors without copying pixels, and passes real
// conversions on to ConvertInto. Each entry first describes its source and returns that error code
// unchanged, so the later steps see only a source that was accepted. The two builders fill a
// zeroed local and assign it to the caller's struct at the very end, so a failed call leaves the
// output as it was.
MRESULT CPostProcess::BuildOSVLOFFSCREEN(const MBITMAP* b, OSVL_OFFSCREEN* img) {
  KV_CHECK(b && img, MERR_INVALID_PARAM);
  Picture pic;
  MRESULT r = DescribeBitmap(b, &pic, nullptr);  // a 5-6-5 bitmap has no view: 3
  if (r != MOK) return r;
  OSVL_OFFSCREEN o;
  MMemSet(&o, 0, sizeof(o));
  o.width = b->lWidth;
  o.height = b->lHeight;
  switch (b->dwPixelArrayFormat) {
    case MPAF_YUV420_VU_SP:
    case MPAF_YUV420_VU_SP_ENC:
      // The pairs start at the lower of the two chroma pointers: V (pPlane[2])
      // as the layout has it, or U for a record built U first.
      o.format = b->pPlane[2] < b->pPlane[1] ? OSVL_PAF_NV21 : OSVL_PAF_NV12;
      o.plane[0] = b->pPlane[0];
      // With V at address 1000 and U at 1001, the format is NV21 and the plane starts at 1000. The
      // pitch below comes from the same record plane as the pointer.
      o.plane[1] = b->pPlane[1] < b->pPlane[2] ? b->pPlane[1] : b->pPlane[2];
      o.pitch[0] = b->lPitch[0];
      o.pitch[1] = b->pPlane[1] < b->pPlane[2] ? b->lPitch[1] : b->lPitch[2];
      break;
    case MPAF_YUV420_P:
      o.format = OSVL_PAF_I420;
      for (int i = 0; i < 3; ++i) {
        o.plane[i] = b->pPlane[i];
        o.pitch[i] = b->lPitch[i];
      }
      break;
    case MPAF_RGBA8888:
      o.format = OSVL_PAF_RGB32_R8G8B8A8;
      o.plane[0] = b->pPlane[0];
      o.pitch[0] = b->lPitch[0];
      break;
    default:
      return MERR_UNSUPPORTED;
  }
  *img = o;
  return MOK;
}

MRESULT CPostProcess::BuildMBITMAP(const OSVL_OFFSCREEN* img, MBITMAP* b) {
  KV_CHECK(img && b, MERR_INVALID_PARAM);
  Picture pic;
  MRESULT r = DescribeOffscreen(img, &pic);
  if (r != MOK) return r;
  MBITMAP m;
  MMemSet(&m, 0, sizeof(m));
  m.lWidth = img->width;
  m.lHeight = img->height;
  switch (img->format) {
    case OSVL_PAF_NV21:
      m.dwPixelArrayFormat = MPAF_YUV420_VU_SP;
      m.pPlane[0] = img->plane[0];
      m.pPlane[2] = img->plane[1];
      // The pairs hold V and then U, so U starts one byte after V and both step by the same pitch.
      m.pPlane[1] = img->plane[1] + 1;
      m.lPitch[0] = img->pitch[0];
      m.lPitch[1] = m.lPitch[2] = img->pitch[1];
      break;
    case OSVL_PAF_I420:
      m.dwPixelArrayFormat = MPAF_YUV420_P;
      for (int i = 0; i < 3; ++i) {
        m.pPlane[i] = img->plane[i];
        m.lPitch[i] = img->pitch[i];
      }
      break;
    case OSVL_PAF_RGB32_R8G8B8A8:
      m.dwPixelArrayFormat = MPAF_RGBA8888;
      m.pPlane[0] = img->plane[0];
      m.lPitch[0] = img->pitch[0];
      break;
    default:
      return MERR_UNSUPPORTED;
  }
  *b = m;
  return MOK;
}

MRESULT CPostProcess::DoPostProcess(const MBITMAP* src, MBITMAP* dst) {
  KV_CHECK(src && dst, MERR_INVALID_PARAM);
  Picture pic;
  // Declared outside the call so that whatever DescribeBitmap puts in it lives until ConvertInto
  // has finished with pic.
  Block scratch;
  MRESULT r = DescribeBitmap(src, &pic, &scratch);
  if (r != MOK) return r;
  return ConvertInto(pic, dst);
}

MRESULT CPostProcess::DoPostProcess(const OSVL_OFFSCREEN* src, MBITMAP* dst) {
  KV_CHECK(src && dst, MERR_INVALID_PARAM);
  Picture pic;
  MRESULT r = DescribeOffscreen(src, &pic);
  if (r != MOK) return r;
  return ConvertInto(pic, dst);
}
