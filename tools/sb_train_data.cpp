// Crops and scanned windows of the smile and blink training data, cut with
// the engines' geometry and the library's crop, zoom and integral kernels.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "include/ossbd_crop.h"
#include "include/osvl_offscreen.h"
#include "include/ossd_engine.h"
#include "tools/sb_train_data.h"

namespace sbt {
namespace {

// Mouth crop rectangle of an upright face: the smile engine's own geometry
// (0 smile, 1 yaw, 2 yaw on the mirrored crop).
void MouthRect(const Face& f, int geometry, int* x, int* y, int* w, int* h) {
  // OSSD_GetMouthRect's right and bottom are read below as the rectangle's width and height, not
  // as edges, so they must not have left and top subtracted.
  MRECT r = {0, 0, 0, 0};
  OSSD_GetMouthRect(f.left, f.top, f.right, f.bottom, &r, 1, geometry, f.w, f.h);
  *x = r.left;
  *y = r.top;
  *w = r.right;
  *h = r.bottom;
}

// First eye region of an upright face.
void EyeRect(const Face& f, int* x, int* y, int* w, int* h) {
  // The box is trimmed by a thirtieth per side, then offsets and size are taken as 128ths in
  // integer steps. A face spanning 0..300 both ways gives l = t = 10 and w2 = h2 = 280, so s =
  // 129, x = 31, y = 36 and a region 130 wide and 129 high.
  const int fw = f.right - f.left, fh = f.bottom - f.top;
  const int l = f.left + fw / 30, r = f.right - fw / 30, t = f.top + fh / 30, btm = f.bottom - fh / 30;
  const int w2 = r - l, h2 = btm - t;
  const int s = (59 * std::max(w2, h2)) >> 7;
  *x = l + ((10 * w2) >> 7);
  *y = t + ((12 * h2) >> 7);
  *w = s + 1;
  *h = s;
}

// Q24 1.15^-k, fraction truncated.
int32_t G(int k) { return static_cast<int32_t>(std::floor(std::pow(1.15, -k) * 16777216.0)); }

}  // namespace

// A line counts only when its first four fields after the path are whole numbers; further fields
// are ignored. "none" stops the field loop at k = 0, so the line is counted but yields no box. A
// path holding a comma cannot be parsed.
std::map<std::string, FaceBox> ParseFaceBoxes(const std::string& text, int* lines) {
  std::map<std::string, FaceBox> out;
  std::stringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++n;
    std::stringstream ss(line);
    std::string rel, v;
    std::getline(ss, rel, ',');
    int f[4] = {0, 0, 0, 0};
    int k = 0;
    while (k < 4 && std::getline(ss, v, ',')) {
      char* end = nullptr;
      const long x = std::strtol(v.c_str(), &end, 10);
      // An empty field needs its own test: strtol would return 0 with end on the terminator, which
      // looks like a valid zero. A trailing carriage return fails the end test and drops the line.
      if (v.empty() || *end != '\0' || x < 0 || x > 1000000) break;
      f[k++] = static_cast<int>(x);
    }
    // When a path is repeated, the last valid line wins.
    if (k == 4 && !rel.empty() && f[2] > f[0] && f[3] > f[1]) out[rel] = FaceBox{f[0], f[1], f[2], f[3]};
  }
  if (lines) *lines = n;
  return out;
}

