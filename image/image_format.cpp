// Format table of the image-record library.
#include "image/image_format.h"

namespace kv {

// The layout is assigned only after a code has matched, so a refused code leaves the caller's
// struct untouched.
bool GetFormatLayout(MUInt32 format, FormatLayout* layout) {
  const PlaneLayout full = {1, 1, 1};
  FormatLayout f = {};
  switch (format) {
    case 0x301: case 0x303:
    case 0x401: case 0x402: case 0x403: case 0x404:
      f = {1, {{3, 1, 1}}};
      break;
    case 0x302: case 0x304:
      f = {1, {{4, 1, 1}}};
      break;
    case 0x501: case 0x502: case 0x503: case 0x504:
    case 0x505: case 0x506: case 0x507: case 0x508:
      f = {1, {{2, 1, 1}}};
      break;
    // Chroma is halved both ways with the remainder dropped: a 7x5 picture has chroma planes of 3
    // columns by 2 rows.
    case 0x601: case 0x605:
      f = {3, {full, {1, 2, 2}, {1, 2, 2}}};
      break;
    case 0x602: case 0x606:
      f = {3, {full, {1, 1, 2}, {1, 1, 2}}};
      break;
    case 0x603: case 0x607:
      f = {3, {full, {1, 2, 1}, {1, 2, 1}}};
      break;
    case 0x604: case 0x608:
      f = {3, {full, full, full}};
      break;
    case 0x701:
      f = {1, {full}};
      break;
    case 0x801: case 0x802:
      f = {2, {full, {1, 1, 2}}};
      break;
    case 0x803:
      f = {2, {full, full}};
      break;
    default:
      return false;
  }
  *layout = f;
  return true;
}

MInt32 PlanePitch(const PlaneLayout& p, MInt32 width) {
  // The product is taken in 64 bits because width times 4 can pass the i32 range. For width 7 with
  // colDiv 2 and 1 byte per column, bytes is 3 and the pitch 4.
  int64_t bytes = (int64_t)(width / p.colDiv) * p.bytesPerCol;
  int64_t pitch = (bytes + 3) & ~(int64_t)3;
  if (bytes < 0 || pitch > 0x7FFFFFFF) return -1;
  return (MInt32)pitch;
}

}  // namespace kv
