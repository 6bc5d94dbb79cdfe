// Java bitmaps from bitmap records (see java_bitmap.h).
#include "platform/java/java_bitmap.h"

#include <cstring>

#include "platform/pixel_planes.h"
#include "platform/postprocess.h"

namespace {

using kv_px::Block;

// FindClass takes these slash-separated names bare, with $ before a nested class; field and method
// signatures wrap them in L and a semicolon.
const char kBitmapClass[] = "android/graphics/Bitmap";
const char kConfigClass[] = "android/graphics/Bitmap$Config";

bool Failed(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// A JNI result that is missing or came with an exception (which is cleared
// either way, so that no call is made with one pending).
bool Bad(JNIEnv* env, const void* result) {
  // Called before the result is looked at, so that a null result does not leave its exception
  // pending.
  const bool thrown = Failed(env);
  return thrown || !result;
}

// The picture as tightly packed rows of 2 or 4 bytes a pixel (the layout
// copyPixelsFromBuffer reads), in `scratch` unless b already is one.
MRESULT PackedPixels(const MBITMAP* b, Block* scratch, const MUInt8** pixels, MUInt32* bytes,
                     const char** config) {
  KV_CHECK(b && b->lWidth > 0 && b->lHeight > 0 && b->lWidth <= MBITMAP_MAX_SIDE &&
               b->lHeight <= MBITMAP_MAX_SIDE && (MInt64)b->lWidth * b->lHeight <= MBITMAP_MAX_PIXELS,
           MERR_INVALID_PARAM);
  const bool is565 = b->dwPixelArrayFormat == MPAF_RGB565;
  const MInt32 bpp = is565 ? 2 : 4;
  // An RGB_565 picture 3 pixels wide has rows of 6 bytes. With a pitch of 8 they are repacked to
  // start at 0, 6 and 12, since the Java side expects no padding.
  const MInt32 row = bpp * b->lWidth;
  *bytes = (MUInt32)row * (MUInt32)b->lHeight;
  *config = is565 ? "RGB_565" : "ARGB_8888";
  if (is565 || b->dwPixelArrayFormat == MPAF_RGBA8888) {
    KV_CHECK(b->pPlane[0] && b->lPitch[0] >= row, MERR_INVALID_PARAM);
    // Without padding the caller's plane is used directly, so *pixels is valid only as long as
    // both b and scratch are.
    if (b->lPitch[0] == row) {
      *pixels = b->pPlane[0];
      return MOK;
    }
    MUInt8* p = scratch->alloc(*bytes);
    KV_CHECK(p, MERR_NO_MEMORY);
    for (MInt32 y = 0; y < b->lHeight; ++y)
      std::memcpy(p + (size_t)y * row, b->pPlane[0] + (size_t)y * b->lPitch[0], (size_t)row);
    *pixels = p;
    return MOK;
  }
  KV_CHECK(kv_px::IsBitmapFormat(b->dwPixelArrayFormat), MERR_UNSUPPORTED);
  MUInt8* p = scratch->alloc(*bytes);
  KV_CHECK(p, MERR_NO_MEMORY);
  MBITMAP rgba;
  // Leaves the planes and pitches that RGBA does not use at zero.
  std::memset(&rgba, 0, sizeof(rgba));
  rgba.dwPixelArrayFormat = MPAF_RGBA8888;
  rgba.lWidth = b->lWidth;
  rgba.lHeight = b->lHeight;
  rgba.lPitch[0] = row;
  rgba.pPlane[0] = p;
  CPostProcess pp;
  MRESULT r = pp.DoPostProcess(b, &rgba);
  if (r != MOK) return r;
  *pixels = p;
  return MOK;
}

MRESULT MakeBitmap(JNIEnv* env, const MBITMAP* b, jobject* out) {
  *out = nullptr;
  KV_CHECK(env && b, MERR_INVALID_PARAM);
  // Must outlive the copyPixelsFromBuffer call, as pixels may point into it.
  Block scratch;
  const MUInt8* pixels = nullptr;
  MUInt32 bytes = 0;
  const char* configName = nullptr;
  MRESULT r = PackedPixels(b, &scratch, &pixels, &bytes, &configName);
  if (r != MOK) return r;
  // Room for the local references below, released with the frame.
  if (env->PushLocalFrame(8) != 0) {
    // A failed PushLocalFrame leaves an OutOfMemoryError pending, and no frame to pop.
    Failed(env);
    return MERR_NO_MEMORY;
  }
  jobject result = nullptr;
  // Each break below reports this code; only the end of the sequence replaces it with MOK. All
  // ways out of the loop reach PopLocalFrame, which frees the classes, config and buffer and turns
  // result into a reference valid in the caller's frame, or null.
  r = MERR_JAVA;
  do {
    jclass bitmapClass = env->FindClass(kBitmapClass);
    if (Bad(env, bitmapClass)) break;
    jclass configClass = env->FindClass(kConfigClass);
    if (Bad(env, configClass)) break;
    jfieldID configField = env->GetStaticFieldID(configClass, configName, "Landroid/graphics/Bitmap$Config;");
    if (Bad(env, configField)) break;
    jobject config = env->GetStaticObjectField(configClass, configField);
    if (Bad(env, config)) break;
    jmethodID create = env->GetStaticMethodID(bitmapClass, "createBitmap",
                                              "(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;");
    if (Bad(env, create)) break;
    jmethodID copy = env->GetMethodID(bitmapClass, "copyPixelsFromBuffer", "(Ljava/nio/Buffer;)V");
    if (Bad(env, copy)) break;
    jobject bitmap = env->CallStaticObjectMethod(bitmapClass, create, (jint)b->lWidth, (jint)b->lHeight, config);
    if (Bad(env, bitmap)) break;
    // The buffer only views our bytes during the call; Java copies them.
    jobject buffer = env->NewDirectByteBuffer(const_cast<MUInt8*>(pixels), (jlong)bytes);
    if (Bad(env, buffer)) break;
    env->CallVoidMethod(bitmap, copy, buffer);
    // The method returns void, so a pending exception is the only sign of failure.
    if (Failed(env)) break;
    result = bitmap;
    r = MOK;
  } while (false);
  *out = env->PopLocalFrame(result);
  return r;
}

}  // namespace

// The result code is dropped; MakeBitmap sets bitmap to null on failure, which is all the caller
// learns.
jobject _GetBitmapFromMBitmap(JNIEnv* env, const MBITMAP* b) {
  jobject bitmap = nullptr;
  MakeBitmap(env, b, &bitmap);
  return bitmap;
}

MRESULT ReturnBitmap(JNIEnv* env, jobject jOutBitmap, const MBITMAP& b) {
  KV_CHECK(env && jOutBitmap, MERR_INVALID_PARAM);
  jclass outClass = env->GetObjectClass(jOutBitmap);
  KV_CHECK(outClass, MERR_JAVA);
  jfieldID field = env->GetFieldID(outClass, "mBitmap", "Landroid/graphics/Bitmap;");
  // The field ID is not a reference and stays usable, because jOutBitmap keeps its class loaded.
  env->DeleteLocalRef(outClass);
  // Looked up before MakeBitmap, so a missing field costs no pixel conversion.
  if (Bad(env, field)) return MERR_JAVA;
  jobject bitmap = nullptr;
  MRESULT r = MakeBitmap(env, &b, &bitmap);
  // On failure the field keeps the bitmap it had.
  if (r != MOK) return r;
  env->SetObjectField(jOutBitmap, field, bitmap);
  // The Java object now holds the bitmap, so the local reference is released at once rather than
  // piling up in a native caller that loops.
  env->DeleteLocalRef(bitmap);
  return Failed(env) ? MERR_JAVA : MOK;
}
