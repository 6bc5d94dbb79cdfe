// Our JPEG decode into NV21 and encode at quality 98 against libjpeg-turbo
// called directly, on one 12 MP picture (a burst frame scaled to 4000 x
// 3000 by the layer, encoded 4:2:0 at quality 95 by libjpeg-turbo).
//
// Peers: decode: tjDecompressToYUVPlanes (the same raw planes our layer
// starts from) and tjDecompress2 to RGB; encode: tjCompressFromYUVPlanes
// (4:2:0 planes, as ours takes them) and tjCompress2 from RGB.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/mbitmap.h"
#include "platform/mstream.h"
#include "platform/postprocess.h"

namespace {

// Measures decoding and encoding of one picture by the platform layer and by libjpeg-turbo, then
// prints the time ratios. Get() prepares the picture once in all the forms the benchmarks need:
// JPEG bytes, RGB, NV21 and I420 planes. Each benchmark checks ok, sets up its handles and
// buffers, and loops over one codec call. Collector keeps the fastest repetition under the
// registered name, and main looks the pairs up by those same strings.
const int kW = 4000, kH = 3000;

// Shared by the benchmarks and kept until the program ends. The members are usable only when ok is
// true, since Get() can return with just some of them filled.
struct Fixture {
  std::vector<unsigned char> jpeg;     // 12 MP, 4:2:0, quality 95
  std::vector<unsigned char> rgb;      // the same picture as RGB
  MBITMAP nv21;                        // and as NV21
  std::vector<unsigned char> y, u, v;  // and as I420 planes
  bool ok = false;
};

// The flag is set before the work starts, so a failed preparation is not repeated: later callers
// get the same fixture with ok still false and skip.
Fixture& Get() {
  static Fixture f;
  static bool made = false;
  if (made) return f;
  made = true;
  const std::string path = std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/frame_001.jpg";
  HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
  if (!s) return f;
  MHandle ctx = createOMCM();
  std::memset(&f.nv21, 0, sizeof(f.nv21));
  // Size and format are set before loading, and the load fills a bitmap of that size, which is how
  // the smaller burst photo becomes 4000 x 3000.
  f.nv21.dwPixelArrayFormat = MPAF_YUV420_VU_SP;
  f.nv21.lWidth = kW;
  f.nv21.lHeight = kH;
  MdBitmapAlloc(&f.nv21);
  const MRESULT r = MdBitmapLoad(ctx, s, MD_BITMAP_TYPE_JPEG, &f.nv21);  // scaled up
  MStreamClose(s);
  destroyOMCM(ctx);
  if (r != MOK) return f;
  MBITMAP rgba = {};
  rgba.dwPixelArrayFormat = MPAF_RGBA8888;
  rgba.lWidth = kW;
  rgba.lHeight = kH;
  MdBitmapAlloc(&rgba);
  CPostProcess pp;
  pp.DoPostProcess(&f.nv21, &rgba);
  f.rgb.resize((size_t)kW * kH * 3);
  // Keeps the first three of every four bytes and drops the fourth. The plane is read as one run
  // of pixels, which relies on rows without padding; the luma and chroma copies below rely on it
  // too.
  for (size_t i = 0; i < (size_t)kW * kH; ++i) std::memcpy(&f.rgb[3 * i], rgba.pPlane[0] + 4 * i, 3);
  MBitmapFree(&rgba);
  f.y.assign(f.nv21.pPlane[0], f.nv21.pPlane[0] + (size_t)kW * kH);
  f.u.resize((size_t)kW * kH / 4);
  f.v.resize((size_t)kW * kH / 4);
  // NV21 stores V before U, so even bytes go to v and odd bytes to u, 3,000,000 of each.
  for (size_t i = 0; i < f.u.size(); ++i) {
    f.v[i] = f.nv21.pPlane[2][2 * i];
    f.u[i] = f.nv21.pPlane[2][2 * i + 1];
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With out null the library allocates the buffer, which therefore goes back through tjFree. The
  // zero pitch means tightly packed rows. This JPEG is the common input of the decode benchmarks.
  if (tjCompress2(tj, f.rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, TJSAMP_420, 95, 0) == 0) {
    f.jpeg.assign(out, out + size);
    f.ok = true;
  }
  tjFree(out);
  tjDestroy(tj);
  return f;
}

uint64_t g_checksum = 0;

void BM_OursDecodeNV21(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no data");
  MHandle ctx = createOMCM();
  MBITMAP b = {};
  b.dwPixelArrayFormat = MPAF_YUV420_VU_SP;
  b.lWidth = kW;
  b.lHeight = kH;
  MdBitmapAlloc(&b);
  // Bitmap, stream and context are made once, so the loop times the load call alone.
  HMSTREAM s = MStreamOpenFromMemoryBlock(f.jpeg.data(), (MInt32)f.jpeg.size());
  for (auto _ : state) {
    // A failed load ends the benchmark with an error, so a quick failure cannot pass for a fast
    // decode.
    if (MdBitmapLoad(ctx, s, MD_BITMAP_TYPE_JPEG, &b) != MOK) return state.SkipWithError("decode failed");
    // One luma and one chroma byte feed the printed checksum, so the decoded pixels count as used.
    g_checksum += b.pPlane[0][12345] + b.pPlane[2][777];
  }
  MStreamClose(s);
  MBitmapFree(&b);
  destroyOMCM(ctx);
}

// The scoring road's decode: 12 MP into 640 x 480 (DCT scaling, then area
// average), for reference next to the full-size figures.
void BM_OursDecodeNV21To640x480(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no data");
  MHandle ctx = createOMCM();
  MBITMAP b = {};
  b.dwPixelArrayFormat = MPAF_YUV420_VU_SP_ENC;
  // 4000 / 640 and 3000 / 480 are both 6.25, so the picture keeps its shape. No ratio is printed
  // for this benchmark.
  b.lWidth = 640;
  b.lHeight = 480;
  MdBitmapAlloc(&b);
  HMSTREAM s = MStreamOpenFromMemoryBlock(f.jpeg.data(), (MInt32)f.jpeg.size());
  for (auto _ : state) {
    if (MdBitmapLoad(ctx, s, MD_BITMAP_TYPE_JPEG, &b) != MOK) return state.SkipWithError("decode failed");
    g_checksum += b.pPlane[0][12345];
  }
  MStreamClose(s);
  MBitmapFree(&b);
  destroyOMCM(ctx);
}

void BM_TurboDecodeYUVPlanes(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no data");
  tjhandle tj = tjInitDecompress();
  // The JPEG is 4:2:0, so each chroma plane has half the width and half the height: 2000 x 1500
  // bytes with a stride of 2000.
  std::vector<unsigned char> y((size_t)kW * kH), u((size_t)kW * kH / 4), v((size_t)kW * kH / 4);
  unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  int strides[3] = {kW, kW / 2, kW / 2};
  for (auto _ : state) {
    tjDecompressToYUVPlanes(tj, f.jpeg.data(), f.jpeg.size(), planes, kW, strides, kH, 0);
    g_checksum += y[12345] + v[777];
  }
  tjDestroy(tj);
}

// Does more work than the plane decode, because it also upsamples the chroma and converts to RGB.
void BM_TurboDecompress2Rgb(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no data");
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> rgb((size_t)kW * kH * 3);
  for (auto _ : state) {
    tjDecompress2(tj, f.jpeg.data(), f.jpeg.size(), rgb.data(), kW, 0, kH, TJPF_RGB, 0);
    g_checksum += rgb[12345];
  }
  tjDestroy(tj);
}

void BM_OursEncodeQ98(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no data");
  MHandle ctx = createOMCM();
  // Copies the record but not the pixels, which still belong to the fixture. Hence there is no
  // MBitmapFree at the end, and only the format of the copy is changed.
  MBITMAP b = f.nv21;
  b.dwPixelArrayFormat = MPAF_YUV420_VU_SP_ENC;
  for (auto _ : state) {
    // A new memory stream for each iteration, so every encode starts with empty output. The
    // libjpeg-turbo encoders likewise get a fresh buffer each time.
    HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
    MdBitmapSaveEx(ctx, s, MD_BITMAP_TYPE_JPEG, &b, 98, b.dwPixelArrayFormat);
    g_checksum += (uint64_t)MStreamGetSize(s);
    MStreamClose(s);
  }
  destroyOMCM(ctx);
}

void BM_TurboCompressFromYUVPlanesQ98(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no data");
  tjhandle tj = tjInitCompress();
  const unsigned char* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
  int strides[3] = {kW, kW / 2, kW / 2};
  for (auto _ : state) {
    // Reset to null in each iteration so that the library allocates the output itself; allocation
    // and release are part of the measured time.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompressFromYUVPlanes(tj, planes, kW, strides, kH, TJSAMP_420, &out, &size, 98, 0);
    g_checksum += size;
    tjFree(out);
  }
  tjDestroy(tj);
}

// Takes RGB, so its time includes the colour conversion and chroma reduction that the plane
// encoder above does not need.
void BM_TurboCompress2RgbQ98(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no data");
  tjhandle tj = tjInitCompress();
  for (auto _ : state) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, f.rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, TJSAMP_420, 98, 0);
    g_checksum += size;
    tjFree(out);
  }
  tjDestroy(tj);
}