// The crop size is written to out before the bounds test, so after a false return w and h are set
// while px still holds its earlier content.
bool CutCrop(const Face& f, CropKind kind, bool mirror, Crop* out) {
  int x = 0, y = 0, w = 0, h = 0;
  if (kind == CropKind::kEye) {
    EyeRect(f, &x, &y, &w, &h);
    out->w = out->h = 60;
  } else {
    // Mirroring changes the rectangle only for the yaw crop; the plain mouth and eye regions stay
    // put and just pass the flag on to the crop kernel.
    MouthRect(f, kind == CropKind::kMouth ? 0 : mirror ? 2 : 1, &x, &y, &w, &h);
    out->w = 48;
    out->h = 38;
  }
  // The region must end short of the last column and row: with f.w = 300 and x = 200, w = 99
  // passes and w = 100 is refused.
  if (w < 1 || h < 1 || x < 0 || y < 0 || x + w >= f.w || y + h >= f.h) return false;
  out->px.assign(static_cast<size_t>(out->w) * out->h, 0);
  // The kernel writes rows padded to a multiple of four bytes, so it gets its own buffer and the
  // rows are then packed into px without padding.
  ossbd::ovImage dst{OSSBD_IMAGE_TAG, out->w, out->h, OSSBD_DEPTH_8U, 1, (out->w + 3) & ~3, nullptr};
  std::vector<uint8_t> buf(static_cast<size_t>(dst.widthStep) * out->h);
  dst.imageData = buf.data();
  OSVL_OFFSCREEN src{};
  src.format = 0x701;
  src.width = f.w;
  src.height = f.h;
  src.plane[0] = const_cast<MUInt8*>(f.px.data());
  src.pitch[0] = f.w;
  ossbd::OSSBD_ovCvtSizeColor(&dst, x, y, w, h, &src, mirror ? 1 : 0, 1);
  for (int r = 0; r < out->h; ++r)
    std::copy_n(&buf[static_cast<size_t>(r) * dst.widthStep], out->w, &out->px[static_cast<size_t>(r) * out->w]);
  return true;
}

std::vector<Scaled> ScalesOf(const Crop& c, CropKind kind) {
  std::vector<Scaled> out;
  const int n = kind == CropKind::kEye ? 6 : 5;
  for (int k = 0; k < n; ++k) {
    Scaled s;
    s.k = k;
    // Adding 1 << 23 rounds the Q24 product to nearest: at k = 1 a 48 x 38 crop becomes 42 x 33.
    s.img.w = static_cast<int>((static_cast<int64_t>(c.w) * G(k) + (1 << 23)) >> 24);
    s.img.h = static_cast<int>((static_cast<int64_t>(c.h) * G(k) + (1 << 23)) >> 24);
    // The factor comes from the rounded width, 48 / 42 = 1.1429 at k = 1 rather than 1.15, and
    // callers apply it to vertical positions too.
    s.factor = static_cast<double>(c.w) / s.img.w;
    if (k == 0 && kind != CropKind::kEye) {
      s.img.px = c.px;
    } else {
      s.img.px.assign(static_cast<size_t>(s.img.w) * s.img.h, 0);
      // The zoom step is Q10 and follows the nominal power, not the rounded size: 1178 at k = 1.
      const int step = static_cast<int>(std::pow(1.15, k) * 1024 + 0.5);
      ossbd::OSSBD_Zoom_bilinear(s.img.px.data(), c.w, step, s.img.w, c.px.data(), s.img.w, s.img.h,
                                 c.w, c.h);
    }
    out.push_back(std::move(s));
  }
  return out;
}

