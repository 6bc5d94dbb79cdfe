// Native half of PlatformBitmapCheck: makes bitmap records with fixed
// patterns, hands them to the Java bitmap functions, and rebuilds the
// expected 0xAARRGGBB pixels with plain formulas.
#include <jni.h>

#include <cstring>
#include <vector>

#include "platform/java/java_bitmap.h"
#include "platform/postprocess.h"

namespace {

// A record of the layout with its own planes; pitchPad widens the rows of
// the one-plane layouts.
struct Picture {
  MBITMAP b;
  // Non-empty only when the rows were widened; b.pPlane[0] then points into it, and the destructor
  // takes that as the sign that the layer's own planes are already gone.
  std::vector<MUInt8> padded;
  Picture(MUInt32 format, int w, int h, int pitchPad) {
    std::memset(&b, 0, sizeof(b));
    b.dwPixelArrayFormat = format;
    b.lWidth = w;
    b.lHeight = h;
    if (MdBitmapAlloc(&b) != MOK) return;
    const int bpp = format == MPAF_RGBA8888 ? 4 : 2;
    if (format == MPAF_RGBA8888 || format == MPAF_RGB565) {
      // x counts bytes here, not pixels, so the channels of one pixel differ: RGBA pixel (0, 0)
      // starts as 5, 42, 79, 116, and the alpha is then overwritten with 200.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * bpp; ++x) b.pPlane[0][(size_t)y * b.lPitch[0] + x] = (MUInt8)(x * 37 + y * 11 + 5);
      if (format == MPAF_RGBA8888)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) b.pPlane[0][(size_t)y * b.lPitch[0] + 4 * x + 3] = (MUInt8)(200 + x);
      // The filler 0xEE lies past the w * bpp bytes of each row, so a reader that ignores lPitch
      // picks it up. The rows must be copied out before MBitmapFree releases them. The YUV layouts
      // ignore pitchPad.
      if (pitchPad > 0) {
        const int pitch = w * bpp + pitchPad;
        padded.assign((size_t)pitch * h, 0xEE);
        for (int y = 0; y < h; ++y)
          std::memcpy(&padded[(size_t)y * pitch], b.pPlane[0] + (size_t)y * b.lPitch[0], (size_t)w * bpp);
        MBitmapFree(&b);
        b.pPlane[0] = padded.data();
        b.lPitch[0] = pitch;
      }
    } else {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.pPlane[0][(size_t)y * b.lPitch[0] + x] = (MUInt8)(x * 13 + y * 3);
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          // In the paired layouts planes 1 and 2 interleave, so each advances by two bytes. Plane
          // 1 changes only along x and plane 2 only along y, which makes swapped chroma visible.
          const int step = format == MPAF_YUV420_P ? 1 : 2;
          b.pPlane[1][(size_t)y * b.lPitch[1] + (size_t)x * step] = (MUInt8)(90 + x * 9);
          b.pPlane[2][(size_t)y * b.lPitch[2] + (size_t)x * step] = (MUInt8)(170 - y * 7);
        }
    }
  }
  ~Picture() {
    if (padded.empty()) MBitmapFree(&b);
  }
};

bool kv_is_known(jint f) {
  const MUInt32 u = (MUInt32)f;
  return u == MPAF_RGBA8888 || u == MPAF_RGB565 || u == MPAF_YUV420_VU_SP || u == MPAF_YUV420_P;
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_PlatformBitmapCheck_nativeGetBitmap(JNIEnv* env, jclass, jint format, jint w,
                                                                    jint h, jint pitchPad) {
  // No planes exist for such sizes, so the record goes in with null pointers and only its format
  // and size set.
  if (w < 1 || h < 1) {
    MBITMAP empty;
    std::memset(&empty, 0, sizeof(empty));
    empty.dwPixelArrayFormat = (MUInt32)format;
    empty.lWidth = w;
    empty.lHeight = h;
    return _GetBitmapFromMBitmap(env, &empty);
  }
  if (!kv_is_known(format)) {
    Picture p(MPAF_RGBA8888, w, h, 0);
    // The planes are real RGBA ones, which leaves the format value as the only thing wrong with
    // the record.
    p.b.dwPixelArrayFormat = (MUInt32)format;
    jobject r = _GetBitmapFromMBitmap(env, &p.b);
    // Put back before p is destroyed, so that MBitmapFree sees the format the planes were
    // allocated with.
    p.b.dwPixelArrayFormat = MPAF_RGBA8888;
    return r;
  }
  Picture p((MUInt32)format, w, h, pitchPad);
  return _GetBitmapFromMBitmap(env, &p.b);
}

JNIEXPORT jintArray JNICALL Java_PlatformBitmapCheck_nativeExpected(JNIEnv* env, jclass, jint format, jint w,
                                                                     jint h) {
  // No padding is needed: the pattern depends on x and y alone, so one expectation serves any
  // pitchPad.
  Picture p((MUInt32)format, w, h, 0);
  std::vector<jint> px((size_t)w * h);
  if (format == MPAF_RGB565) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const MUInt8* s = p.b.pPlane[0] + (size_t)y * p.b.lPitch[0] + 2 * x;
        const unsigned v = s[0] | (s[1] << 8);
        // The top bits are repeated below to fill 8 bits, so 31 becomes 255. Pixel (0, 0) has
        // bytes 5, 42: v = 0x2A05, r = 5, g = 16, b = 5, giving 0xFF294129.
        const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        px[(size_t)y * w + x] = (jint)(0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) |
                                       ((b << 3) | (b >> 2)));
      }
  } else {
    // YUV pictures arrive converted to RGBA by the layer's own conversion,
    // which has its own tests; RGBA pictures as they are.
    MBITMAP rgba = p.b;
    // Declared outside the if because rgba.pPlane[0] points into it until the last loop ends.
    std::vector<MUInt8> conv;
    if (format != MPAF_RGBA8888) {
      conv.resize((size_t)w * h * 4);
      std::memset(&rgba, 0, sizeof(rgba));
      rgba.dwPixelArrayFormat = MPAF_RGBA8888;
      rgba.lWidth = w;
      rgba.lHeight = h;
      rgba.lPitch[0] = 4 * w;
      rgba.pPlane[0] = conv.data();
      CPostProcess pp;
      pp.DoPostProcess(&p.b, &rgba);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const MUInt8* s = rgba.pPlane[0] + (size_t)y * rgba.lPitch[0] + 4 * x;
        // Memory order R, G, B, A becomes 0xAARRGGBB: bytes 5, 42, 79, 200 give 0xC8052A4F.
        px[(size_t)y * w + x] = (jint)(((unsigned)s[3] << 24) | ((unsigned)s[0] << 16) | ((unsigned)s[1] << 8) | s[2]);
      }
  }
  jintArray out = env->NewIntArray(w * h);
  // On null an OutOfMemoryError is already pending, and Java sees it once this returns.
  if (out) env->SetIntArrayRegion(out, 0, w * h, px.data());
  return out;
}

JNIEXPORT jint JNICALL Java_PlatformBitmapCheck_nativeReturnBitmap(JNIEnv* env, jclass, jobject out, jint format,
                                                                    jint w, jint h) {
  if (!kv_is_known(format)) {
    Picture p(MPAF_RGBA8888, w, h, 0);
    // A relabelled copy sharing p's planes; p.b keeps its true format for the destructor.
    MBITMAP b = p.b;
    b.dwPixelArrayFormat = (MUInt32)format;
    return ReturnBitmap(env, out, b);
  }
  Picture p((MUInt32)format, w, h, 0);
  return ReturnBitmap(env, out, p.b);
}

}  // extern "C"
