// Seam max-flow and region labelling against their peers.
//
// Inputs: frames 1 and 2 of the group-stairs burst at 960 x 540, in the
// working format (three full-size planes); the seam graphs are those of the
// graph-cut seam around a face (edge capacities from the two frames, the
// ROI border and another face tied to the sink, the face outline to the
// source), at about 300 x 300 and 650 x 486 nodes.  The generic solver
// (Boykov-Kolmogorov, libmaxflow) gets the same graph.  Labelling: the
// thresholded frame difference, against cv::connectedComponentsWithStats.
// After the runs the ratios peer time / our time are printed.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <maxflow/graph.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "okelvory_segment.h"

namespace {

// Three full-size planes with stride w. The size is fixed and Load scales any picture to it, so
// the rectangles used below hold for 960 x 540 coordinates.
struct Frame {
  int w = 960, h = 540;
  std::vector<uint8_t> p[3];
};

bool Load(const std::string& path, Frame* f) {
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) return false;
  cv::Mat small, yuv;
  cv::resize(bgr, small, cv::Size(f->w, f->h), 0, 0, cv::INTER_AREA);
  cv::cvtColor(small, yuv, cv::COLOR_BGR2YUV);
  for (int c = 0; c < 3; ++c) f->p[c].resize((size_t)f->w * f->h);
  for (int y = 0; y < f->h; ++y)
    for (int x = 0; x < f->w; ++x)
      for (int c = 0; c < 3; ++c) f->p[c][(size_t)y * f->w + x] = yuv.at<cv::Vec3b>(y, x)[c];
  return true;
}

// One seam graph: ROI, capacities of the right and down edges, terminals.
struct SeamGraph {
  // Row-major arrays of W * H entries. right[i] joins node i to i + 1 and down[i] joins it to i +
  // W; entries without such a neighbour stay 0.
  int W, H;
  std::vector<uint16_t> right, down;
  std::vector<uint16_t> src, snk;  // final terminal capacities
};

// Rectangles are in frame coordinates with inclusive right and bottom edges, hence the + 1: 338 to
// 637 is 300 nodes. The ROI must lie inside both frames, as pixel reads are not clipped.
SeamGraph Build(const Frame& a, const Frame& b, MRECT roi, MRECT face, MRECT other) {
  SeamGraph g;
  g.W = roi.right - roi.left + 1;
  g.H = roi.bottom - roi.top + 1;
  const size_t n = (size_t)g.W * g.H;
  g.right.assign(n, 0);
  g.down.assign(n, 0);
  g.src.assign(n, 0);
  g.snk.assign(n, 0);
  auto at = [&](const Frame& f, int c, int x, int y) {
    return (int)f.p[c][(size_t)(roi.top + y) * f.w + roi.left + x];
  };
  // Cost of cutting between neighbours p and q: the squared frame difference at both, divided by
  // the strongest channel gradient in each frame. With a difference of 10 in all channels, d = 600
  // gives 100 on flat content and 10 when both gradients are 9, so the seam prefers matching areas
  // and existing edges.
  auto cap = [&](int px, int py, int qx, int qy) {
    int ga = 0, gb = 0, d = 0;
    for (int c = 0; c < 3; ++c) {
      ga = std::max(ga, std::abs(at(a, c, qx, qy) - at(a, c, px, py)));
      gb = std::max(gb, std::abs(at(b, c, qx, qy) - at(b, c, px, py)));
      const int dp = at(a, c, px, py) - at(b, c, px, py), dq = at(a, c, qx, qy) - at(b, c, qx, qy);
      d += dp * dp + dq * dq;
    }
    // The + 1 terms avoid division by zero. The largest result is 255 * 255 = 65025, which still
    // fits 16 bits.
    return (uint16_t)(d / (3 * (ga + 1 + gb + 1)));
  };
  for (int y = 0; y < g.H; ++y)
    for (int x = 0; x < g.W; ++x) {
      if (x + 1 < g.W) g.right[(size_t)y * g.W + x] = cap(x, y, x + 1, y);
      if (y + 1 < g.H) g.down[(size_t)y * g.W + x] = cap(x, y, x, y + 1);
    }
  // Ties the rim of a rectangle to a terminal and leaves its interior free. Loops are clipped to
  // the ROI but the rim test uses the unclipped edges, so a side outside is not drawn: with the
  // ROI starting at 338, the other face's left edge at 327 is skipped.
  auto outline = [&](MRECT r, uint16_t s, uint16_t t) {
    const int l = r.left - roi.left, rr = r.right - roi.left, tp = r.top - roi.top, bt = r.bottom - roi.top;
    for (int y = std::max(tp, 0); y <= std::min(bt, g.H - 1); ++y)
      for (int x = std::max(l, 0); x <= std::min(rr, g.W - 1); ++x)
        if (x == l || x == rr || y == tp || y == bt) {
          g.src[(size_t)y * g.W + x] = s;
          g.snk[(size_t)y * g.W + x] = t;
        }
  };
  outline(roi, 0, 4096);
  outline(other, 0, 4096);
  // Drawn last on purpose of the result: where outlines overlap, the face overwrites both
  // terminals and stays with the source.
  outline(face, 4096, 0);
  return g;
}

