/* Grouping of detections and the overlap test of the smile and blink
 * library.
 *
 * Element layouts (i32 words):
 *  - detection (32 bytes, the eye scans' hit lists): word 0 not read,
 *    x, y, width, height, word 5 not read, confidence as i64 (low word
 *    unsigned first, high word signed);
 *  - group summary (32 bytes, OSSBD_PatternRec's scratch): rounded-mean
 *    x, y, width, height, member count, word 5 (set to 0), best confidence;
 *  - hit (16 bytes, the smile cores' lists): x, y, width, height;
 *  - output element (at least 16 bytes): the grouping writes the first four
 *    words (x, y, width, height) and nothing else.
 * Rounded mean of a class: (2 sum + count) / (2 count), truncated toward 0. */
#ifndef KV_OSSBD_GROUPING_H
#define KV_OSSBD_GROUPING_H

#include "mtypes.h"
#include "ossbd_containers.h"

namespace ossbd {

#define OSSBD_DETECTION_BYTES 32
#define OSSBD_GROUP_SUMMARY_BYTES 32
#define OSSBD_HIT_BYTES 16

/* 1 when detection b is similar to detection a (x, y, width in words 1 to
 * 3): delta = (i32)(a.width x 0.2 + 0.5); b.x and b.y within a's +- delta,
 * b.width <= (i32)(a.width x 1.2 + 0.5) and a.width <= (i32)(b.width x 1.2
 * + 0.5).  Not symmetric; heights are not compared. */
MInt32 OSSBD_is_equal(const void* a, const void* b, void* userData);
/* The same test on hits (x, y, width in words 0 to 2). */
MInt32 OSSBD_is_equal_mini(const void* a, const void* b, void* userData);

/* Groups the detections (classes of OSSBD_is_equal), appends a summary of
 * every class of at least minNeighbours members to scratch, and pushes into
 * output the rectangle of the first summary in scratch (old ones included)
 * that has the largest member count and, among those, the strictly greatest
 * confidence above 0; nothing when no confidence is above 0.  Returns 0; 2
 * for a null or too small sequence, 4 when memory runs out (output then
 * untouched). */
MRESULT OSSBD_PatternRec(qovSeq* detections, qovSeq* scratch, qovSeq* output, MInt32 minNeighbours,
                         MHandle hMemMgr);
/* Groups the hits (classes of OSSBD_is_equal_mini) and pushes the rounded
 * mean rectangle of the first class, in the order of their first members,
 * with at least minNeighbours members.  Returns as OSSBD_PatternRec. */
MRESULT OSSBD_PatternRec_Mini(qovSeq* hits, qovSeq* output, MInt32 minNeighbours, MHandle hMemMgr);
/* Pushes the rounded mean of the first four words of all elements; nothing
 * for an empty sequence.  minNeighbours is not read. */
MRESULT OSSBD_PatternRec_Simple(qovSeq* rects, qovSeq* output, MInt32 minNeighbours,
                                MHandle hMemMgr);

/* 1 when the intersection of a and b (inclusive bounds) is not empty
 * (left < right, top < bottom) and its area exceeds both half of b's area
 * and a quarter of a's, compared as 32-bit floats; else 0. */
MInt32 OSSBD_isValidOverlapping(MInt32 aLeft, MInt32 aTop, MInt32 aRight, MInt32 aBottom,
                                MInt32 bLeft, MInt32 bTop, MInt32 bRight, MInt32 bBottom);

}  // namespace ossbd

#endif
