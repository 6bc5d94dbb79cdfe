/* Format conversion between bitmap records and image descriptors.
 *
 * A CPostProcess holds no state: it is made on the stack per use and any
 * number of them may run at once.  The views made by BuildOSVLOFFSCREEN and
 * BuildMBITMAP share the planes of their source (no copy).
 *
 * Bitmap layout            <->  descriptor format
 * 0x70000002 / 0x70001002  <->  0x802 (NV21: plane 1 = the V-first pairs;
 *                                 a record built U first gives 0x801)
 * 0x50000811               <->  0x601 (I420)
 * 0x37001777               <->  0x304 (4 bytes R, G, B, A)
 * 0x15000454 (5-6-5)        ->  none (3) */
#ifndef KV_PLATFORM_POSTPROCESS_H
#define KV_PLATFORM_POSTPROCESS_H

#include "platform/mbitmap.h"

class CPostProcess {
 public:
  CPostProcess() {}
  ~CPostProcess() {}

  /* Fills img with a view of b's planes; 0, 2 (null, bad size or planes)
   * or 3 (a layout without a descriptor format). */
  MRESULT BuildOSVLOFFSCREEN(const MBITMAP* b, OSVL_OFFSCREEN* img);
  /* Fills b with a view of img's planes (0x802 gives the 0x70000002 label,
   * 0x801 is refused: the bitmap layouts hold V first); 0, 2 or 3. */
  MRESULT BuildMBITMAP(const OSVL_OFFSCREEN* img, MBITMAP* b);

  /* Converts and scales src into dst's format and size; dst has planes.
   * Sources: every bitmap layout; descriptors 0x301 to 0x304, 0x601, 0x603,
   * 0x604, 0x701, 0x801, 0x802.  Scaling: bilinear below a factor of 2 on
   * an axis, area average from 2 on; a plane of the same size is copied
   * exactly.  Colour: full-range BT.601 in Q16 fixed point, rounded.
   * 0, 2, 3 or 4.  src and dst must not share planes. */
  MRESULT DoPostProcess(const MBITMAP* src, MBITMAP* dst);
  MRESULT DoPostProcess(const OSVL_OFFSCREEN* src, MBITMAP* dst);
};

#endif
