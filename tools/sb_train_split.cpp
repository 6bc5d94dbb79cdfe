// Perceptual hashes and near-duplicate groups for the splits of the smile sets.
#include "tools/sb_train_split.h"

#include <algorithm>
#include <bitset>
#include <numeric>

namespace sbt {

Hash256 DiffHash(const uint8_t* px, int width, int height, int stride) {
  Hash256 h{};
  if (!px || width < 1 || height < 1 || stride < width) return h;
  constexpr int kCols = 17, kRows = 16;
  double cell[kRows][kCols] = {};
  const double cw = static_cast<double>(width) / kCols, ch = static_cast<double>(height) / kRows;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      // The cell's edges in pixels. With width 20 a cell is 1.176 pixels wide, so cell 0 takes
      // pixel 0 with weight 1 and pixel 1 with weight 0.176.
      const double x0 = c * cw, x1 = x0 + cw, y0 = r * ch, y1 = y0 + ch;
      double sum = 0, area = 0;
      for (int y = static_cast<int>(y0); y < height && y < y1; ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(x0); x < width && x < x1; ++x) {
          const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
          sum += wx * wy * px[static_cast<size_t>(y) * stride + x];
          area += wx * wy;
        }
      }
      // Dividing by the covered area makes the cells comparable as mean brightness.
      cell[r][c] = area > 0 ? sum / area : 0;
    }
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c + 1 < kCols; ++c)
      if (cell[r][c + 1] > cell[r][c]) {
        // Row 5, column 0 gives bit 80, which is bit 16 of word 1. Equal cells set no bit, so a
        // flat picture hashes to zero like an empty one.
        const int bit = 16 * r + c;
        h[bit / 64] |= uint64_t{1} << (bit % 64);
      }
  return h;
}

int HashDistance(const Hash256& a, const Hash256& b) {
  int d = 0;
  for (size_t w = 0; w < a.size(); ++w) d += static_cast<int>(std::bitset<64>(a[w] ^ b[w]).count());
  return d;
}

// Union-find over all pairs, so the time grows with the square of the item count.
std::vector<size_t> NearDuplicateGroups(const std::vector<Hash256>& hashes, int maxBits) {
  std::vector<size_t> parent(hashes.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  auto root = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (size_t i = 0; i < hashes.size(); ++i)
    for (size_t j = i + 1; j < hashes.size(); ++j)
      if (HashDistance(hashes[i], hashes[j]) <= maxBits) {
        const size_t a = root(i), b = root(j);
        // The smaller root stays the root, which makes each group's root its smallest index. With
        // links 0-2 and 1-2, item 2 goes under 0, then 1 does too, even if 0 and 1 are far apart.
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
  std::vector<size_t> out(hashes.size());
  for (size_t i = 0; i < hashes.size(); ++i) out[i] = root(i);
  return out;
}

}  // namespace sbt
