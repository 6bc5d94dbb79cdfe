// The faces of faces/mtfl-80 with their head-pose class (1 left half
// profile .. 3 frontal .. 5 right half profile), in the order of its
// labels.csv: the order the face trainer's splits count in.  Read by the
// face trainer and by face_eval's pasted faces.
#ifndef KV_TOOLS_MTFL_LABELS_H
#define KV_TOOLS_MTFL_LABELS_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct MtflFace {
  std::string file; /* under faces/mtfl-80 */
  int pose;
};

// The faces listed in DATA_DIR/faces/mtfl-80/labels.csv; empty when it
// cannot be read.
inline std::vector<MtflFace> ReadMtflFaces(const std::string& dataDir) {
  std::vector<MtflFace> v;
  std::ifstream lab(dataDir + "/faces/mtfl-80/labels.csv");
  std::string line;
  std::getline(lab, line);
  while (std::getline(lab, line)) {
    std::stringstream ss(line);
    std::string file, smile, pose;
    std::getline(ss, file, ',');
    std::getline(ss, smile, ',');
    std::getline(ss, pose, ',');
    if (!file.empty()) v.push_back(MtflFace{file, std::atoi(pose.c_str())});
  }
  return v;
}

#endif
