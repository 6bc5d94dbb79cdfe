/* Integral images of the smile and blink library.
 *
 * Two summed-area tables of an 8-bit crop: a 16-bit table of pixel sums
 * (entry (c, r) = sum of the pixels in columns 0..c-1 and rows 0..r-1,
 * modulo 65536; in the halved variant the sum shifted right by one bit,
 * modulo 65536) and a 32-bit table of squared pixel values.  Row 0 and
 * column 0 of both are 0.  A difference of four 16-bit entries, taken
 * modulo 65536, is exact for a rectangle whose sum is below 65536 (full) or
 * within two units of half the sum below 131072 (halved). */
#ifndef KV_OSSBD_INTEGRAL_H
#define KV_OSSBD_INTEGRAL_H

#include "mtypes.h"

namespace ossbd {

/* Squares 0..255, the kernels' source for every squared value. */
extern const MInt32 jov8x32fSqrTab[256];

/* Full 16-bit table and, when sqsum32 is not null, the squared-sum table of
 * a width x height source.  Steps are in bytes.  The 16-bit table needs
 * height + 3 rows of sum16Step bytes: the exact column sums are kept, one
 * u32 per column, in the two rows after row height (sum16Step / 2 words are
 * cleared there), so sum16Step must be a multiple of 4 and at least
 * 2 (width + 1).  The squared-sum table has height + 1 rows of
 * sqsum32Step >= 4 (width + 1) bytes.  Nothing is written for null
 * pointers or steps that break these rules. */
void OSSBD_IntegralImage_8u16u_32s_C1R(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                       MInt32 sum16Step, MUInt32* sqsum32, MInt32 sqsum32Step,
                                       MUInt32 width, MUInt32 height);
/* The same with the halved 16-bit table. */
void OSSBD_IntegralImage_8u16u_32s_C1R_Compress(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                                MInt32 sum16Step, MUInt32* sqsum32,
                                                MInt32 sqsum32Step, MUInt32 width, MUInt32 height);

/* General integral: src an 8-bit one-channel image or matrix, sum (and
 * sqsum, may be null) 32-bit signed one-channel with one more row and
 * column; 32-bit wrapping sums.  Anything else writes nothing. */
void OSSBD_qovIntegral(const void* src, void* sum, void* sqsum);

/* floor(sqrt(high x 2^32 + low)) as the restoring bitwise method gives it:
 * exact for values below 2^60 (the 32-bit remainder overflows above); the
 * hardware's square root below 2^58, where both are exact. */
MUInt32 OSSBD_ovSqrt64(MUInt32 low, MUInt32 high);

}  // namespace ossbd

#endif
