// Compares the merged photo with the reference frame, both as binary PPM:
// away from every face box the two must agree up to re-encoding, and the
// boxes of the reference frame tell which persons were replaced.
//
//   groupshot_diff REF.ppm OUT.ppm faces.csv REF_NAME [PERSONS]
// Prints "replaced N" (persons whose box differs) and the figures; exit 0
// when the picture agrees away from the faces, 1 otherwise, 2 on bad input.
// PERSONS, when given, lists the program's persons, one a line: the
// reference face box (left top right bottom, right and bottom exclusive) and
// 1 when the person was given another frame's face, else 0.  Each is matched
// to the faces.csv box it overlaps most, and the program prints "unchosen N
// taken-in T": N boxes changed whose person was not given another face, T
// of them within the reach of a person who was (the box crosses that face
// grown by twice its width on every side, as far as a replaced region
// takes in what moved near it).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ppm_boxes.h"

using gs::Box;
using gs::Ppm;

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: groupshot_diff REF.ppm OUT.ppm faces.csv REF_NAME [PERSONS]\n");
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
  const std::vector<Box> boxes = kvtest::ReadFacesCsv(argv[3]);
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
  std::vector<Box> refBoxes;
  std::vector<bool> changed;
  for (const Box& b : boxes) {
    if (b.frame != argv[4]) continue;
    const double d = gs::MeanDiff(ref, out, b.l, b.t, b.r, b.b);
    const bool swapped = d > kReplaced;
    replaced += swapped;
    refBoxes.push_back(b);
    changed.push_back(swapped);
    printf("person %d box mean %.2f%s\n", b.person, d, swapped ? " replaced" : "");
  }
  printf("replaced %d\n", replaced);
  if (argc == 6) {
    // Which faces.csv boxes belong to persons the program gave another face.
    std::vector<bool> chosen(refBoxes.size(), false);
    std::FILE* f = std::fopen(argv[5], "r");
    if (!f) return 2;
    int l, t, r, b, c;
    while (std::fscanf(f, "%d %d %d %d %d", &l, &t, &r, &b, &c) == 5) {
      int best = -1;
      long long most = 0;
      for (size_t k = 0; k < refBoxes.size(); ++k) {
        const Box& x = refBoxes[k];
        const long long w = std::min(r, x.r) - std::max(l, x.l), h = std::min(b, x.b) - std::max(t, x.t);
        if (w > 0 && h > 0 && w * h > most) most = w * h, best = (int)k;
      }
      if (best >= 0 && c) chosen[(size_t)best] = true;
    }
    std::fclose(f);
    int unchosen = 0, takenIn = 0;
    for (size_t k = 0; k < refBoxes.size(); ++k) {
      if (!changed[k] || chosen[k]) continue;
      ++unchosen;
      const Box& x = refBoxes[k];
      bool near = false;
      for (size_t q = 0; q < refBoxes.size(); ++q) {
        if (!chosen[q]) continue;
        const Box& y = refBoxes[q];
        const int w = y.r - y.l;
        near |= x.l < y.r + 2 * w && x.r > y.l - 2 * w && x.t < y.b + 2 * w && x.b > y.t - 2 * w;
      }
      takenIn += near;
      printf("person %d changed without being chosen%s\n", x.person, near ? ", beside a replaced person" : "");
    }
    printf("unchosen %d taken-in %d\n", unchosen, takenIn);
  }
  return worst <= kAgree ? 0 : 1;
}
