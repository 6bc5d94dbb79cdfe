// Compares the merged photo with the reference frame, both as binary PPM:
// away from every face box the two must agree up to re-encoding, and the
// boxes of the reference frame tell which persons were replaced.
//
//   groupshot_diff REF.ppm OUT.ppm faces.csv REF_NAME
// Prints "replaced N" (persons whose box differs) and the figures; exit 0
// when the picture agrees away from the faces, 1 otherwise, 2 on bad input.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ppm_boxes.h"

using gs::Box;
using gs::Ppm;

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: groupshot_diff REF.ppm OUT.ppm faces.csv REF_NAME\n");
    return 2;
  }
  Ppm ref, out;
  if (!gs::ReadPpm(argv[1], &ref) || !gs::ReadPpm(argv[2], &out)) {
    fprintf(stderr, "groupshot_diff: unreadable picture\n");
    return 2;
  }
  if (ref.w != out.w || ref.h != out.h) {
    printf("size %dx%d against %dx%d\n", out.w, out.h, ref.w, ref.h);
    return 1;
  }
  const std::vector<Box> boxes = gs::ReadBoxes(argv[3]);
  if (boxes.empty()) return 2;
  // Near a face: any frame's box of any person, grown by twice its own size
  // to the sides, 1.5 times above and 6 times below.  The replaced region
  // takes in hair, neck and the seam, and where the engine joins people
  // whose regions meet into one person, the seam between them may run down
  // around a body.
  std::vector<uint8_t> near((size_t)ref.w * ref.h, 0);
  for (const Box& b : boxes) {
    const int gw = (b.r - b.l) * 2, gh = (b.b - b.t) * 3 / 2, below = (b.b - b.t) * 6;
    for (int y = std::max(b.t - gh, 0); y < std::min(b.b + below, ref.h); ++y)
      for (int x = std::max(b.l - gw, 0); x < std::min(b.r + gw, ref.w); ++x) near[(size_t)y * ref.w + x] = 1;
  }
  // Away from the faces: the worst 16 x 16 block mean of the pixels there.
  constexpr int kBlock = 16;
  constexpr double kAgree = 4.0, kReplaced = 6.0;
  double worst = 0;
  int worstX = 0, worstY = 0;
  for (int by = 0; by < ref.h; by += kBlock)
    for (int bx = 0; bx < ref.w; bx += kBlock) {
      int64_t sum = 0, n = 0;
      for (int y = by; y < std::min(by + kBlock, ref.h); ++y)
        for (int x = bx; x < std::min(bx + kBlock, ref.w); ++x) {
          if (near[(size_t)y * ref.w + x]) continue;
          for (int c = 0; c < 3; ++c) {
            const size_t i = ((size_t)y * ref.w + x) * 3 + c;
            sum += std::abs((int)ref.rgb[i] - (int)out.rgb[i]);
          }
          n += 3;
        }
      if (n >= 3 * kBlock * kBlock / 2 && (double)sum / n > worst) {
        worst = (double)sum / n;
        worstX = bx, worstY = by;
      }
    }
  printf("away from faces: worst block mean %.2f at %d,%d (at most %.1f)\n", worst, worstX, worstY, kAgree);
  int replaced = 0;
  for (const Box& b : boxes) {
    if (b.frame != argv[4]) continue;
    const double d = gs::MeanDiff(ref, out, b.l, b.t, b.r, b.b);
    const bool swapped = d > kReplaced;
    replaced += swapped;
    printf("person %d box mean %.2f%s\n", b.person, d, swapped ? " replaced" : "");
  }
  printf("replaced %d\n", replaced);
  return worst <= kAgree ? 0 : 1;
}
