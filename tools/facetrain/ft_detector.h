/* The detector's own evaluation of a trained table on one 20 x 20 window:
 * the table goes through the detector's loader and cascade preparation, the
 * window through its integral and level kernels, and the verdict comes from
 * its runners (LUT: the verification runner at scale 1.0; sparse: the
 * scanning runner with the scan's inverse deviation).  Used to check that
 * trainer and detector agree and to measure shipped tables. */
#ifndef KV_TOOLS_FACETRAIN_FT_DETECTOR_H
#define KV_TOOLS_FACETRAIN_FT_DETECTOR_H

#include <cstdint>
#include <vector>

#include "facedetect/fd_cascade.h"
#include "tools/facetrain/ft_train.h"

namespace ft {

class DetectorWindow {
 public:
  DetectorWindow();
  ~DetectorWindow();
  DetectorWindow(const DetectorWindow&) = delete;
  DetectorWindow& operator=(const DetectorWindow&) = delete;
  /* Loads and prepares a table; a mirror table needs its source table.
   * False when the detector refuses either. */
  bool load(Format f, const std::vector<uint8_t>& table, const std::vector<uint8_t>* source = nullptr);
  /* The runner's result on the window in orientation 1..4 (1 pass, else
   * 0 or minus the rejecting stage) and its confidence. */
  int32_t run(const Window& w, int orientation, int32_t* conf);
  /* Loaded stage count (the runner's nStages). */
  int stages() const;
  ovLUTHidCascade* lut() const { return lut_; }
  ovLUTHidSparseCascade* sparse() const { return sparse_; }

 private:
  static constexpr int kCrop = 50; /* the confirmation crop's side */
  Format format_ = Format::kLut;
  ovMemManager* arena_ = nullptr;
  ovLUTHidCascade* lut_ = nullptr;
  ovLUTHidCascade* lutSource_ = nullptr;
  ovLUTHidSparseCascade* sparse_ = nullptr;
  ovLUTHidSparseCascade* sparseSource_ = nullptr;
  std::vector<uint8_t> table_, source_;
  ovImage* sum_ = nullptr;
  ovImage* sq_ = nullptr;
  ovImage* s16_ = nullptr;
  ovImage* levels_[4] = {};
};

}  // namespace ft

#endif
