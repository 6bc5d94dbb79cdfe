// Grouping of detections and the overlap test of the smile and blink
// library.
//
// The groups are the classes of the library's sequence partition under one
// of two similarity predicates.  Class sums are kept in 64 bits, so the
// rounded means are exact for any coordinates (the 32-bit sums of the
// original rule give the same values wherever they do not wrap).
#include <stddef.h>
#include <stdint.h>

#include "ossbd_grouping.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace ossbd {

namespace {

// Copies the word out byte by byte, so p needs no alignment; i counts 32-bit words from p, not
// bytes.
inline MInt32 WordAt(const void* p, int i) {
  MInt32 v;
  MMemCpy(&v, static_cast<const MUInt8*>(p) + 4 * i, sizeof(v));
  return v;
}

// The low word comes first. Both halves go through unsigned types, so a low word with its top bit
// set cannot sign-extend into the high half.
inline MInt64 ConfidenceAt(const void* p, int firstWord) {
  const MUInt32 lo = static_cast<MUInt32>(WordAt(p, firstWord));
  const MUInt32 hi = static_cast<MUInt32>(WordAt(p, firstWord + 1));
  return static_cast<MInt64>((static_cast<uint64_t>(hi) << 32) | lo);
}

// The tolerances come from widths alone and the height is not compared. With aw = 50, delta is 10
// (10.5 truncated), so x and y may each differ by up to 10; bw may reach 60, and must be at least
// 42, since 41 allows only 49. Because delta is taken from a, swapping the arguments can change
// the answer.
MInt32 Similar(const void* a, const void* b, int first) {
  const MInt32 ax = WordAt(a, first), ay = WordAt(a, first + 1), aw = WordAt(a, first + 2);
  const MInt32 bx = WordAt(b, first), by = WordAt(b, first + 1), bw = WordAt(b, first + 2);
  const int64_t delta = static_cast<int64_t>(aw * 0.2 + 0.5);
  // delta is 64 bits wide, which widens these sums, so coordinates near the 32-bit limits do not
  // wrap.
  if (bx > ax + delta || bx < ax - delta || by > ay + delta || by < ay - delta) return 0;
  if (bw > static_cast<int64_t>(aw * 1.2 + 0.5)) return 0;
  return aw <= static_cast<int64_t>(bw * 1.2 + 0.5) ? 1 : 0;
}

// Running totals of one class. best starts at zero, so only a positive confidence ever replaces
// it.
struct Accumulator {
  int64_t x, y, w, h;
  MInt32 count;
  MInt64 best;
};

// Adding half the divisor before dividing rounds a half up: sum 7 over count 2 gives 16 / 4 = 4.
// count must be at least 1, which the callers check first.
inline MInt32 RoundedMean(int64_t sum, MInt32 count) {
  return static_cast<MInt32>((2 * sum + count) / (2 * static_cast<int64_t>(count)));
}

// Partitions seq and sums its rectangles (words first..first+3) per class.
// Returns the class count, or -1 when memory runs out; *acc is freed by the
// caller with OSSBD_qovFree.
MInt32 Accumulate(qovSeq* seq, OSSBD_qovCmpFunc cmp, int first, int confWord, Accumulator** acc,
                  MHandle hMemMgr) {
  qovSeq* labels = nullptr;
  const MInt32 classes = OSSBD_qovPartitionSeq(seq, nullptr, &labels, cmp, nullptr, 0, hMemMgr);
  if (!labels) return -1;
  // The extra entry keeps the request above zero bytes when there are no classes, so a null block
  // below means failure and not an empty input.
  MUInt32 bytes;
  if (!kv_mul_u32(static_cast<int64_t>(classes) + 1, sizeof(Accumulator), &bytes)) return -1;
  *acc = static_cast<Accumulator*>(OSSBD_qovAlloc(bytes, hMemMgr));
  if (!*acc) return -1;
  MMemSet(*acc, 0, bytes);
  qovSeqReader er, lr;
  OSSBD_qovStartReadSeq(seq, &er);
  OSSBD_qovStartReadSeq(labels, &lr);
  // labels runs parallel to seq: its i-th element holds the class index of the i-th rectangle.
  for (MInt32 i = 0; i < seq->nTotal && i < labels->nTotal; ++i) {
    const MInt32 label = WordAt(lr.pPtr, 0);
    if (label >= 0 && label < classes) {
      Accumulator& a = (*acc)[label];
      a.x += WordAt(er.pPtr, first);
      a.y += WordAt(er.pPtr, first + 1);
      a.w += WordAt(er.pPtr, first + 2);
      a.h += WordAt(er.pPtr, first + 3);
      a.count++;
      // A negative confWord marks elements without a confidence; best then stays 0.
      if (confWord >= 0) {
        const MInt64 c = ConfidenceAt(er.pPtr, confWord);
        if (c > a.best) a.best = c;
      }
    }
    // Both readers advance even when a label was out of range, otherwise later rectangles would be
    // added to the wrong class.
    OSSBD_qovNextSeqElem(&er);
    OSSBD_qovNextSeqElem(&lr);
  }
  return classes;
}

// Pushes a rectangle into the first four words of a new output element.
MRESULT PushRect(qovSeq* output, MInt32 x, MInt32 y, MInt32 w, MInt32 h, MHandle hMemMgr) {
  // Pushing a null element reserves a slot that is filled in here. Only its first 16 bytes are
  // written.
  MUInt8* slot = static_cast<MUInt8*>(OSSBD_qovSeqPush(output, nullptr, hMemMgr));
  if (!slot) return 4;
  const MInt32 r[4] = {x, y, w, h};
  MMemCpy(slot, r, sizeof(r));
  return 0;
}

}  // namespace

