// Tests that need the shared data (../shared/data, KV_DATA_DIR): without it
// they skip, saying so, except when CI runs (CI=true), where the data must
// be there and a missing file fails the test with the reason.
//
//   if (!LoadFrame(path)) KV_SKIP_DATA() << "burst data not found";
#ifndef KV_TESTS_COMMON_SHARED_DATA_H
#define KV_TESTS_COMMON_SHARED_DATA_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kvtest {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace kvtest

// Streams like GTEST_SKIP(): a skip outside CI, a fatal failure in CI.
#define KV_SKIP_DATA()                                                                                       \
  return ::testing::internal::AssertHelper(::kvtest::InCi() ? ::testing::TestPartResult::kFatalFailure      \
                                                            : ::testing::TestPartResult::kSkip,             \
                                           __FILE__, __LINE__,                                              \
                                           ::kvtest::InCi() ? "shared data missing while CI runs "          \
                                                              "(it must lie in ../shared/data)"           \
                                                            : "shared data missing") = ::testing::Message()

#endif
