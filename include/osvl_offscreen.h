/* The planar image descriptor, the rectangle and the point that every engine
 * passes around.  The pixel-format table and the operations on these records
 * live in okelvory_image.h. */
#ifndef KV_OSVL_OFFSCREEN_H
#define KV_OSVL_OFFSCREEN_H

#include "mtypes.h"

/* Rectangle: left, top, right, bottom.  Whether right and bottom are
 * exclusive is fixed by each use; the image-record library treats them as
 * exclusive, scale-and-crop and the region boxes as inclusive. */
typedef struct __tag_rect {
  MInt32 left;
  MInt32 top;
  MInt32 right;
  MInt32 bottom;
} MRECT;

typedef struct _tag_OKELVORY_POINT {
  MInt32 x;
  MInt32 y;
} OKELVORY_POINT;

/* Planar image: format code (family = code >> 8, variant = code & 0xFF),
 * size, up to four planes and their pitches in bytes.  Plane 3 is unused by
 * every format code and never touched by the library. */
typedef struct __tag_OSVL_OFFSCREEN {
  MUInt32 format;
  MInt32 width;
  MInt32 height;
  MUInt8* plane[4];
  MInt32 pitch[4];
} OSVL_OFFSCREEN;

/* Pixel-format codes accepted by the image-record library. */
enum {
  OSVL_PAF_RGB24_B8G8R8 = 0x301,
  OSVL_PAF_RGB32_B8G8R8A8 = 0x302,
  OSVL_PAF_RGB24_R8G8B8 = 0x303,
  OSVL_PAF_RGB32_R8G8B8A8 = 0x304,
  OSVL_PAF_YUYV = 0x501,
  OSVL_PAF_I420 = 0x601,
  OSVL_PAF_I422V = 0x602,
  OSVL_PAF_I422H = 0x603,
  OSVL_PAF_I444 = 0x604,
  OSVL_PAF_GRAY = 0x701,
  OSVL_PAF_NV12 = 0x801,
  OSVL_PAF_NV21 = 0x802,
  OSVL_PAF_LPI422H = 0x803
};

#endif
