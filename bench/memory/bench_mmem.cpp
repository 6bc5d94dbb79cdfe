// The memory manager against malloc/free on one allocation trace: a 60 MiB
// arena holding thousands of live blocks of engine-like sizes (small
// records, rows, planes), freed in random order.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"

#include <cstdlib>
#include <random>
#include <vector>

#include "platform/mmem.h"

namespace {

// Replays one fixed list of allocations and frees through two allocators and compares the times.
// MakeTrace decides sizes and order in advance, so Replay spends no time on random numbers and
// both allocators get identical requests. BM_MemMgr and BM_Malloc supply only the two calls, and
// the reporter in main divides their times.
struct Op {
  bool alloc;
  uint32_t size;  // alloc: bytes; free: index of the live slot
};

std::vector<Op> MakeTrace(size_t ops, size_t maxLive) {
  std::mt19937 rng(12345);
  std::vector<Op> trace;
  size_t live = 0;
  for (size_t i = 0; i < ops; ++i) {
    // An empty set forces an allocation and a full one forces a free. In between, 55 % allocations
    // let the live count climb by about one per ten operations, so it reaches 4000 after some
    // 40,000 of the 200,000 and then stays near it.
    bool alloc = live == 0 || (live < maxLive && rng() % 100 < 55);
    if (alloc) {
      // The three classes average about 136, 4,350 and 116,000 bytes. Weighted 70, 25 and 5 % that
      // is about 7,000 bytes a block, so 4000 live blocks hold roughly 28 MB of the arena.
      uint32_t r = rng() % 100, n;
      if (r < 70) n = 16 + rng() % 240;          // records
      else if (r < 95) n = 256 + rng() % 8192;   // rows, tables
      else n = 16384 + rng() % 200000;           // planes
      trace.push_back({true, n});
      ++live;
    } else {
      trace.push_back({false, (uint32_t)(rng() % live)});
      --live;
    }
  }
  return trace;
}

const std::vector<Op>& Trace() {
  static const std::vector<Op> t = MakeTrace(200000, 4000);
  return t;
}

template <class Alloc, class Free>
void Replay(benchmark::State& state, Alloc alloc, Free release) {
  const auto& trace = Trace();
  std::vector<void*> live;
  // More than the 4000 blocks the trace can have live, so the vector never grows inside the timed
  // loop.
  live.reserve(4096);
  uintptr_t sum = 0;
  for (auto _ : state) {
    for (const Op& op : trace) {
      if (op.alloc) {
        void* p = alloc(op.size);
        if (p) {
          static_cast<uint8_t*>(p)[0] = 1;  // touch, as a caller would
          live.push_back(p);
        }
      } else if (!live.empty()) {
        // The index was drawn below the live count of the trace. If an allocation returned null,
        // fewer blocks are live here, and the modulo brings the index back into range.
        size_t i = op.size % live.size();
        sum += (uintptr_t)live[i];
        release(live[i]);
        // The last block fills the gap, so removal takes constant time and both allocators free in
        // the same order.
        live[i] = live.back();
        live.pop_back();
      }
    }
    // The trace ends with blocks still live. Freeing them returns the allocator to empty for the
    // next iteration, and this is part of the measured time.
    for (void* p : live) release(p);
    live.clear();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * (int64_t)trace.size());
}

void BM_MemMgr(benchmark::State& state) {
  // Static, so the 60 MiB are allocated and zeroed once, while the manager on top is created anew
  // for each call of the benchmark.
  static std::vector<uint8_t> block(60u << 20);
  MHandle h = MMemMgrCreate(block.data(), (MUInt32)block.size());
  Replay(state, [h](uint32_t n) { return MMemAlloc(h, n); }, [h](void* p) { MMemFree(h, p); });
  // The peak has to be read before the manager is destroyed.
  state.counters["peak_MiB"] = MMemMgrGetPeak(h) / 1048576.0;
  MMemMgrDestroy(h);
}

void BM_Malloc(benchmark::State& state) {
  Replay(state, [](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}

BENCHMARK(BM_MemMgr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Malloc)->Unit(benchmark::kMillisecond);

}  // namespace

// Prints our time / malloc time after the table.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    double ours = 0, peer = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& r : runs) {
        if (!kvSummaryRun(r)) continue;
        // Matches the start of the name, so suffixes added by the library do not matter. The last
        // accepted run of each side is the one kept.
        if (r.benchmark_name().find("BM_MemMgr") == 0) ours = r.GetAdjustedRealTime();
        if (r.benchmark_name().find("BM_Malloc") == 0) peer = r.GetAdjustedRealTime();
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.peer > 0) printf("memory manager / malloc time ratio: %.2f\n", reporter.ours / reporter.peer);
  benchmark::Shutdown();
  return 0;
}
