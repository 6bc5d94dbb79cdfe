// A burst folder's faces.csv: one face box per person and frame (left and
// top inclusive, right and bottom exclusive, full-frame pixels), as the
// tests, benchmarks and checking programs read it.  Plain C++ only, so the
// checking programs that link nothing of the library can use it too.
#ifndef KV_TESTS_COMMON_FACES_CSV_H
#define KV_TESTS_COMMON_FACES_CSV_H

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

struct CsvFace {
  std::string frame;
  int person, l, t, r, b;
};

// Every face of the file in its order (the header line skipped); a line
// that does not hold a name and five numbers is passed over.  Empty when
// the file cannot be read.
inline std::vector<CsvFace> ReadFacesCsv(const std::string& path) {
  std::vector<CsvFace> out;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream s(line);
    CsvFace f;
    if (s >> f.frame >> f.person >> f.l >> f.t >> f.r >> f.b) out.push_back(f);
  }
  return out;
}

}  // namespace kvtest

#endif