class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // The "min" statistic registered in main overwrites whatever is stored, while a single run
      // is taken only when its name has no value yet.
      const bool best = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
      if (best || (r.run_type == Run::RT_Iteration && r.iterations > 0 && !ms.count(r.run_name.function_name)))
        ms[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // All benchmarks get the same settings here, so both sides of a ratio are measured alike. The
  // registered strings are also the keys used by the ratios below.
  for (auto* b : {benchmark::RegisterBenchmark("OursDecodeNV21", BM_OursDecodeNV21),
                  benchmark::RegisterBenchmark("TurboDecodeYUVPlanes", BM_TurboDecodeYUVPlanes),
                  benchmark::RegisterBenchmark("OursDecodeNV21To640x480", BM_OursDecodeNV21To640x480),
                  benchmark::RegisterBenchmark("TurboDecompress2Rgb", BM_TurboDecompress2Rgb),
                  benchmark::RegisterBenchmark("OursEncodeQ98", BM_OursEncodeQ98),
                  benchmark::RegisterBenchmark("TurboCompressFromYUVPlanesQ98", BM_TurboCompressFromYUVPlanesQ98),
                  benchmark::RegisterBenchmark("TurboCompress2RgbQ98", BM_TurboCompress2RgbQ98)})
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(7)
        ->ReportAggregatesOnly(true)
        // The fastest repetition: the least disturbed by other work on the
        // machine, for both sides alike.
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  benchmark::Initialize(&argc, argv);
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // A benchmark that did not run counts as 0, and a ratio with a missing peer prints as 0.000.
  auto at = [&](const char* n) { return rep.ms.count(n) ? rep.ms[n] : 0.0; };
  auto ratio = [&](const char* a, const char* b) { return at(b) > 0 ? at(a) / at(b) : 0.0; };
  std::printf("\nours / peer (fastest of 7 repetitions, real time per 12 MP picture; 1.10 = 10 %% overhead)\n");
  std::printf("decode NV21 / tjDecompressToYUVPlanes  %.3f\n", ratio("OursDecodeNV21", "TurboDecodeYUVPlanes"));
  std::printf("decode NV21 / tjDecompress2 (RGB)      %.3f\n", ratio("OursDecodeNV21", "TurboDecompress2Rgb"));
  std::printf("encode q98  / tjCompressFromYUVPlanes  %.3f\n", ratio("OursEncodeQ98", "TurboCompressFromYUVPlanesQ98"));
  std::printf("encode q98  / tjCompress2 (RGB)        %.3f\n", ratio("OursEncodeQ98", "TurboCompress2RgbQ98"));
  std::printf("checksum %llx\n", (unsigned long long)g_checksum);
  benchmark::Shutdown();
  return 0;
}