// Inputs and results shared with the benchmark functions. main fills the frames and graphs before
// running; gTimes is keyed by run name and gFlows by solver and size.
Frame* gA = nullptr;
Frame* gB = nullptr;
std::vector<SeamGraph> gGraphs;
std::map<std::string, double> gTimes;
std::map<std::string, double> gFlows;

void BM_GridMaxflow(benchmark::State& state) {
  const SeamGraph& s = gGraphs[state.range(0)];
  uint32_t flow = 0;
  for (auto _ : state) {
    // The graph is built, solved and freed inside the timed loop, as in BM_GenericMaxflow, so the
    // ratio compares the whole job.
    GridGraph_2D_4C g;
    GridGraph_2D_4C_init(&g, s.W, s.H, nullptr);
    for (int y = 0; y < s.H; ++y)
      for (int x = 0; x < s.W; ++x) {
        const size_t i = (size_t)y * s.W + x;
        // Terminals and edges are addressed by the id from node_id, while the capacity arrays use
        // the row-major i; the two must not be mixed.
        const uint32_t id = node_id(&g, x, y);
        // The same capacity in both directions makes the edge undirected. (0, 1) is the step down
        // and (1, 0) the step right.
        if (y + 1 < s.H) set_neighbor_cap(&g, id, 0, 1, s.down[i], s.down[i]);
        if (x + 1 < s.W) set_neighbor_cap(&g, id, 1, 0, s.right[i], s.right[i]);
      }
    for (int y = 0; y < s.H; ++y)
      for (int x = 0; x < s.W; ++x) {
        const size_t i = (size_t)y * s.W + x;
        if (s.src[i] || s.snk[i]) set_terminal_cap(&g, node_id(&g, x, y), s.src[i], s.snk[i]);
      }
    compute_maxflow(&g);
    flow = get_flow(&g);
    benchmark::DoNotOptimize(flow);
    GridGraph_2D_4C_uninit(&g);
  }
  // Kept so that main can print both solvers' flows side by side. The maximum flow of a graph is
  // unique, so they should agree even if the cuts differ.
  gFlows["grid/" + std::to_string(s.W) + "x" + std::to_string(s.H)] = flow;
}

void BM_GenericMaxflow(benchmark::State& state) {
  const SeamGraph& s = gGraphs[state.range(0)];
  long flow = 0;
  for (auto _ : state) {
    typedef maxflow::Graph<int, int, int> G;
    const int n = s.W * s.H;
    // Room for n nodes and 2n edges. A 300 x 300 grid has 179,400 edges, just under the 180,000
    // reserved, so the arrays need not grow during the build.
    G g(n, 2 * n);
    // Nodes must exist before weights or edges refer to them. They are numbered from 0, so the
    // row-major index serves as the id.
    g.add_node(n);
    for (int y = 0; y < s.H; ++y)
      for (int x = 0; x < s.W; ++x) {
        const int i = y * s.W + x;
        if (s.src[i] || s.snk[i]) g.add_tweights(i, s.src[i], s.snk[i]);
        if (y + 1 < s.H) g.add_edge(i, i + s.W, s.down[i], s.down[i]);
        if (x + 1 < s.W) g.add_edge(i, i + 1, s.right[i], s.right[i]);
      }
    flow = g.maxflow();
    benchmark::DoNotOptimize(flow);
  }
  gFlows["generic/" + std::to_string(s.W) + "x" + std::to_string(s.H)] = (double)flow;
}

// Whole seam, as the engine calls it, for reference.
void BM_PortionCut2(benchmark::State& state) {
  const int k = (int)state.range(0);
  // These rectangles are separate from the ones main passes to Build. The sizes match, 300 x 300
  // and 650 x 486, but the seams are not the same graphs.
  static const MRECT rois[2] = {{330, 60, 629, 359}, {160, 30, 809, 515}};
  static const MRECT faces[2] = {{402, 148, 454, 200}, {402, 148, 454, 200}};
  static const MRECT others[2] = {{327, 230, 377, 281}, {327, 230, 377, 281}};
  OSVL_OFFSCREEN a{}, b{};
  // Wraps the loaded planes without copying; the rows are packed, so the pitch equals the width.
  for (OSVL_OFFSCREEN* im : {&a, &b}) {
    Frame* f = im == &a ? gA : gB;
    im->format = OSVL_PAF_I444;
    im->width = f->w;
    im->height = f->h;
    for (int c = 0; c < 3; ++c) {
      im->plane[c] = f->p[c].data();
      im->pitch[c] = f->w;
    }
  }
  std::vector<uint8_t> mask((size_t)gA->w * gA->h);
  // A local copy, because the call takes a non-const pointer and the table is const.
  MRECT other = others[k];
  for (auto _ : state) {
    const MRECT& r = rois[k];
    const MRECT& f = faces[k];
    PortionCut2(mask.data(), &a, &b, f.left, f.top, f.right, f.bottom, r.left, r.top, r.right,
                r.bottom, &other, 1, nullptr);
    benchmark::DoNotOptimize(mask.data());
  }
}

