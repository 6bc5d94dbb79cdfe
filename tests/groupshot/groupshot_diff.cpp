// Compares the merged photo with the reference frame, both as binary PPM:
// away from every face box the two must agree up to re-encoding, and the
// boxes of the reference frame tell which persons were replaced.
//
//   groupshot_diff REF.ppm OUT.ppm faces.csv REF_NAME
// Prints "replaced N" (persons whose box differs) and the figures; exit 0
// when the picture agrees away from the faces, 1 otherwise, 2 on bad input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Ppm {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

bool ReadPpm(const char* path, Ppm* p) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  int maxv = 0;
  bool ok = fscanf(f, "P6 %d %d %d", &p->w, &p->h, &maxv) == 3 && fgetc(f) != EOF && maxv == 255 && p->w > 0 &&
            p->h > 0 && p->w <= 16384 && p->h <= 16384;
  if (ok) {
    p->rgb.resize((size_t)p->w * (size_t)p->h * 3);
    ok = fread(p->rgb.data(), 1, p->rgb.size(), f) == p->rgb.size();
  }
  fclose(f);
  return ok;
}

struct Box {
  std::string frame;
  int person, l, t, r, b;
};

std::vector<Box> ReadBoxes(const char* path) {
  std::vector<Box> out;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream s(line);
    Box b;
    if (s >> b.frame >> b.person >> b.l >> b.t >> b.r >> b.b) out.push_back(b);
  }
  return out;
}

// Mean absolute difference over all channels of the pixels of [l,r) x [t,b).
double MeanDiff(const Ppm& a, const Ppm& o, int l, int t, int r, int b) {
  l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, a.w), b = std::min(b, a.h);
  if (l >= r || t >= b) return 0;
  int64_t sum = 0;
  for (int y = t; y < b; ++y)
    for (int x = l * 3; x < r * 3; ++x) sum += std::abs((int)a.rgb[(size_t)y * a.w * 3 + x] - (int)o.rgb[(size_t)y * a.w * 3 + x]);
  return (double)sum / ((double)(r - l) * (b - t) * 3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: groupshot_diff REF.ppm OUT.ppm faces.csv REF_NAME\n");
    return 2;
  }
  Ppm ref, out;
  if (!ReadPpm(argv[1], &ref) || !ReadPpm(argv[2], &out)) {
    fprintf(stderr, "groupshot_diff: unreadable picture\n");
    return 2;
  }
  if (ref.w != out.w || ref.h != out.h) {
    printf("size %dx%d against %dx%d\n", out.w, out.h, ref.w, ref.h);
    return 1;
  }
  const std::vector<Box> boxes = ReadBoxes(argv[3]);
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
    const double d = MeanDiff(ref, out, b.l, b.t, b.r, b.b);
    const bool swapped = d > kReplaced;
    replaced += swapped;
    printf("person %d box mean %.2f%s\n", b.person, d, swapped ? " replaced" : "");
  }
  printf("replaced %d\n", replaced);
  return worst <= kAgree ? 0 : 1;
}
