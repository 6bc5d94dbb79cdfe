// Splits of sets without identities: pictures are grouped by a perceptual
// hash so that near-duplicates (the same photo cropped or encoded again)
// fall into one split together.
#ifndef KV_TOOLS_SB_TRAIN_SPLIT_H
#define KV_TOOLS_SB_TRAIN_SPLIT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sbt {

// 256-bit difference hash: bit 16 * row + col is set when cell (col + 1,
// row) of a 17 x 16 grid of equal cells over the picture is brighter than
// cell (col, row).  Cell edges fall at fractional pixels, pixels weigh by
// their overlap.  All zero for an empty picture.
using Hash256 = std::array<uint64_t, 4>;
Hash256 DiffHash(const uint8_t* px, int width, int height, int stride);
int HashDistance(const Hash256& a, const Hash256& b);

// Groups of near-duplicates: items whose hashes differ in at most maxBits
// bits are linked, and linked items form one group (transitively).  Returns
// for every item the smallest index of its group.
std::vector<size_t> NearDuplicateGroups(const std::vector<Hash256>& hashes, int maxBits);

}  // namespace sbt

#endif