std::vector<uint8_t> gDiff;
void BM_RegionLabel(benchmark::State& state) {
  OKELVORYTRegionLabel st{};
  // The benchmark argument is the region capacity. Setup happens once, outside the timing, and the
  // same state serves all iterations until it is cleared below.
  OKELVORYTRegionLabel_Init(nullptr, &st, 0, 0, gA->w, gA->h, gA->w, gA->h, (MInt32)state.range(0));
  int n = 0;
  for (auto _ : state) {
    n = OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, &st, gDiff.data(), 8, 255, 1);
    benchmark::DoNotOptimize(n);
  }
  state.counters["regions"] = n;
  OKELVORYTRegionLabel_Clear(nullptr, &st);
}

void BM_OpenCvComponents(benchmark::State& state) {
  cv::Mat m(gA->h, gA->w, CV_8U, gDiff.data());
  cv::Mat labels, stats, centroids;
  int n = 0;
  for (auto _ : state) {
    // OpenCV counts the background as label 0; subtracting it makes the number comparable with the
    // regions counter above.
    n = cv::connectedComponentsWithStats(m, labels, stats, centroids, 8, CV_32S) - 1;
    benchmark::DoNotOptimize(n);
  }
  state.counters["regions"] = n;
}

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark.
    for (const Run& r : runs) {
      // Aggregates share the run name of their repetitions, so a mean or standard deviation let
      // through here would overwrite the time in gTimes.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      gTimes[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Static, because gA and gB keep pointing at them while the benchmarks run.
  static Frame a, b;
  const std::string dir = std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/";
  if (!Load(dir + "frame_001.jpg", &a) || !Load(dir + "frame_002.jpg", &b)) {
    std::fprintf(stderr, "burst frames not found under %s\n", dir.c_str());
    return 1;
  }
  gA = &a;
  gB = &b;
  // Person 4 of frame 1 at half size, another face (person 2) to its left.
  const MRECT face = {976 / 2, 154 / 2, 1073 / 2, 251 / 2};
  // Coordinates were taken at full size and are halved for the 960 x 540 frames.
  const MRECT other = {655 / 2, 463 / 2, 754 / 2, 562 / 2};
  gGraphs.push_back(Build(a, b, MRECT{338, 0, 637, 299}, face, other));
  gGraphs.push_back(Build(a, b, MRECT{160, 30, 809, 515}, face, other));
  gDiff.resize((size_t)a.w * a.h);
  // Strictly above 12: a luma difference of 12 gives 0 and 13 gives 255, the value passed to the
  // labeller.
  for (size_t i = 0; i < gDiff.size(); ++i) gDiff[i] = std::abs(a.p[0][i] - b.p[0][i]) > 12 ? 255 : 0;

  for (int k = 0; k < 2; ++k) {
    const std::string size = std::to_string(gGraphs[k].W) + "x" + std::to_string(gGraphs[k].H);
    // The argument is the index into gGraphs and ends up in the run name, as in
    // "grid_maxflow/300x300/0".
    benchmark::RegisterBenchmark(("grid_maxflow/" + size).c_str(), BM_GridMaxflow)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("generic_maxflow/" + size).c_str(), BM_GenericMaxflow)->Arg(k)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("PortionCut2/300x300", BM_PortionCut2)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PortionCut2/650x486", BM_PortionCut2)->Arg(1)->Unit(benchmark::kMillisecond);
  // The second capacity appears in the run name as a number, and the summary below looks for
  // 32767.
  benchmark::RegisterBenchmark("region_label/960x540", BM_RegionLabel)->Arg(500)->Arg(KV_REGION_MAX)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("opencv_components/960x540", BM_OpenCvComponents)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  for (int k = 0; k < 2; ++k) {
    const std::string size = std::to_string(gGraphs[k].W) + "x" + std::to_string(gGraphs[k].H);
    // A size was run with one index, so one of the two lookups finds nothing and adds the 0 that
    // operator[] inserts. The sum is the time that exists, without working out which index it had.
    const double ours = gTimes["grid_maxflow/" + size + "/0"] + gTimes["grid_maxflow/" + size + "/1"];
    const double peer = gTimes["generic_maxflow/" + size + "/0"] + gTimes["generic_maxflow/" + size + "/1"];
    // Skipped when a filter left out either side. The printed value is our time over the peer's,
    // so below 1 means ours is faster.
    if (ours > 0 && peer > 0)
      std::printf("max-flow %s: grid / generic time = %.2f (flows %.0f grid, %.0f generic)\n",
                  size.c_str(), ours / peer, gFlows["grid/" + size], gFlows["generic/" + size]);
  }
  // Both labelling benchmarks use microseconds, so their times divide directly.
  const double cvl = gTimes["opencv_components/960x540"];
  for (const char* cap : {"500", "32767"}) {
    const double lab = gTimes[std::string("region_label/960x540/") + cap];
    if (lab > 0 && cvl > 0)
      std::printf("labelling 960x540, capacity %s: ours / opencv time = %.2f\n", cap, lab / cvl);
  }
  benchmark::Shutdown();
  return 0;
}
