// The per-crop work of a smile or eye detection: the integral tables of a
// 48 x 38 mouth crop, the zoom of a 60 x 60 eye crop, the axis-aligned and
// rotating crops out of a 640 x 480 picture, and a cascade scan of every
// window of a mouth crop; each beside its OpenCV peer where one exists.
// Inputs come from a fixed seed; a checksum keeps every result alive.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "haar_table_builder.h"
#include "ossbd_cascade.h"
#include "ossbd_containers.h"
#include "ossbd_crop.h"
#include "ossbd_integral.h"

using namespace ossbd;

namespace {

// Times the small image steps behind smile and eye detection, most of them in pairs. Noise
// supplies the pixels, and both members of a pair use the same seed and geometry, so they do the
// same job on the same data. The names ending in _Ours and _OpenCV matter: Summary stores the
// times by name, and main puts those names together again to print each ratio.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  ssbd_test::Rng rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = static_cast<uint8_t>(rng.Next() >> 24);
  return v;
}

void BM_Integral_Ours(benchmark::State& st) {
  const std::vector<uint8_t> src = Noise(48 * 38, 1);
  // Both tables have an extra row and column, so a 48 x 38 crop needs 49 x 39 entries. The sums
  // use rows of 64 entries, which is the stride of 128 bytes; the squares use exactly 49 entries
  // of four bytes, or 196.
  std::vector<uint16_t> sum(64 * 41);
  std::vector<uint32_t> sq(49 * 39);
  for (auto _ : st) {
    OSSBD_IntegralImage_8u16u_32s_C1R(src.data(), 48, sum.data(), 128, sq.data(), 196, 48, 38);
    // Row 38, column 48 is the bottom right entry of each table, which covers the whole crop.
    benchmark::DoNotOptimize(sum[38 * 64 + 48] + sq[38 * 49 + 48]);
  }
}
BENCHMARK(BM_Integral_Ours);

void BM_Integral_OpenCV(benchmark::State& st) {
  const std::vector<uint8_t> pixels = Noise(48 * 38, 1);
  // The Mat wraps the vector without copying. Its constructor wants a non-const pointer, hence the
  // cast, but the pixels are only read.
  const cv::Mat src(38, 48, CV_8UC1, const_cast<uint8_t*>(pixels.data()));
  // Declared outside the loop: the first pass allocates the tables and later ones reuse them.
  cv::Mat sum, sq;
  for (auto _ : st) {
    cv::integral(src, sum, sq, CV_32S, CV_64F);
    benchmark::DoNotOptimize(sum.at<int>(38, 48));
  }
}
BENCHMARK(BM_Integral_OpenCV);

void BM_Zoom_Ours(benchmark::State& st) {
  const std::vector<uint8_t> src = Noise(60 * 60, 2);
  std::vector<uint8_t> dst(52 * 52);
  for (auto _ : st) {
    OSSBD_Zoom_bilinear(dst.data(), 60, 1178, 52, src.data(), 52, 52, 60, 60);
    // The last of the 52 x 52 output pixels. The other crops are sampled at their last pixel in
    // the same way.
    benchmark::DoNotOptimize(dst[51 * 52 + 51]);
  }
}
BENCHMARK(BM_Zoom_Ours);

void BM_Zoom_OpenCV(benchmark::State& st) {
  const std::vector<uint8_t> pixels = Noise(60 * 60, 2);
  const cv::Mat src(60, 60, CV_8UC1, const_cast<uint8_t*>(pixels.data()));
  cv::Mat dst;
  for (auto _ : st) {
    cv::resize(src, dst, cv::Size(52, 52), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.at<uint8_t>(51, 51));
  }
}
BENCHMARK(BM_Zoom_OpenCV);

// A 640 x 480 grey picture whose record points into its own luma vector, so it must not be copied.
struct Picture {
  std::vector<uint8_t> luma = Noise(640 * 480, 3);
  OSVL_OFFSCREEN off{};
  Picture() {
    off.format = 0x701;
    off.width = 640;
    off.height = 480;
    off.plane[0] = luma.data();
    off.pitch[0] = 640;
  }
};

void BM_MouthCrop_Ours(benchmark::State& st) {
  Picture p;
  std::vector<uint8_t> pixels(48 * 38);
  ovImage dst = {28, 48, 38, 8, 1, 48, pixels.data()};
  for (auto _ : st) {
    // Takes the 120 x 95 region at (200, 150) down to 48 x 38, a factor of 2.5 both ways. The peer
    // below cuts out the same rectangle as a view, without copying pixels.
    OSSBD_ovCvtSizeColor(&dst, 200, 150, 120, 95, &p.off, 0, 1);
    benchmark::DoNotOptimize(pixels[37 * 48 + 47]);
  }
}
BENCHMARK(BM_MouthCrop_Ours);

void BM_MouthCrop_OpenCV(benchmark::State& st) {
  Picture p;
  const cv::Mat src(480, 640, CV_8UC1, p.luma.data());
  cv::Mat dst;
  for (auto _ : st) {
    cv::resize(src(cv::Rect(200, 150, 120, 95)), dst, cv::Size(48, 38), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.at<uint8_t>(37, 47));
  }
}
BENCHMARK(BM_MouthCrop_OpenCV);

