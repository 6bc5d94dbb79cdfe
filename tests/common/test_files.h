// Files for tests and benchmarks: whole-file reads and the paths of the
// shared burst frames.
#ifndef KV_TESTS_COMMON_TEST_FILES_H
#define KV_TESTS_COMMON_TEST_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kvtest {

// The whole file; false when it cannot be opened or read completely.
inline bool ReadFile(const std::string& path, std::vector<unsigned char>* out) {
  out->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

// Frame `index` (from 1) of the shared stairs burst under dataDir.
inline std::string BurstFramePath(const char* dataDir, int index) {
  char name[64];
  std::snprintf(name, sizeof name, "/bursts/group-stairs-7/frame_%03d.jpg", index);
  return std::string(dataDir) + name;
}

}  // namespace kvtest

#endif
