// Preparation of the cascades for the engine's images: LUT offset words per
// weak, orientation and scale (plus the packed words at scale 1.0), and the
// sparse cascades' point offsets into the four level images.
//
// Frames: a rectangle (x, y, w, h) of a window of side Ws occupies, as
// columns x rows, o0 [x, x+w) x [y, y+h); o1 [y, y+h) x [Ws-x-w, Ws-x);
// o2 [Ws-y-h, Ws-y) x [x, x+w); o3 [Ws-x-w, Ws-x) x [Ws-y-h, Ws-y).
// Scale arithmetic: R(v) = (v s + 512) >> 10 with s = floor(1024 f), a third
// T(v) = (R(v) 1365 + 2048) >> 12, a quarter Q(v) = (v s + 512) >> 12.
#include <math.h>
#include <string.h>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_model_format.h"

namespace {

// Turns trained features into ready offsets, so that a detector can read a window without redoing
// the geometry. For the LUT cascade, scaleFeature scales the rectangles upright, frameSpan turns
// them, anchorOf picks and clamps the corner, and spanReadsInside checks the reach before the
// words are written. The sparse cascade turns pairs of points into offsets from the first of four
// level images. Both entry points return 2 for input they refuse and set nPrepared to 1 as their
// last step.
struct Box {
  MInt32 x, y, w, h;
};
inline Box unpackBox(MUInt32 r) {
  return Box{(MInt32)(r & 255), (MInt32)((r >> 8) & 255), (MInt32)((r >> 16) & 255),
             (MInt32)(r >> 24)};
}

enum Corner { TL, TR, BR };

// Anchor corner per kind group and orientation o0..o3.
Corner anchorCorner(MInt32 kind, int o) {
  // BR serves where a turn reverses the axis along which the units lie. Kind 0 splits along x,
  // which o1 and o3 reverse; kind 1 splits along y, which o2 and o3 reverse. Kinds 2, 3 and 5 to
  // 10 share k23.
  static const Corner k0[4] = {TL, BR, TL, BR};
  static const Corner k1[4] = {TL, TL, BR, BR};
  static const Corner k23[4] = {TL, TL, TL, BR};
  static const Corner k4[4] = {TL, TR, TR, BR};
  switch (kind) {
    case 0: return k0[o];
    case 1: return k1[o];
    case 4: return k4[o];
    default: return k23[o];
  }
}

// A feature at one scale, still upright. The units are stored apart from the boxes because the
// offset words carry steps of one unit, not whole sides.
struct Scaled {
  Box main;
  Box second;   // kinds 5-10
  MInt32 uw, uh;  // unit (words 1, 2) before turning
  MInt32 bw, bh;  // kind 6: B's unit
};

// s is the factor in 1/1024. At s = 1024, T(9) is (9 * 1365 + 2048) >> 12 = 3. Q adds only 512
// before its shift by 12, so it rounds up just from a remainder of 7/8: Q(8) is 2, Q(7) is 1.
struct Scaler {
  MInt32 s;
  MInt32 R(MInt32 v) const { return (v * s + 512) >> 10; }
  MInt32 T(MInt32 v) const { return (R(v) * 1365 + 2048) >> 12; }
  MInt32 Q(MInt32 v) const { return (v * s + 512) >> 12; }
};

// Rounds one unit and builds the box from whole multiples of it, placed from a scaled edge or
// corner. Scaling each rectangle alone could leave units of unequal size, or gaps between them.
Scaled scaleFeature(MInt32 kind, const ovLUTHidFeature& f, const Scaler& S) {
  Box A = unpackBox(f.rect[0]), B = unpackBox(f.rect[1]), C = unpackBox(f.rect[2]);
  Scaled r{};
  switch (kind) {
    case 0: {
      // The edge between the halves is what gets scaled; the box extends u to each side. With s =
      // 1228, A = (2, 3, 8, 4) and B.w = 4, the edge 6 goes to 7, u is 5 and the box covers
      // columns 2 to 11.
      MInt32 u = (S.R(A.w) + 1) >> 1, H = S.R(A.h);
      r.uw = u; r.uh = H;
      r.main = Box{S.R(A.x + B.w) - u, S.R(A.y), 2 * u, H};
      break;
    }
    case 1: {
      MInt32 Wd = S.R(B.w), u = (S.R(A.h) + 1) >> 1;
      r.uw = Wd; r.uh = u;
      r.main = Box{S.R(A.x), S.R(A.y + B.h) - u, Wd, 2 * u};
      break;
    }
    case 2: {
      // B is the middle third, so the box starts one unit to its left.
      MInt32 t = S.T(A.w), H = S.R(A.h);
      r.uw = t; r.uh = H;
      r.main = Box{S.R(B.x) - t, S.R(B.y), 3 * t, H};
      break;
    }
    case 3: {
      MInt32 Wd = S.R(B.w), t = S.T(A.h);
      r.uw = Wd; r.uh = t;
      r.main = Box{S.R(B.x), S.R(B.y) - t, Wd, 3 * t};
      break;
    }
    case 4: {
      MInt32 qw = (S.R(A.w) + 1) >> 1, qh = (S.R(A.h) + 1) >> 1;
      r.uw = qw; r.uh = qh;
      // C gives the centre point where the four quarters meet.
      r.main = Box{S.R(C.x) - qw, S.R(C.y) - qh, 2 * qw, 2 * qh};
      break;
    }
    case 5: {
      MInt32 uw = (S.R(2 * A.w) + 1) >> 1, uh = (S.R(2 * A.h) + 1) >> 1;
      r.uw = uw; r.uh = uh;
      Box a{0, 0, uw, uh}, b{0, 0, uw, uh};
      // Rectangles that share a coordinate must still share it after scaling, so B takes it from
      // A.
      if (A.x == B.x || A.y == B.y) {
        a.x = S.R(A.x); a.y = S.R(A.y);
        if (A.x == B.x) { b.x = a.x; b.y = S.R(B.y); }
        else { b.x = S.R(B.x); b.y = a.y; }
      } else if (B.y - A.y == (A.h >> 1)) {
        // Boxes offset by half a height do not meet at a corner, so each is scaled on its own.
        a.x = S.R(A.x); a.y = S.R(A.y); b.x = S.R(B.x); b.y = S.R(B.y);
      } else if (A.x < B.x) {
        // B is placed first and A is set back from it by one unit each way, so the corners touch
        // whatever the rounding.
        b.x = S.R(B.x); b.y = S.R(B.y); a.x = b.x - uw; a.y = b.y - uh;
      } else {
        // A lies upper right and B lower left of one common corner. With s = 1228, A = (6, 2, 4,
        // 4) and B = (2, 6, 4, 4), the corner goes to (7, 7) and the unit is 5, giving boxes at
        // (7, 2) and (2, 7).
        MInt32 px = S.R(B.x + A.w), py = S.R(B.y);
        a.x = px; a.y = py - uh; b.x = px - uw; b.y = py;
      }
      r.main = a; r.second = b;
      break;
    }
    case 6: {
      MInt32 aw = S.R(A.w), ah = S.R(A.h), bw = S.R(B.w), bh = S.R(B.h);
      r.uw = aw; r.uh = ah; r.bw = bw; r.bh = bh;
      Box a{0, 0, aw, ah}, b{0, 0, bw, bh};
      // The two boxes differ in size, so each is set off from the common corner by its own unit.
      if (A.x < B.x) {
        b.x = S.R(B.x); b.y = S.R(B.y); a.x = b.x - aw; a.y = b.y - ah;
      } else {
        a.x = S.R(A.x); a.y = S.R(B.y) - ah; b.x = S.R(A.x) - bw; b.y = S.R(B.y);
      }
      r.main = a; r.second = b;
      break;
    }
    case 7: {
      MInt32 t = S.T(A.w), H = S.R(A.h);
      r.uw = t; r.uh = H;
      r.main = Box{S.R(A.x), S.R(A.y), 3 * t, H};
      r.second = Box{S.R(B.x), S.R(B.y), t, H};
      break;
    }
    case 8: {
      MInt32 Wd = S.R(A.w), t = S.T(A.h);
      r.uw = Wd; r.uh = t;
      r.main = Box{S.R(A.x), S.R(A.y), Wd, 3 * t};
      r.second = Box{S.R(B.x), S.R(B.y), Wd, t};
      break;
    }
    case 9: {
      MInt32 q = S.Q(A.w), H = S.R(A.h);
      r.uw = q; r.uh = H;
      // The main box is the three quarters that B leaves free, so it starts one quarter later when
      // B sits at the left end.
      r.main = Box{B.x == A.x ? S.R(A.x) + q : S.R(A.x), S.R(A.y), 3 * q, H};
      r.second = Box{S.R(B.x), S.R(B.y), q, H};
      break;
    }
    default: {  // 10
      MInt32 Wd = S.R(A.w), q = S.Q(A.h);
      r.uw = Wd; r.uh = q;
      // Unlike kind 9, the main box spans all four quarters and B lies over one of them.
      r.main = Box{S.R(A.x), S.R(A.y), Wd, 4 * q};
      r.second = Box{S.R(B.x), S.R(B.y), Wd, q};
      break;
    }
  }
  return r;
}

struct Span {
  MInt32 c0, c1, r0, r1;  // column range [c0, c1), row range [r0, r1)
};

// o1 and o2 swap width and height. The box (2, 3, 8, 4) in a window of 24 covers columns 3 to 6
// and rows 14 to 21 in o1.
Span frameSpan(const Box& b, int o, MInt32 Ws) {
  switch (o) {
    case 0: return Span{b.x, b.x + b.w, b.y, b.y + b.h};
    case 1: return Span{b.y, b.y + b.h, Ws - b.x - b.w, Ws - b.x};
    case 2: return Span{Ws - b.y - b.h, Ws - b.y, b.x, b.x + b.w};
    default: return Span{Ws - b.x - b.w, Ws - b.x, Ws - b.y - b.h, Ws - b.y};
  }
}

// Anchor (column, row) of a rectangle; o1 and o2 clamp a first coordinate
// below 0 to 0 and an end coordinate below the extent to the extent.
void anchorOf(const Box& b, int o, MInt32 Ws, Corner corner, MInt32* col, MInt32* row) {
  Span sp = frameSpan(b, o, Ws);
  MInt32 extC = sp.c1 - sp.c0, extR = sp.r1 - sp.r0;
  MInt32 c = corner == TL ? sp.c0 : sp.c1;
  MInt32 r = corner == BR ? sp.r1 : sp.r0;
  // The clamp moves the whole rectangle and keeps its size. Columns [-1, 4) become [0, 5) from
  // either side: a left anchor goes from -1 to 0, a right anchor from 4 to 5.
  if (o == 1 || o == 2) {
    if (corner == TL) {
      if (c < 0) c = 0;
    } else if (c < extC) {
      c = extC;
    }
    if (corner == BR) {
      if (r < extR) r = extR;
    } else if (r < 0) {
      r = 0;
    }
  }
  *col = c;
  *row = r;
}

// Every integral entry a prepared rectangle reads, after any clamp, must lie
// within one entry of the window's integral [0, Ws] in both directions.
bool spanReadsInside(MInt32 col, MInt32 row, MInt32 extC, MInt32 extR, Corner corner,
                     MInt32 Ws) {
  // Rebuilds the range from the clamped anchor, since that is what will be read. The end entry
  // counts as read too, hence the limit on c1 and r1 themselves.
  MInt32 c0 = corner == TL ? col : col - extC, c1 = c0 + extC;
  MInt32 r0 = corner == BR ? row - extR : row, r1 = r0 + extR;
  return c0 >= -1 && r0 >= -1 && c1 <= Ws + 1 && r1 <= Ws + 1 && extC >= 0 && extR >= 0;
}

}  // namespace