// In a detection the rectangle starts at word 1. A null element matches nothing.
MInt32 OSSBD_is_equal(const void* a, const void* b, void*) {
  if (!a || !b) return 0;
  return Similar(a, b, 1);
}

// Same test for hits, whose rectangle starts at word 0.
MInt32 OSSBD_is_equal_mini(const void* a, const void* b, void*) {
  if (!a || !b) return 0;
  return Similar(a, b, 0);
}

// Averages each class into a summary in scratch, then pushes at most one rectangle: the class with
// the most members, ties going to the higher confidence. scratch should come in empty, since the
// selection walks everything it holds. Returns 2 for bad arguments and 4 when memory runs out.
MRESULT OSSBD_PatternRec(qovSeq* detections, qovSeq* scratch, qovSeq* output, MInt32 minNeighbours,
                         MHandle hMemMgr) {
  if (!detections || !scratch || !output || detections->nElemSize < OSSBD_DETECTION_BYTES ||
      scratch->nElemSize < OSSBD_GROUP_SUMMARY_BYTES || output->nElemSize < 16)
    return 2;
  Accumulator* acc = nullptr;
  const MInt32 classes = Accumulate(detections, OSSBD_is_equal, 1, 6, &acc, hMemMgr);
  MRESULT res = classes < 0 ? 4 : 0;
  for (MInt32 c = 0; res == 0 && c < classes; ++c) {
    const Accumulator& a = acc[c];
    // The second test holds even for a minNeighbours of zero or less and keeps RoundedMean from
    // dividing by zero.
    if (a.count < minNeighbours || a.count < 1) continue;
    // Words 0 to 3 are the mean rectangle, word 4 the member count, and words 6 and 7 the best
    // confidence, low half first as ConfidenceAt reads it.
    MInt32 summary[OSSBD_GROUP_SUMMARY_BYTES / 4] = {
        RoundedMean(a.x, a.count), RoundedMean(a.y, a.count), RoundedMean(a.w, a.count),
        RoundedMean(a.h, a.count), a.count, 0, 0, 0};
    const uint64_t best = static_cast<uint64_t>(a.best);
    summary[6] = static_cast<MInt32>(static_cast<MUInt32>(best));
    summary[7] = static_cast<MInt32>(static_cast<MUInt32>(best >> 32));
    MUInt8* slot = static_cast<MUInt8*>(OSSBD_qovSeqPush(scratch, nullptr, hMemMgr));
    if (!slot) {
      res = 4;
      break;
    }
    // Clears whatever lies beyond the summary when scratch has larger elements.
    MMemSet(slot, 0, static_cast<MUInt32>(scratch->nElemSize));
    MMemCpy(slot, summary, sizeof(summary));
  }
  void* p = acc;
  OSSBD_qovFree(&p, hMemMgr);
  if (res != 0 || scratch->nTotal == 0) return res;

  MInt32 largest = 0;
  qovSeqReader r;
  OSSBD_qovStartReadSeq(scratch, &r);
  for (MInt32 i = 0; i < scratch->nTotal; ++i, OSSBD_qovNextSeqElem(&r))
    if (WordAt(r.pPtr, 4) > largest) largest = WordAt(r.pPtr, 4);
  // For (count, confidence) pairs (5, 10), (7, 3) and (7, 9), largest is 7 and the third group
  // wins. taken points into scratch, so scratch must not change until the rectangle is pushed.
  const MUInt8* taken = nullptr;
  MInt64 best = 0;
  OSSBD_qovStartReadSeq(scratch, &r);
  for (MInt32 i = 0; i < scratch->nTotal; ++i, OSSBD_qovNextSeqElem(&r)) {
    if (WordAt(r.pPtr, 4) != largest) continue;
    const MInt64 c = ConfidenceAt(r.pPtr, 6);
    if (c > best) {
      best = c;
      taken = r.pPtr;
    }
  }
  // If no group of the largest size has a positive confidence, the call succeeds with nothing
  // pushed; callers must look at the output's count.
  if (!taken) return 0;
  return PushRect(output, WordAt(taken, 0), WordAt(taken, 1), WordAt(taken, 2), WordAt(taken, 3),
                  hMemMgr);
}

