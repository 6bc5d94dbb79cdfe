// A list of picture paths in a text file, one a line; empty lines and lines
// starting with # are left out.  Read by the trainers' --skip (pictures of
// the shared data that must not be used, e.g. models/sb_not_faces.txt).
#ifndef KV_TOOLS_PATH_LIST_H
#define KV_TOOLS_PATH_LIST_H

#include <fstream>
#include <string>
#include <vector>

// False when the file cannot be read.
inline bool ReadPathList(const std::string& file, std::vector<std::string>* out) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out->push_back(line);
  return true;
}

#endif
