/*
 * Turns a label text into one eye state per picture path, then decides which label a face takes
 * and which split its subject falls in. The functions share no state: a parsed state feeds the
 * label rule, and the subject number found in a path feeds the split rule, which answers the -1 of
 * a path without a subject with -1 again.
 */
#include "tools/sb_train_eyesets.h"

#include <cstdlib>
#include <sstream>

namespace sbt {

std::map<std::string, EyeState> ParseEyeLabels(const std::string& text, int* bad) {
  std::map<std::string, EyeState> out;
  int wrong = 0;
  std::stringstream ss(text);
  std::string line;
  bool first = true;
  while (std::getline(ss, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first line that is neither empty nor a comment can be the header; a later
    // "file,eyes" counts as wrong, since "eyes" is no state.
    const bool header = first && line == "file,eyes";
    first = false;
    if (header) continue;
    const size_t comma = line.find(',');
    if (comma == 0 || comma == std::string::npos || line.find(',', comma + 1) != std::string::npos) {
      ++wrong;
      continue;
    }
    const std::string path = line.substr(0, comma), state = line.substr(comma + 1);
    EyeState s;
    if (state == "open") s = EyeState::kOpen;
    else if (state == "closed") s = EyeState::kClosed;
    else if (state == "doubtful") s = EyeState::kDoubtful;
    else if (state == "half") s = EyeState::kHalf;
    else {
      ++wrong;
      continue;
    }
    if (path.find("..") != std::string::npos || path[0] == '/') {
      ++wrong;
      continue;
    }
    out.emplace(path, s);
  }
  if (bad) *bad = wrong;
  return out;
}

bool EyeLabelOf(EyeState state, HalfEyes halves, bool withHalves, EyeLabel* out) {
  if (!out) return false;
  switch (state) {
    case EyeState::kOpen: *out = {1, false}; return true;
    case EyeState::kClosed: *out = {0, false}; return true;
    case EyeState::kHalf:
      *out = {0, true};
      // *out is already written when this returns false for a half face, so callers must go by the
      // return value.
      return withHalves || halves == HalfEyes::kClosed;
    case EyeState::kDoubtful: break;
  }
  return false;
}

int OrlSubjectSplit(int subject) {
  if (subject < 1 || subject > 40) return -1;
  if (subject >= 36) return 2;
  if (subject >= 31) return 1;
  return 0;
}

int OrlSubjectOf(const std::string& path) {
  // The last folder "s" + 1 to 3 digits of the path.
  for (size_t at = path.rfind("/s"); at != std::string::npos; at = at ? path.rfind("/s", at - 1) : std::string::npos) {
    const size_t i = at + 2;
    size_t end = i;
    while (end < path.size() && end - i < 3 && path[end] >= '0' && path[end] <= '9') ++end;
    // Names such as "/s1234/" or "/set/" fail here, and the search goes on to the left.
    if (end > i && end < path.size() && path[end] == '/') return std::atoi(path.substr(i, end - i).c_str());
    if (at == 0) break;
  }
  return -1;
}

}  // namespace sbt
