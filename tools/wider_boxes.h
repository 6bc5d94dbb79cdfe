// The face boxes of eval/wider-val (boxes.txt): per photo its file, its
// original size (the stored photos are stretched to 416 x 416) and every
// face box in original pixels with its flags.  Read by face_eval, which
// scores the photos, and by the face trainer, which mines the calibration
// photos it may train on (--wider-neg) with every face painted out.
#ifndef KV_TOOLS_WIDER_BOXES_H
#define KV_TOOLS_WIDER_BOXES_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct WiderFace {
  double x, y, w, h;
  int invalid, pose;
};

struct WiderPhoto {
  std::string file; /* under images/ */
  int width, height; /* original size */
  std::vector<WiderFace> faces;
};

// The photos listed in DIR/boxes.txt, in its order; empty when it cannot be
// read.  A count line that promises more box lines than the file has left
// ends the list there (that photo is not returned).
inline std::vector<WiderPhoto> ReadWiderBoxes(const std::string& dir) {
  std::vector<WiderPhoto> v;
  std::ifstream in(dir + "/boxes.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    WiderPhoto p;
    std::stringstream ss(line);
    if (!(ss >> p.file >> p.width >> p.height)) continue;
    if (!std::getline(in, line)) break;
    const int n = std::atoi(line.c_str());
    bool whole = true;
    for (int i = 0; i < n && whole; ++i) {
      whole = static_cast<bool>(std::getline(in, line));
      std::stringstream b(line);
      WiderFace f{};
      int blur, expr, ill, occ;
      b >> f.x >> f.y >> f.w >> f.h >> blur >> expr >> ill >> f.invalid >> occ >> f.pose;
      p.faces.push_back(f);
    }
    if (!whole) break;
    v.push_back(std::move(p));
  }
  return v;
}

#endif
