// Samples cut from a crop through the library: its integral kernels build
// the tables, its runners give the window's inverse deviation (a table with
// no stage evaluated) and, for the agreement checks, the verdicts of a
// trained table.
#include <cstring>

#include "include/ossbd_cascade.h"
#include "include/ossbd_containers.h"
#include "include/ossbd_integral.h"
#include "tools/sb_train.h"

namespace sbt {

namespace {
constexpr int kSumStride = 64;  // the runners address 16-bit rows 64 entries apart
// An integral row has one entry more than the picture has pixels, so 63 is the widest crop that
// fits a row of 64.
constexpr int kMaxSide = 63;

// A one-stage, one-weak table of the window: only bound for the deviation.
std::vector<uint8_t> ProbeTable(int w, int h) {
  Cascade c;
  c.width = w;
  c.height = h;
  Stage s;
  // The stage only makes the table loadable; SetImage sets the stage count to 0, so its threshold
  // and weak decide nothing.
  s.threshold = -1;
  Weak k;
  k.kind = 1;
  s.weak.push_back(k);
  c.stages.push_back(s);
  return WriteTable(c);
}
}  // namespace

struct WindowCutter::Impl {
  std::vector<uint16_t> sum;     // kSumStride x (kMaxSide + 3)
  std::vector<uint32_t> sqsum;   // (width + 1) x (height + 1)
  ossbd::ovImage sumHdr{}, sqHdr{};
  std::vector<uint8_t> probe;
  ossbd::ovHidScaledHaarCascade* probeCascade = nullptr;
};

WindowCutter::WindowCutter(int winW, int winH, Flavour flavour)
    : impl_(new Impl), winW_(winW), winH_(winH), flavour_(flavour) {
  // Sized once for the largest crop and not resized later, since the image headers hold raw
  // pointers into both buffers.
  impl_->sum.assign(static_cast<size_t>(kSumStride) * (kMaxSide + 3), 0);
  impl_->sqsum.assign(static_cast<size_t>(kMaxSide + 1) * (kMaxSide + 1), 0);
  impl_->probe = ProbeTable(winW, winH);
}

WindowCutter::~WindowCutter() {
  if (impl_->probeCascade) {
    // The cascade came from the library's loader, so it goes back through the library's free, not
    // delete.
    void* p = impl_->probeCascade;
    ossbd::OSSBD_qovFree(&p, nullptr);
  }
  delete impl_;
}

namespace {
// Binds a loaded cascade to the cutter's two tables.
void Bind(ossbd::ovHidScaledHaarCascade* c, const ossbd::ovImage& sum, const ossbd::ovImage& sq) {
  c->sum16 = sum;
  c->sqsum = sq;
  // Both calls get nothing but the cascade, so its two image headers must be set before them.
  ossbd::OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(c);
  ossbd::OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c);
}
}  // namespace

bool WindowCutter::SetImage(const uint8_t* px, int width, int height, int stride) {
  if (px == nullptr || width < winW_ + 1 || height < winH_ + 1 || width > kMaxSide ||
      height > kMaxSide || stride < width)
    return false;
  imgW_ = width;
  imgH_ = height;
  Impl& m = *impl_;
  // Rows of squares are packed to the crop's width, unlike the 16-bit sums with their fixed
  // 128-byte rows, so this step changes with each crop.
  const int sqStep = 4 * (width + 1);
  if (flavour_ == Flavour::kSmile)
    ossbd::OSSBD_IntegralImage_8u16u_32s_C1R(px, stride, m.sum.data(), 2 * kSumStride,
                                             m.sqsum.data(), sqStep, width, height);
  else
    ossbd::OSSBD_IntegralImage_8u16u_32s_C1R_Compress(px, stride, m.sum.data(), 2 * kSumStride,
                                                      m.sqsum.data(), sqStep, width, height);
  m.sumHdr = {OSSBD_IMAGE_TAG, kSumStride, height + 1, OSSBD_DEPTH_16S, 1, 2 * kSumStride,
              reinterpret_cast<MUInt8*>(m.sum.data())};
  m.sqHdr = {OSSBD_IMAGE_TAG, width + 1, height + 1, OSSBD_DEPTH_32S, 1, sqStep,
             reinterpret_cast<MUInt8*>(m.sqsum.data())};
  // Loaded at the first accepted crop and kept; later crops only bind it again.
  if (m.probeCascade == nullptr) {
    m.probeCascade = ossbd::OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(
        m.probe.data(), static_cast<MUInt32>(m.probe.size()), 1, nullptr);
    if (m.probeCascade == nullptr) return false;
  }
  Bind(m.probeCascade, m.sumHdr, m.sqHdr);
  m.probeCascade->nStages = 0;
  return true;
}

bool WindowCutter::Cut(int x, int y, Sample* out) {
  // Allows x from 0 to imgW_ - winW_: a window of 24 in a crop of 30 may start at 0 to 6.
  if (x < 0 || y < 0 || x + winW_ >= imgW_ + 1 || y + winH_ >= imgH_ + 1) return false;
  Impl& m = *impl_;
  MInt64 conf = 0;
  MUInt32 inv = 0;
  const MInt32 r = flavour_ == Flavour::kSmile
                       ? ossbd::OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(
                             m.probeCascade, x, y, &conf, 0, &inv)
                       : ossbd::OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(
                             m.probeCascade, x, y, &conf, 0, &inv);
  // With no stage to run, -1 is the passing result. An inv of 0 is refused because BinOf would
  // multiply every feature by it, leaving a bin that no longer depends on the picture.
  if (r != -1 || inv == 0) return false;
  out->inv = inv;
  out->sum.resize(static_cast<size_t>(winW_ + 1) * (winH_ + 1));
  // Repacks the rows to winW_ + 1 entries, the stride FeatureValue uses. The entries keep the
  // offset of the whole crop, which cancels in the four-corner differences.
  for (int r2 = 0; r2 <= winH_; ++r2)
    std::memcpy(&out->sum[static_cast<size_t>(r2) * (winW_ + 1)],
                &m.sum[static_cast<size_t>(y + r2) * kSumStride + x], 2 * (winW_ + 1));
  return true;
}

// Runs on the tables of the last SetImage, so that must have succeeded first; x and y are not
// checked here. The table is loaded and freed on each call, and -100 means that it did not load,
// with *conf left alone.
int WindowCutter::RunLibrary(const std::vector<uint8_t>& table, int x, int y, int nStages,
                             int64_t* conf) {
  ossbd::ovHidScaledHaarCascade* c = ossbd::OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(
      table.data(), static_cast<MUInt32>(table.size()), 1, nullptr);
  if (c == nullptr) return -100;
  // Only ever lowers the count, matching the minimum that RunCascade takes.
  if (nStages < c->nStages) c->nStages = nStages;
  Bind(c, impl_->sumHdr, impl_->sqHdr);
  MInt64 cf = 0;
  MUInt32 inv = 0;
  const MInt32 r = flavour_ == Flavour::kSmile
                       ? ossbd::OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(
                             c, x, y, &cf, 0, &inv)
                       : ossbd::OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(
                             c, x, y, &cf, 0, &inv);
  void* p = c;
  ossbd::OSSBD_qovFree(&p, nullptr);
  if (conf) *conf = cf;
  return r;
}

}  // namespace sbt
