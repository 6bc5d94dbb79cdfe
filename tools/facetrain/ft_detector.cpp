// One-window evaluation through the detector's loaders, preparation,
// integral kernels and runners.
#include "tools/facetrain/ft_detector.h"

#include <cstring>

namespace ft {

// Evaluates one window at a time with the detector's own code. load builds a LUT or a sparse
// cascade together with the image buffers bound to it, and whichever cascade pointer is set
// decides the path run takes. run overwrites those shared buffers on every call, so load has to
// succeed first and two threads cannot use one object at once. The buffers are created from one
// arena of 1 << 22 bytes (4 MiB).
DetectorWindow::DetectorWindow() { arena_ = fpov_ovCreateMemManager(1 << 22, nullptr); }

// The arena goes last because the images were created from it. A mirror cascade is released before
// the source cascade it was loaded with.
DetectorWindow::~DetectorWindow() {
  fpov_ReleaseLUTHidCascade(&lut_, nullptr, 0, nullptr);
  fpov_ReleaseLUTHidCascade(&lutSource_, nullptr, 0, nullptr);
  fpov_ReleaseLUTHidSparseCascade(&sparse_, nullptr, 0, nullptr);
  fpov_ReleaseLUTHidSparseCascade(&sparseSource_, nullptr, 0, nullptr);
  fpov_ovDestroyMemManager(&arena_);
}

bool DetectorWindow::load(Format f, const std::vector<uint8_t>& table,
                          const std::vector<uint8_t>* source) {
  // One object takes one table: a second call after a cascade is set returns false and leaves the
  // first in place.
  if (!arena_ || lut_ || sparse_) return false;
  format_ = f;
  // The loaders get pointers into these member copies, so the caller may drop its own vectors
  // after load.
  table_ = table;
  if (source) source_ = *source;
  if (f == Format::kLut) {
    sum_ = fpov_ovCreatePaddedIntegral(kCrop, kCrop, arena_);
    // An integral has one more row and column than its image, so the 50 x 50 crop needs 51 x 51.
    sq_ = fpov_ovCreateImage(kCrop + 1, kCrop + 1, OV_DEPTH_32S, 1, arena_);
    s16_ = fpov_ovCreateImage(512, kCrop + 3, OV_DEPTH_16S, 1, arena_);
    if (!sum_ || !sq_ || !s16_) return false;
    if (source) {
      // The source comes first because its cascade is an argument of the mirror's load. A mirror
      // table omits the LUTs it has in common with its source.
      lutSource_ = fpov_LoadLUTHidCascade(nullptr, nullptr, source_.data(), (MInt32)source_.size(), 5);
      if (!lutSource_) return false;
    }
    lut_ = fpov_LoadLUTHidCascade(nullptr, lutSource_, table_.data(), (MInt32)table_.size(), 5);
    return lut_ && fpov_ovInitialCascade(lut_, sum_, sq_, s16_) == 0;
  }
  s16_ = fpov_ovCreateImage(512, kWin + 3, OV_DEPTH_16S, 1, arena_);
  sq_ = fpov_ovCreateImage(512, kWin + 3, OV_DEPTH_32S, 1, arena_);
  MInt32 step = fpov_ovImageWidthStep(kWin, 8, 1);
  MUInt8* block = (MUInt8*)fpov_ovAllocMem((MUInt32)(4 * step * kWin), arena_);
  if (!s16_ || !sq_ || !block) return false;
  for (int k = 0; k < 4; ++k) {
    // The headers own no pixels. Level k starts k * step * 20 bytes into the block, so with a step
    // of 20 the levels lie at 0, 400, 800 and 1200.
    levels_[k] = fpov_ovCreateImageHeader(kWin, kWin, 8, 1, block + k * step * kWin, arena_);
    if (!levels_[k]) return false;
  }
  if (source) {
    sparseSource_ =
        fpov_LoadLUTHidSparseCascade(nullptr, nullptr, source_.data(), (MInt32)source_.size(), 5);
    if (!sparseSource_) return false;
  }
  sparse_ = fpov_LoadLUTHidSparseCascade(nullptr, sparseSource_, table_.data(), (MInt32)table_.size(), 5);
  return sparse_ && ovInitialSparseCascade_32shift(sparse_, nullptr, sq_, s16_, levels_) == 0;
}

int DetectorWindow::stages() const {
  return lut_ ? lut_->nStages : (sparse_ ? sparse_->nStages : 0);
}

// Returns 0 with a zero confidence also when no table is loaded or a kernel fails.
int32_t DetectorWindow::run(const Window& w, int orientation, int32_t* conf) {
  *conf = 0;
  if (lut_) {
    // The window in the crop's top-left corner; the rest of the crop is 0.
    static thread_local MUInt8 crop[kCrop * kCrop];
    std::memset(crop, 0, sizeof crop);
    for (int y = 0; y < kWin; ++y) std::memcpy(crop + y * kCrop, w.px + y * kWin, kWin);
    if (fpov_ovIntegralPadded(crop, kCrop, kCrop, kCrop, sum_) != 0) return 0;
    ovImage src{OV_IMAGE_TAG, kCrop, kCrop, 8, 1, kCrop, crop};
    std::vector<MInt32> tmp((kCrop + 1) * (kCrop + 1));
    // The call below needs a plain sum image to write to, but nothing reads tmp afterwards; only
    // sq_ is kept.
    ovImage s{OV_IMAGE_TAG, kCrop + 1, kCrop + 1, OV_DEPTH_32S, 1, 4 * (kCrop + 1), (MUInt8*)tmp.data()};
    if (fpov_ovIntegral_smallrect(&src, &s, sq_) != 0) return 0;
    ovSetImagesForHaarClassifierCascade(lut_, 1.0);
    return ovRunLUTHaarClassifierCascade(lut_, 0, 0, orientation, lut_->nScales - 1, conf);
  }
  if (!sparse_) return 0;
  if (iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(
          w.px, kWin, (MUInt16*)s16_->imageData, s16_->widthStep,
          (MUInt32)(s16_->widthStep * s16_->height), (MUInt32*)sq_->imageData, sq_->widthStep,
          (MUInt32)(sq_->widthStep * sq_->height), kWin, kWin) != 0)
    return 0;
  for (int y = 0; y < kWin; ++y)
    std::memcpy(levels_[0]->imageData + y * levels_[0]->widthStep, w.px + y * kWin, kWin);
  // Copies only the header, so the sums stay shared. The height drops from 23 to the 21 rows of a
  // 20-row window's integral, while s16_ keeps its own height for the buffer size passed on the
  // next run.
  ovImage sum16 = *s16_;
  sum16.height = kWin + 1;
  for (int k = 1; k < 4; ++k)
    if (fpov_ComputeimgpyramidbasedonIntegral(levels_[k], &sum16, kWin, kWin, k, 0, 0) != 0) return 0;
  ovSetImagesForSparseClassifierCascade(sparse_, 1.0);
  FDCandidate c{0, 0};
  fpov_ComputeSparseInvVar_32shift(sparse_, sparse_->nScales - 1, &c, 1);
  return runSparseClassifier_32shift(sparse_, &c, orientation, conf, 0);
}

}  // namespace ft
