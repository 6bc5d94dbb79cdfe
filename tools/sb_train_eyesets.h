// Extra whole-face eye sources of the blink tables: face sets without an
// eye-state column (faces/orl, faces/mtfl-80) whose eyes were labelled by
// eye in a small CSV, and the rules that split them.
#ifndef KV_TOOLS_SB_TRAIN_EYESETS_H
#define KV_TOOLS_SB_TRAIN_EYESETS_H

#include <map>
#include <string>

namespace sbt {

// Eye state of a labelled face: open, closed, doubtful (cannot tell, left
// out), or half: open but clearly narrowed (a laugh, a squint, drooping
// lids, a blink under way, a look far down).
enum class EyeState { kOpen, kClosed, kDoubtful, kHalf };

// Parses a label file's text: lines "relative path,open|closed|doubtful|half"
// (paths relative to the data folder); '#' starts a comment line, a first
// line "file,eyes" is the header, '\r' before the end of a line is
// ignored.  Lines that do not parse are counted in *bad (when given) and
// left out; a path given twice keeps its first label.
std::map<std::string, EyeState> ParseEyeLabels(const std::string& text, int* bad);

// What the faces labelled half are in the eye sets: left out, or taken as
// not open (label 0, like closed eyes).
enum class HalfEyes { kOut, kClosed };

// The eye label a labelled face takes: 1 open, 0 closed or (half faces,
// then marked narrowed) half.  False when the face is left out: doubtful,
// or half with HalfEyes::kOut unless withHalves (the figures judge the half
// faces whatever the rule, to count how many are reported open).
struct EyeLabel {
  int label = 1;
  bool narrowed = false;
};
bool EyeLabelOf(EyeState state, HalfEyes halves, bool withHalves, EyeLabel* out);

// Split of an ORL picture by its subject (folder sN): the face tables'
// rule, subjects 31-35 validation, 36-40 test, the others training.
// Returns 0 training, 1 validation, 2 test, -1 for a number outside 1-40.
int OrlSubjectSplit(int subject);

// The subject number of an ORL path ("faces/orl/ORL_faces/s12/3.pgm" ->
// 12), -1 when the path names none.
int OrlSubjectOf(const std::string& path);

// faces/mtfl-80 faces that join the eye sets: head-pose classes 2 to 4
// (turned by up to some 45 degrees and frontal), not the half profiles.
inline bool MtflEyePose(int pose) { return pose >= 2 && pose <= 4; }

}  // namespace sbt

#endif
