/* Java bitmaps from bitmap records, for the JNI layer.
 *
 * A Java bitmap is made with android.graphics.Bitmap.createBitmap(width,
 * height, config) and filled with copyPixelsFromBuffer: 0x37001777 gives an
 * ARGB_8888 bitmap (bytes R, G, B, A), 0x15000454 an RGB_565 bitmap, and the
 * YUV layouts are converted to ARGB_8888 first (full-range BT.601).  A Java
 * exception raised on the way is cleared and reported as a failure.
 * Called on a thread attached to the VM; the record's planes are only read. */
#ifndef KV_PLATFORM_JAVA_BITMAP_H
#define KV_PLATFORM_JAVA_BITMAP_H

#include <jni.h>

#include "platform/mbitmap.h"

/* A Java bitmap failure beyond the common codes: a class, method or field
 * is missing, or Java threw. */
#define MERR_JAVA 0x1003

/* A new local reference to an android.graphics.Bitmap holding the picture
 * of b, or null (null env or b, bad record, out of memory, Java failure). */
jobject _GetBitmapFromMBitmap(JNIEnv* env, const MBITMAP* b);

/* Puts a new bitmap of the picture into the field "mBitmap"
 * (Landroid/graphics/Bitmap;) of the Java OutBitmap object.  0; 2 for a
 * null env or object or a bad record; 3 unsupported layout; 4 out of
 * memory; MERR_JAVA when the field is missing or Java failed. */
MRESULT ReturnBitmap(JNIEnv* env, jobject jOutBitmap, const MBITMAP& b);

#endif