// Needs no scratch: it pushes the mean of the first class, in partition order, that has enough
// members.
MRESULT OSSBD_PatternRec_Mini(qovSeq* hits, qovSeq* output, MInt32 minNeighbours, MHandle hMemMgr) {
  if (!hits || !output || hits->nElemSize < OSSBD_HIT_BYTES || output->nElemSize < 16) return 2;
  Accumulator* acc = nullptr;
  const MInt32 classes = Accumulate(hits, OSSBD_is_equal_mini, 0, -1, &acc, hMemMgr);
  MRESULT res = classes < 0 ? 4 : 0;
  for (MInt32 c = 0; res == 0 && c < classes; ++c) {
    const Accumulator& a = acc[c];
    if (a.count < minNeighbours || a.count < 1) continue;
    res = PushRect(output, RoundedMean(a.x, a.count), RoundedMean(a.y, a.count),
                   RoundedMean(a.w, a.count), RoundedMean(a.h, a.count), hMemMgr);
    // Later classes are not considered, even larger ones.
    break;
  }
  void* p = acc;
  OSSBD_qovFree(&p, hMemMgr);
  return res;
}

// Averages all rectangles into one without partitioning; the neighbour count is ignored. An empty
// input succeeds and pushes nothing.
MRESULT OSSBD_PatternRec_Simple(qovSeq* rects, qovSeq* output, MInt32, MHandle hMemMgr) {
  if (!rects || !output || rects->nElemSize < 16 || output->nElemSize < 16) return 2;
  if (rects->nTotal < 1) return 0;
  int64_t s[4] = {0, 0, 0, 0};
  qovSeqReader r;
  OSSBD_qovStartReadSeq(rects, &r);
  for (MInt32 i = 0; i < rects->nTotal; ++i, OSSBD_qovNextSeqElem(&r))
    for (int k = 0; k < 4; ++k) s[k] += WordAt(r.pPtr, k);
  const MInt32 n = rects->nTotal;
  return PushRect(output, RoundedMean(s[0], n), RoundedMean(s[1], n), RoundedMean(s[2], n),
                  RoundedMean(s[3], n), hMemMgr);
}

// Edges are inclusive, hence the + 1 in each extent. The overlap must exceed half of b and a
// quarter of a, so the roles are not interchangeable. With a spanning 0..9 both ways and b the
// same rows but columns 5..14, the overlap is 50, not above b's half of 50, so the result is 0;
// columns 4..13 give 60 and 1.
MInt32 OSSBD_isValidOverlapping(MInt32 aLeft, MInt32 aTop, MInt32 aRight, MInt32 aBottom,
                                MInt32 bLeft, MInt32 bTop, MInt32 bRight, MInt32 bBottom) {
  const int64_t left = aLeft > bLeft ? aLeft : bLeft;
  const int64_t top = aTop > bTop ? aTop : bTop;
  const int64_t right = aRight < bRight ? aRight : bRight;
  const int64_t bottom = aBottom < bBottom ? aBottom : bBottom;
  if (!(left < right && top < bottom)) return 0;
  const int64_t inter = (right - left + 1) * (bottom - top + 1);
  const int64_t halfB = ((static_cast<int64_t>(bRight) - bLeft + 1) * (static_cast<int64_t>(bBottom) - bTop + 1)) >> 1;
  const int64_t quarterA =
      ((static_cast<int64_t>(aRight) - aLeft + 1) * (static_cast<int64_t>(aBottom) - aTop + 1)) >> 2;
  // Floats hold integers exactly only up to 2^24, so larger areas that nearly tie may compare as
  // equal and give 0.
  return static_cast<float>(inter) > static_cast<float>(halfB) &&
                 static_cast<float>(inter) > static_cast<float>(quarterA)
             ? 1
             : 0;
}

}  // namespace ossbd
