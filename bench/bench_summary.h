// The one time per benchmark that a summary line after the table uses: the
// median aggregate when repetitions ran, else the plain run.  The standard
// deviation and the other aggregates never stand in for a time, also under
// --benchmark_report_aggregates_only.  Summary lines print ours / peer:
// below 1 means ours is faster.
#ifndef KV_BENCH_SUMMARY_H
#define KV_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <string>

// True for the runs whose time a summary keeps.  Within one report the
// median follows its repetitions, so keeping the last such run gives the
// median whenever there is one.
inline bool kvSummaryRun(const benchmark::BenchmarkReporter::Run& r) {
  if (r.error_occurred) return false;
  if (r.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) return r.aggregate_name == "median";
  return r.iterations > 0;
}

// The benchmark's function name with its arguments ("BM_Name/3/1"), the
// same for plain runs and their aggregates.
inline std::string kvSummaryKey(const benchmark::BenchmarkReporter::Run& r) {
  return r.run_name.args.empty() ? r.run_name.function_name
                                 : r.run_name.function_name + "/" + r.run_name.args;
}

#endif