extern "C++" {

MInt32 fpov_ovInitialCascade(ovLUTHidCascade* c, const ovImage* sum32, const ovImage* sqSum,
                             const ovImage* sum16) {
  if (!c || !sum32 || !sqSum || !sum16 || !c->pStages) return 2;
  ovMat m1, m2, m3;
  if (!fpov_ovGetMat(sum32, &m1, nullptr) || OV_MAT_TYPE(m1.type) != OV_KIND_S32) return 2;
  if (!fpov_ovGetMat(sqSum, &m2, nullptr)) return 2;
  MInt32 t2 = OV_MAT_TYPE(m2.type);
  if (t2 != OV_KIND_S32 && t2 != OV_KIND_S64) return 2;
  if (!fpov_ovGetMat(sum16, &m3, nullptr) || OV_MAT_TYPE(m3.type) != OV_KIND_S16) return 2;
  if (m1.step != 4 * m1.cols) return 2;  // offsets are in entries of one stride
  c->matSum = m1;
  c->matSqSum = m2;
  c->matSum16 = m3;
  // Cleared before the tables are touched, so a refusal half way leaves the cascade marked as not
  // ready.
  c->nPrepared = 0;
  c->nScaleSet = -1;
  const MInt32 stride = m1.cols;
  const MInt32 W = c->nWinWidth;
  double f = 1.0;
  for (MInt32 i = 0; i < c->nScales - 1; ++i) f *= 1.2;
  MInt32 k = 0;
  // Runs from the largest factor down: three scales give 1.44, 1.2 and 1.0, and a window of 24
  // then has sides 35, 29 and 24. The products may end slightly off 1.0, so the test is against
  // 0.99.
  for (; k < c->nScales && f > 0.99; ++k, f *= 1.0 / 1.2) {
    Scaler S{(MInt32)floor(1024.0 * f)};
    const MInt32 Ws = (MInt32)floor(W * f + 0.5);
    c->nWinSide[k] = Ws;
    const bool last = k == c->nScales - 1;
    for (MInt32 s = 0; s < c->nMaxStages; ++s) {
      const ovLUTHidStage& st = c->pStages[s];
      MInt32 weak = 0;
      MInt32* words[4];
      for (int o = 0; o < 4; ++o) words[o] = st.ppOffsets[o][k];
      for (MInt32 kind = 0; kind < OV_FEATURE_KINDS; ++kind) {
        // weak runs on across the kinds, so pFeatures must be stored grouped by kind in ascending
        // order.
        for (MInt32 j = 0; j < st.nKind[kind]; ++j, ++weak) {
          Scaled sc = scaleFeature(kind, st.pFeatures[weak], S);
          const bool two = kind >= 5;
          for (int o = 0; o < 4; ++o) {
            Corner corner = anchorCorner(kind, o);
            const bool swap = o == 1 || o == 2;
            MInt32 col, row, col2 = 0, row2 = 0;
            anchorOf(sc.main, o, Ws, corner, &col, &row);
            Span sp = frameSpan(sc.main, o, Ws);
            if (!spanReadsInside(col, row, sp.c1 - sp.c0, sp.r1 - sp.r0, corner, Ws)) return 2;
            if (two) {
              anchorOf(sc.second, o, Ws, corner, &col2, &row2);
              Span sp2 = frameSpan(sc.second, o, Ws);
              if (!spanReadsInside(col2, row2, sp2.c1 - sp2.c0, sp2.r1 - sp2.r0, corner, Ws))
                return 2;
            }
            MInt32 unitC = swap ? sc.uh : sc.uw, unitR = swap ? sc.uw : sc.uh;
            MInt32* w = words[o];
            // Offsets count integral entries from the window's origin: row 14, column 3 at stride
            // 101 gives 1417. Kinds 0 to 4 fill three words, kind 6 fills six and the others four;
            // the advance by fdLutWordsPerWeak must agree.
            w[0] = row * stride + col;
            w[1] = unitC;
            w[2] = unitR * stride;
            if (two) w[3] = row2 * stride + col2;
            if (kind == 6) {
              w[4] = swap ? sc.bh : sc.bw;
              w[5] = (swap ? sc.bw : sc.bh) * stride;
            }
            if (last) {
              // Six fields of 5 bits, each holding 0 to 31: both columns, both rows, then the
              // unit's columns and rows. They carry no stride, unlike the words above.
              MUInt32 pk = ((MUInt32)col & 31) | (((MUInt32)(two ? col2 : 0) & 31) << 5) |
                           (((MUInt32)row & 31) << 10) | (((MUInt32)(two ? row2 : 0) & 31) << 15) |
                           (((MUInt32)unitC & 31) << 20) | (((MUInt32)unitR & 31) << 25);
              st.ppShortOffsets[o][0][weak] = pk;
            }
            words[o] = w + fdLutWordsPerWeak(kind);
          }
        }
      }
    }
  }
  if (k != c->nScales) return 2;
  c->nPrepared = 1;
  return 0;
}

// Every refusal comes before the first write, so a failed call leaves an earlier preparation as it
// was.
MInt32 ovInitialSparseCascade_32shift(ovLUTHidSparseCascade* c, const ovImage* sum32,
                                      const ovImage* sqSum, const ovImage* sum16,
                                      ovImage* const levels[4]) {
  if (!c || !levels || !c->pStages) return 2;
  for (int k = 0; k < 4; ++k) {
    const ovImage* l = levels[k];
    if (!l || !l->imageData || l->depth != OV_DEPTH_8U || l->nChannels != 1) return 2;
    if (l->width < c->nWinWidth || l->height < c->nWinHeight) return 2;
    if (l->widthStep != levels[0]->widthStep || l->height != levels[0]->height) return 2;
  }
  // The four levels must lie end to end with equal step and height. One offset from level 0's data
  // then reaches any of them, level k starting at k * L.
  const int64_t L = (int64_t)levels[0]->widthStep * levels[0]->height;
  for (int k = 1; k < 4; ++k)
    if (levels[k]->imageData != levels[0]->imageData + k * L) return 2;
  if (3 * L + (int64_t)levels[0]->widthStep * OV_WINDOW > 0x7FFFFFFF) return 2;
  ovMat m;
  memset(&c->matSum, 0, sizeof c->matSum);
  memset(&c->matSqSum, 0, sizeof c->matSqSum);
  memset(&c->matSum16, 0, sizeof c->matSum16);
  // The integral images are optional here; one that is missing leaves its matrix zeroed.
  if (sum32 && fpov_ovGetMat(sum32, &m, nullptr)) c->matSum = m;
  if (sqSum && fpov_ovGetMat(sqSum, &m, nullptr)) c->matSqSum = m;
  if (sum16 && fpov_ovGetMat(sum16, &m, nullptr)) c->matSum16 = m;
  // Only the pointers are kept, so the level images must live as long as the cascade uses them.
  for (int k = 0; k < 4; ++k) c->pLevel[k] = levels[k];
  const MInt32 W = c->nWinWidth;
  for (MInt32 s = 0; s < c->nMaxStages; ++s) {
    const ovLUTHidSparseStage& st = c->pStages[s];
    int64_t P = 0;
    // A weak of group k owns k + 1 pairs, so counts of 4, 2, 0 and 1 make 4 + 4 + 0 + 4 = 12
    // pairs.
    for (int k = 0; k < 4; ++k) P += (int64_t)(k + 1) * st.nPair[k];
    for (int64_t i = 0; i < P; ++i) {
      MUInt32 word = (MUInt32)ovReadI32(st.pPairs + 4 * i);
      for (int half = 0; half < 2; ++half) {
        MUInt32 code = half ? word >> 16 : word & 0xFFFF;
        // Code 1125 is x = 5, y = 3, level 1. The level picks one of the four images and must be 0
        // to 3.
        MInt32 x = code & 31, y = (code >> 5) & 31, lv = (code >> 10) & 63;
        MInt32 sz = 1 << lv;
        const MInt32 step = levels[lv]->widthStep;
        // The point stands for a block of side sz, so turned coordinates subtract sz to name its
        // top left corner again. For code 1125 and W = 24, o1 gives column 3 and row 24 - 5 - 2 =
        // 17; with a step of 100 and L = 10000 the offset is 11703.
        const MInt32 cols[4] = {x, y, W - y - sz, W - x - sz};
        const MInt32 rows[4] = {y, W - x - sz, x, W - y - sz};
        for (int o = 0; o < 4; ++o)
          st.pOffsets[o][2 * i + half] = (MUInt32)(lv * L + (int64_t)rows[o] * step + cols[o]);
      }
    }
  }
  c->nPrepared = 1;
  return 0;
}

}  // extern "C++"