void BM_RotatedEyeCrop_Ours(benchmark::State& st) {
  Picture p;
  std::vector<uint8_t> pixels(60 * 60);
  ovImage dst = {28, 60, 60, 8, 1, 60, pixels.data()};
  MInt32 cs, sn, sx, sy;
  for (auto _ : st) {
    OSSBD_ovCvtClr_rotate_resize_crop(nullptr, &dst, 250, 180, 90, 60, &p.off, 0, 5, 300, 230, &cs, &sn, &sx, &sy);
    benchmark::DoNotOptimize(pixels[59 * 60 + 59]);
  }
}
BENCHMARK(BM_RotatedEyeCrop_Ours);

void BM_RotatedEyeCrop_OpenCV(benchmark::State& st) {
  Picture p;
  const cv::Mat src(480, 640, CV_8UC1, p.luma.data());
  // The matrix entries are 15-bit fixed point: 28378 / 32768 is about 0.866 and 16384 / 32768 is
  // 0.5, the cosine and sine of 30 degrees. The factor 1.5 stretches 60 output pixels over 90
  // source pixels.
  const double k = 1.5 / 32768.0;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 28378 * k, 16384 * k, 270.0, -16384 * k, 28378 * k, 190.0);
  cv::Mat dst;
  for (auto _ : st) {
    // With WARP_INVERSE_MAP the matrix leads from output to source. Pixel (0, 0) reads (270, 190)
    // and (59, 59) reads about (391, 222); all four corners fall inside the picture, so the border
    // colour is not used.
    cv::warpAffine(src, dst, m, cv::Size(60, 60), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar(255));
    benchmark::DoNotOptimize(dst.at<uint8_t>(59, 59));
  }
}
BENCHMARK(BM_RotatedEyeCrop_OpenCV);

// Every 20 x 14 window of a 48 x 38 crop through a cascade shaped like the
// main smile table (10 stages, 475 weak classifiers, random contents).
void BM_SmileScan(benchmark::State& st) {
  ssbd_test::Rng rng(4);
  std::vector<ssbd_test::Stage> stages;
  for (int n : {10, 20, 25, 30, 40, 50, 60, 70, 80, 90})
    stages.push_back(ssbd_test::RandomStage(rng, n, 20, 14, -static_cast<int32_t>(n) * 1500, 3000));
  const ssbd_test::Table table = ssbd_test::BuildTable(20, 14, stages);
  ovHidScaledHaarCascade* c = OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(table.data(), table.bytes(), 5, nullptr);
  // Width 64 at 16 bits and width 49 at 32 bits give the strides of 128 and 196 bytes passed to
  // the integral routine below.
  ovImage* sum = OSSBD_qovCreateImage(64, 41, OSSBD_DEPTH_16S, 1, nullptr);
  ovImage* sq = OSSBD_qovCreateImage(49, 39, OSSBD_DEPTH_32S, 1, nullptr);
  // Copies the image headers, so the cascade and the two images share one pixel buffer each. The
  // images must therefore live as long as the cascade is used, and the integral written into them
  // later is what the cascade reads.
  c->sum16 = *sum;
  c->sqsum = *sq;
  // Both set-up calls come after the images are attached and before the first window is run.
  OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(c);
  OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c);
  const std::vector<uint8_t> crop = Noise(48 * 38, 5);
  OSSBD_IntegralImage_8u16u_32s_C1R(crop.data(), 48, reinterpret_cast<MUInt16*>(sum->imageData), 128,
                                    reinterpret_cast<MUInt32*>(sq->imageData), 196, 48, 38);
  int64_t check = 0;
  for (auto _ : st) {
    // The window must fit completely: y runs from 0 to 24 and x from 0 to 28, which makes the 25 *
    // 29 = 725 windows reported below.
    for (int y = 0; y + 14 <= 38; ++y)
      for (int x = 0; x + 20 <= 48; ++x) {
        MInt64 conf = 0;
        MUInt32 inv = 0;
        // Adds both the verdict and the confidence, so neither output can be dropped.
        check += OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c, x, y, &conf, 0, &inv) + conf;
      }
    benchmark::DoNotOptimize(check);
  }
  st.counters["windows"] = 29 * 25;
  // The release call takes the address of a void pointer and so needs this copy. The images are
  // released after the cascade that shares their buffers.
  void* p = c;
  OSSBD_qovFree(&p, nullptr);
  OSSBD_qovReleaseImage(&sum, nullptr);
  OSSBD_qovReleaseImage(&sq, nullptr);
}
BENCHMARK(BM_SmileScan);

}  // namespace

namespace {

// The table, then ours / OpenCV for each pair (median with repetitions).
class Summary : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> t;
  // Stores the times before passing the runs on to the console table. The scan has no partner, so
  // it appears in that table only.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (kvSummaryRun(r)) t[kvSummaryKey(r)] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nours / OpenCV time (below 1 = ours faster)\n");
  for (const char* k : {"Integral", "Zoom", "MouthCrop", "RotatedEyeCrop"}) {
    const std::string a = std::string("BM_") + k + "_Ours", b = std::string("BM_") + k + "_OpenCV";
    // Both sides must have run, so a filter that drops one of them drops the line too; the last
    // test avoids dividing by zero.
    if (rep.t.count(a) && rep.t.count(b) && rep.t[b] > 0)
      std::printf("%-16s %.2f\n", k, rep.t[a] / rep.t[b]);
  }
  benchmark::Shutdown();
  return 0;
}
