// Integral images of the smile and blink library.
//
// One kernel body serves the full and the halved 16-bit tables; they differ
// only in the value stored (column sum, or column sum >> 1, truncated to 16
// bits).  With a squared-sum table the source is walked two rows per pass,
// sharing the column accumulator, with an odd last row alone; without it,
// one row per pass four columns at a time.  The exact column sums live in
// the two spare rows behind the 16-bit table, so nothing is allocated.
#include <string.h>

#include <cmath>

#include "ossbd_containers.h"
#include "ossbd_integral.h"

namespace ossbd {

#define SQ4(i) (i) * (i), (i + 1) * (i + 1), (i + 2) * (i + 2), (i + 3) * (i + 3)
#define SQ16(i) SQ4(i), SQ4(i + 4), SQ4(i + 8), SQ4(i + 12)
#define SQ64(i) SQ16(i), SQ16(i + 16), SQ16(i + 32), SQ16(i + 48)
const MInt32 jov8x32fSqrTab[256] = {SQ64(0), SQ64(64), SQ64(128), SQ64(192)};
#undef SQ64
#undef SQ16
#undef SQ4

namespace {

template <bool kHalved>
inline MUInt16 Stored(MUInt32 columnSum) {
  return static_cast<MUInt16>(kHalved ? columnSum >> 1 : columnSum);
}

template <bool kHalved>
void Kernel(const MUInt8* src, MInt32 srcStep, MUInt16* sum16, MInt32 sum16Step, MUInt32* sq,
            MInt32 sqStep, MUInt32 width, MUInt32 height) {
  if (!src || !sum16 || sum16Step < 0 || (sum16Step & 3) != 0) return;
  if (static_cast<uint64_t>(sum16Step) < 2ull * (width + 1ull)) return;
  if (sq && (sqStep < 0 || (sqStep & 3) != 0 || static_cast<uint64_t>(sqStep) < 4ull * (width + 1ull)))
    return;
  if (height > 0 && srcStep < 0) return;
  const size_t s16 = static_cast<size_t>(sum16Step) / 2;  // entries per row
  const size_t sqs = sq ? static_cast<size_t>(sqStep) / 4 : 0;
  MUInt32* acc = reinterpret_cast<MUInt32*>(sum16 + (height + static_cast<size_t>(1)) * s16);
  memset(sum16, 0, (width + static_cast<size_t>(1)) * sizeof(MUInt16));
  memset(acc, 0, s16 * sizeof(MUInt32));

  if (sq) {
    memset(sq, 0, (width + static_cast<size_t>(1)) * sizeof(MUInt32));
    MUInt32 r = 0;
    for (; r + 1 < height; r += 2) {
      const MUInt8* a = src + static_cast<size_t>(r) * srcStep;
      const MUInt8* b = a + srcStep;
      MUInt16* sa = sum16 + (r + static_cast<size_t>(1)) * s16;
      MUInt16* sb = sa + s16;
      const MUInt32* qp = sq + static_cast<size_t>(r) * sqs;
      MUInt32* qa = sq + (r + static_cast<size_t>(1)) * sqs;
      MUInt32* qb = qa + sqs;
      sa[0] = sb[0] = 0;
      qa[0] = qb[0] = 0;
      MUInt32 rowA = 0, rowB = 0, sqA = 0, sqB = 0;
      for (MUInt32 c = 0; c < width; ++c) {
        rowA += a[c];
        sqA += static_cast<MUInt32>(jov8x32fSqrTab[a[c]]);
        rowB += b[c];
        sqB += static_cast<MUInt32>(jov8x32fSqrTab[b[c]]);
        MUInt32 col = acc[c] + rowA;
        sa[c + 1] = Stored<kHalved>(col);
        col += rowB;
        sb[c + 1] = Stored<kHalved>(col);
        acc[c] = col;
        const MUInt32 qa1 = qp[c + 1] + sqA;
        qa[c + 1] = qa1;
        qb[c + 1] = qa1 + sqB;
      }
    }
    if (r < height) {
      const MUInt8* a = src + static_cast<size_t>(r) * srcStep;
      MUInt16* sa = sum16 + (r + static_cast<size_t>(1)) * s16;
      const MUInt32* qp = sq + static_cast<size_t>(r) * sqs;
      MUInt32* qa = sq + (r + static_cast<size_t>(1)) * sqs;
      sa[0] = 0;
      qa[0] = 0;
      MUInt32 rowA = 0, sqA = 0;
      for (MUInt32 c = 0; c < width; ++c) {
        rowA += a[c];
        sqA += static_cast<MUInt32>(jov8x32fSqrTab[a[c]]);
        acc[c] += rowA;
        sa[c + 1] = Stored<kHalved>(acc[c]);
        qa[c + 1] = qp[c + 1] + sqA;
      }
    }
    return;
  }

  for (MUInt32 r = 0; r < height; ++r) {
    const MUInt8* a = src + static_cast<size_t>(r) * srcStep;
    MUInt16* sa = sum16 + (r + static_cast<size_t>(1)) * s16;
    sa[0] = 0;
    MUInt32 row = 0, c = 0;
    for (; c + 4 <= width; c += 4) {
      row += a[c];
      acc[c] += row;
      row += a[c + 1];
      acc[c + 1] += row;
      row += a[c + 2];
      acc[c + 2] += row;
      row += a[c + 3];
      acc[c + 3] += row;
      sa[c + 1] = Stored<kHalved>(acc[c]);
      sa[c + 2] = Stored<kHalved>(acc[c + 1]);
      sa[c + 3] = Stored<kHalved>(acc[c + 2]);
      sa[c + 4] = Stored<kHalved>(acc[c + 3]);
    }
    for (; c < width; ++c) {
      row += a[c];
      acc[c] += row;
      sa[c + 1] = Stored<kHalved>(acc[c]);
    }
  }
}

}  // namespace

void OSSBD_IntegralImage_8u16u_32s_C1R(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                       MInt32 sum16Step, MUInt32* sqsum32, MInt32 sqsum32Step,
                                       MUInt32 width, MUInt32 height) {
  Kernel<false>(src, srcStep, sum16, sum16Step, sqsum32, sqsum32Step, width, height);
}

void OSSBD_IntegralImage_8u16u_32s_C1R_Compress(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                                MInt32 sum16Step, MUInt32* sqsum32,
                                                MInt32 sqsum32Step, MUInt32 width, MUInt32 height) {
  Kernel<true>(src, srcStep, sum16, sum16Step, sqsum32, sqsum32Step, width, height);
}

void OSSBD_qovIntegral(const void* src, void* sum, void* sqsum) {
  ovMat srcHdr, sumHdr, sqHdr;
  MInt32 coi0 = 0, coi1 = 0, coi2 = 0;
  const ovMat* s = OSSBD_qovGetMat(src, &srcHdr, &coi0);
  const ovMat* t = OSSBD_qovGetMat(sum, &sumHdr, &coi1);
  if (!s || !t || coi0 || coi1) return;
  const ovMat* q = nullptr;
  if (sqsum) {
    q = OSSBD_qovGetMat(sqsum, &sqHdr, &coi2);
    if (!q || coi2) return;
  }
  const MUInt32 kU8C1 = 0, kS32C1 = 3;
  if (t->cols != s->cols + 1 || t->rows != s->rows + 1) return;
  if ((s->type & 31u) != kU8C1 || (t->type & 31u) != kS32C1) return;
  if (q && (q->cols != t->cols || q->rows != t->rows || (q->type & 31u) != kS32C1)) return;
  const MInt32 w = s->cols, h = s->rows;
  // Rows of a single-row matrix carry a step of 0; the sum has two rows.
  const size_t tStep = t->step ? static_cast<size_t>(t->step) : (w + static_cast<size_t>(1)) * 4;
  const size_t qStep = q ? (q->step ? static_cast<size_t>(q->step) : (w + static_cast<size_t>(1)) * 4) : 0;
  memset(t->data, 0, (w + static_cast<size_t>(1)) * 4);
  if (q) memset(q->data, 0, (w + static_cast<size_t>(1)) * 4);
  for (MInt32 r = 0; r < h; ++r) {
    const MUInt8* a = s->data + static_cast<size_t>(r) * static_cast<size_t>(s->step);
    const MUInt32* tp = reinterpret_cast<const MUInt32*>(t->data + r * tStep);
    MUInt32* tr = reinterpret_cast<MUInt32*>(t->data + (r + 1) * tStep);
    tr[0] = 0;
    MUInt32 run = 0;
    for (MInt32 c = 0; c < w; ++c) {
      run += a[c];
      tr[c + 1] = tp[c + 1] + run;
    }
    if (q) {
      const MUInt32* qp = reinterpret_cast<const MUInt32*>(q->data + r * qStep);
      MUInt32* qr = reinterpret_cast<MUInt32*>(q->data + (r + 1) * qStep);
      qr[0] = 0;
      MUInt32 srun = 0;
      for (MInt32 c = 0; c < w; ++c) {
        srun += static_cast<MUInt32>(jov8x32fSqrTab[a[c]]);
        qr[c + 1] = qp[c + 1] + srun;
      }
    }
  }
}

namespace {

// The restoring bitwise root: exact below 2^60; above, its 32-bit remainder
// wraps, and the runners rely on what it then gives (a variance that reads
// slightly negative must give a root that reads negative).
MUInt32 BitwiseSqrt64(MUInt32 low, MUInt32 high) {
  MUInt32 rem = 0, root = 0, trial = 0;
  auto group = [&](MUInt32 g) {
    rem = rem * 4u + g;
    root *= 2u;
    trial *= 2u;
    if (rem > trial) {
      rem = rem - trial - 1u;
      root += 1u;
      trial += 2u;
    }
  };
  if (high != 0)
    for (int i = 30; i >= 0; i -= 2) group((high >> i) & 3u);
  for (int i = 30; i >= 0; i -= 2) group((low >> i) & 3u);
  return root;
}

}  // namespace

// Below 2^58 the hardware's double square root, put right by at most one
// step each way (the conversion of x rounds above 2^53), is the exact floor
// and so the bitwise method's result; larger values keep the bitwise method.
MUInt32 OSSBD_ovSqrt64(MUInt32 low, MUInt32 high) {
  if (high >= (1u << 26)) return BitwiseSqrt64(low, high);
  const uint64_t x = static_cast<uint64_t>(high) << 32 | low;
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(x)));
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return static_cast<MUInt32>(r);
}

}  // namespace ossbd