int CutWindows(const Crop& c, CropKind kind, int winW, int winH, Flavour flavour, const Anchor* an,
               double tol, double ratio, double farTol, double farRatio, std::vector<Sample>* pos,
               std::vector<Sample>* neg, int negStride) {
  WindowCutter cut(winW, winH, flavour);
  int count = 0, negSeen = 0;
  // Scan grid: the smile cores' own window; the eye scans' closed window,
  // the open window 2 pixels in.
  const int gridW = kind == CropKind::kEye ? 24 : winW, gridH = kind == CropKind::kEye ? 17 : winH;
  const int off = kind == CropKind::kEye ? (24 - winW) / 2 : 0;
  const int offY = kind == CropKind::kEye ? (17 - winH) / 2 : 0;
  for (const Scaled& s : ScalesOf(c, kind)) {
    if (!cut.SetImage(s.img.px.data(), s.img.w, s.img.h, s.img.w)) continue;
    // The bounds are exclusive. A 20-wide mouth window on a 48-wide image gives nx = 26, so x runs
    // 0..25; a scale too small for the grid gives a bound of zero or less and is skipped.
    const int nx = s.img.w - gridW - 2, ny = s.img.h - gridH - 1;
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const int wx = x + off, wy = y + offY;
        const double cx = (wx + winW / 2.0) * s.factor, cy = (wy + winH / 2.0) * s.factor;
        const double ww = winW * s.factor;
        int cls = -1;  // -1 neither, 0 negative, 1 positive
        if (an == nullptr) {
          cls = 0;
        } else {
          // Distance is the larger of the two axis offsets, and the width ratio is folded to be at
          // least 1, so windows 1.2 times wider or narrower score alike. Windows between the near
          // and far limits keep cls = -1 and train neither side.
          const double d = std::max(std::fabs(cx - an->cx), std::fabs(cy - an->cy));
          const double r = std::max(ww / an->width, an->width / ww);
          if (d <= tol && r <= ratio) cls = 1;
          else if (d > farTol || r > farRatio) cls = 0;
        }
        if (cls < 0) continue;
        // The stride runs on across scales and counts candidates before Cut, so flat windows use
        // up turns too. A stride of 3 tries the 1st, 4th and 7th.
        if (cls == 0 && (neg == nullptr || (negSeen++ % std::max(1, negStride)) != 0)) continue;
        if (cls == 1 && pos == nullptr) continue;
        Sample smp;
        if (!cut.Cut(wx, wy, &smp)) continue;
        (cls == 1 ? pos : neg)->push_back(std::move(smp));
        ++count;
      }
  }
  return count;
}

bool LocateFeature(const Crop& c, CropKind kind, const Cascade& table, const Anchor& prior, double radius,
                   double ratio, Anchor* out) {
  *out = prior;
  const int winW = table.width, winH = table.height;
  WindowCutter cut(winW, winH, table.flavour);
  // Grid and offsets must stay equal to those in CutWindows, or the located centre would refer to
  // windows the training never cuts.
  const int gridW = kind == CropKind::kEye ? 24 : winW, gridH = kind == CropKind::kEye ? 17 : winH;
  const int off = kind == CropKind::kEye ? (24 - winW) / 2 : 0;
  const int offY = kind == CropKind::kEye ? (17 - winH) / 2 : 0;
  bool found = false;
  int bestRank = 0;
  int64_t bestConf = 0;
  const int nStages = static_cast<int>(table.stages.size());
  for (const Scaled& s : ScalesOf(c, kind)) {
    const double ww = winW * s.factor;
    // Width is constant within a scale, so an unsuitable scale is dropped before its integral
    // tables are built.
    if (std::max(ww / prior.width, prior.width / ww) > ratio) continue;
    if (!cut.SetImage(s.img.px.data(), s.img.w, s.img.h, s.img.w)) continue;
    const int nx = s.img.w - gridW - 2, ny = s.img.h - gridH - 1;
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const int wx = x + off, wy = y + offY;
        const double cx = (wx + winW / 2.0) * s.factor, cy = (wy + winH / 2.0) * s.factor;
        if (std::max(std::fabs(cx - prior.cx), std::fabs(cy - prior.cy)) > radius) continue;
        Sample smp;
        if (!cut.Cut(wx, wy, &smp)) continue;
        int64_t conf = 0;
        const int r = RunCascade(table, smp, nStages, &conf);
        // Rank: stages passed (all of them ranks highest).
        const int rank = r == -1 ? nStages + 1 : r;
        // Confidence is compared only at equal rank; on a full tie the first window scanned stays,
        // which favours the larger image. With 10 stages, rejection at stage 10 ranks 10 and
        // acceptance 11.
        if (!found || rank > bestRank || (rank == bestRank && conf > bestConf)) {
          found = true;
          bestRank = rank;
          bestConf = conf;
          *out = Anchor{cx, cy, ww};
        }
      }
  }
  return found;
}

}  // namespace sbt
