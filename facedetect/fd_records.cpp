// Face-detection records: version, orientation codes of view codes, the
// square rectangle and the conversion of the internal face result.
#include "facedetect/fd_records.h"

#include <string.h>

extern "C++" {

const MVERSION pfovFD_Version = {3, 0, 12021, 60, "Orvanex_FaceDetection_3.0.12021.60",
                                 "07/25/2013", "Copyright (c) Orvanex. All rights reserved."};

MInt32 fdOrientationOfView(MInt32 view, MInt32* makeSquare, MInt32* reportScore) {
  MInt32 sq = 1, rep = 0, code = 0;
  switch (view) {
    case 15: code = 1; rep = 1; break;
    case 31: code = 2; rep = 1; break;
    case 47: code = 3; rep = 1; break;
    case 63: code = 4; rep = 1; break;
    case 17: case 18: case 33: case 34: case 49: case 50: case 65: case 66: code = 13; break;
    case 19: case 21: case 24: code = 5; sq = 0; break;
    case 20: case 22: case 23: code = 12; sq = 0; break;
    case 35: case 37: case 40: code = 7; sq = 0; break;
    case 36: case 38: case 39: code = 6; sq = 0; break;
    case 51: case 53: case 56: code = 11; sq = 0; break;
    case 52: case 54: case 55: code = 10; sq = 0; break;
    case 67: case 69: case 72: code = 9; sq = 0; break;
    case 68: case 70: case 71: code = 8; sq = 0; break;
    default: break;
  }
  if (makeSquare) *makeSquare = sq;
  if (reportScore) *reportScore = rep;
  return code;
}

void ResizeRectangle(MRECT* out, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                     float factor) {
  if (!out) return;
  MInt32 half = (MInt32)((float)((right + 1 - left) >> 1) * factor + 0.5);
  MInt32 cx = (right + left + 1) >> 1, cy = (bottom + top + 1) >> 1;
  out->left = cx - half;
  out->top = cy - half;
  out->right = cx + half;
  out->bottom = cy + half;
}

MInt32 fpov_ovFDExpSmooth(OFD_FACERES* out, OFD_FACEINFO* fi, const OFD_ENGINE_STATE* st) {
  if (!out || !fi || !st || !out->rcFace || !out->lfaceOrient || !out->MinThresholdDiff ||
      !out->neighbor_num)
    return 2;
  const MInt32 w2 = st->lWorkWidth, h2 = st->lWorkHeight;
  MInt32 n = fi->nFace;
  if (n < 0) n = 0;
  if (n > fi->lCapacity) n = fi->lCapacity;
  for (MInt32 i = 0; i < n; ++i) {
    if (fi->pValid[i] == 1) fi->pValid[i] = 2;
    MRECT r = fi->pRect[i];
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > w2 - 1) r.right = w2 - 1;
    if (r.bottom > h2 - 1) r.bottom = h2 - 1;
    MInt32 sq, rep;
    out->lfaceOrient[i] = fdOrientationOfView(fi->pView[i], &sq, &rep);
    out->MinThresholdDiff[i] = rep ? fi->pScore[i] : 0;
    out->neighbor_num[i] = rep ? fi->pNeighbor[i] : 0;
    if (sq) ResizeRectangle(&out->rcFace[i], r.left, r.top, r.right, r.bottom, 1.0f);
    else out->rcFace[i] = r;
  }
  out->nFace = n < st->lFaceCap ? n : st->lFaceCap;
  if (out->nFace < 0) out->nFace = 0;
  return 0;
}

MUInt32 fdFaceInfoBytes(MInt32 capacity) {
  if (capacity < 1 || capacity > 0x100000) return 0;
  return (MUInt32)(sizeof(OFD_FACEINFO) + (size_t)capacity * (5 * sizeof(MInt32) + sizeof(MRECT)));
}

OFD_FACEINFO* fdFaceInfoLayout(void* block, MInt32 capacity) {
  MUInt32 bytes = fdFaceInfoBytes(capacity);
  if (!block || !bytes) return nullptr;
  memset(block, 0, bytes);
  OFD_FACEINFO* fi = (OFD_FACEINFO*)block;
  MInt32* p = (MInt32*)(fi + 1);
  fi->pValid = p;
  p += capacity;
  fi->pVerified = p;
  p += capacity;
  fi->pRect = (MRECT*)p;
  p += 4 * capacity;
  fi->pView = p;
  p += capacity;
  fi->pScore = p;
  p += capacity;
  fi->pNeighbor = p;
  fi->lCapacity = capacity;
  return fi;
}

}  // extern "C++"
