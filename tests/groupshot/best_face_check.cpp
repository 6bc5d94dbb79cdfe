// Which frame each person's face in a merged photo came from, judged from
// the pictures alone, and whether that face is the person's best by the
// burst's hand labels: open eyes first, then a smile.
//
//   best_face_check [--min-open N] MERGED.ppm faces.csv expressions.csv NAME=FRAME.ppm...
//
// NAME is the frame's name in faces.csv (frame_003.jpg); its number (3) is
// the frame column of expressions.csv.  For every person with a box in a
// given frame, the source of its merged face is the frame whose pixels
// inside the person's box (its inner part, away from the seam) are closest
// to the merged photo's, each frame moved by up to kReach pixels either way
// (the merge warps a face in by the frame's local alignment).  A person who ends with eyes not open although a
// given frame shows them open (with a box there) is a miss: "FAIL" when the
// merged face's eyes are closed, or for every miss once fewer than N persons
// (all of them without --min-open) keep open eyes where they could; "MISS"
// otherwise.  Prints the figures, the persons ending smiling where a smile
// with open eyes existed, and "done: N failed" (exit 1 when N > 0); exit 2
// on bad input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ppm_boxes.h"

namespace {

// Farther than the local alignment moves a face between frames of a burst
// held by hand; the burst's heads move less than that between frames.
constexpr int kReach = 12;

struct Label {
  std::string eyes, smile;
};

// (person, frame number) -> labels.
std::map<std::pair<int, int>, Label> ReadLabels(const char* path) {
  std::map<std::pair<int, int>, Label> out;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string person, frame, eyes, smile;
    if (!std::getline(s, person, ',') || !std::getline(s, frame, ',') || !std::getline(s, eyes, ',') ||
        !std::getline(s, smile, ','))
      continue;
    out[{std::atoi(person.c_str()), std::atoi(frame.c_str())}] = Label{eyes, smile};
  }
  return out;
}

// The number in a frame name: frame_003.jpg -> 3; -1 without digits.
int FrameNumber(const std::string& name) {
  const size_t a = name.find_first_of("0123456789");
  return a == std::string::npos ? -1 : std::atoi(name.c_str() + a);
}

struct Frame {
  std::string name;
  int number = -1;
  gs::Ppm px;
};

bool Open(const Label* l) { return l && l->eyes == "open"; }
bool Smiling(const Label* l) { return l && l->smile != "none" && !l->smile.empty(); }

}  // namespace

int main(int argc, char** argv) {
  int minOpen = -1;
  if (argc > 2 && std::string(argv[1]) == "--min-open") {
    minOpen = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 6) {
    fprintf(stderr, "usage: best_face_check [--min-open N] MERGED.ppm faces.csv expressions.csv NAME=FRAME.ppm...\n");
    return 2;
  }
  gs::Ppm merged;
  if (!gs::ReadPpm(argv[1], &merged)) {
    fprintf(stderr, "best_face_check: unreadable %s\n", argv[1]);
    return 2;
  }
  const std::vector<gs::Box> boxes = kvtest::ReadFacesCsv(argv[2]);
  const auto labels = ReadLabels(argv[3]);
  std::vector<Frame> frames;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    Frame f;
    if (eq == std::string::npos) return 2;
    f.name = a.substr(0, eq);
    f.number = FrameNumber(f.name);
    if (!gs::ReadPpm(a.substr(eq + 1).c_str(), &f.px) || f.px.w != merged.w || f.px.h != merged.h) {
      fprintf(stderr, "best_face_check: %s unreadable or not of the merged photo's size\n", a.c_str());
      return 2;
    }
    frames.push_back(std::move(f));
  }
  if (boxes.empty() || labels.empty()) {
    fprintf(stderr, "best_face_check: no boxes or no labels\n");
    return 2;
  }
  std::map<int, std::map<std::string, gs::Box>> byPerson;
  for (const gs::Box& b : boxes) byPerson[b.person][b.frame] = b;

  int failures = 0, persons = 0, openWanted = 0, openKept = 0, smileWanted = 0, smileKept = 0;
  std::vector<std::string> misses;
  for (const auto& [person, own] : byPerson) {
    // The person's boxes in the given frames, and their union for a frame
    // where the person has none.
    gs::Box all{"", person, 1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    bool seen = false;
    for (const Frame& f : frames) {
      auto it = own.find(f.name);
      if (it == own.end()) continue;
      seen = true;
      all.l = std::min(all.l, it->second.l), all.t = std::min(all.t, it->second.t);
      all.r = std::max(all.r, it->second.r), all.b = std::max(all.b, it->second.b);
    }
    if (!seen) continue;
    ++persons;
    int best = -1, second = -1;
    std::vector<double> diff(frames.size());
    std::vector<int> moveX(frames.size()), moveY(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
      auto it = own.find(frames[k].name);
      gs::Box b = it != own.end() ? it->second : all;
      // The inner part of the box: the seam runs outside the face, and
      // hair at the box's edge moves between frames.
      const int mx = (b.r - b.l) / 6, my = (b.b - b.t) / 6;
      diff[k] = gs::BestShiftedDiff(frames[k].px, merged, b.l + mx, b.t + my, b.r - mx, b.b - my, kReach, &moveX[k],
                                    &moveY[k]);
      if (best < 0 || diff[k] < diff[best]) {
        second = best;
        best = (int)k;
      } else if (second < 0 || diff[k] < diff[second]) {
        second = (int)k;
      }
    }
    const Frame& src = frames[best];
    auto lab = [&](const Frame& f) -> const Label* {
      auto it = labels.find({person, f.number});
      return it == labels.end() ? nullptr : &it->second;
    };
    const Label* got = lab(src);
    std::string openFrames, smileFrames;
    bool openThere = false, smileThere = false;
    for (const Frame& f : frames) {
      if (own.find(f.name) == own.end()) continue;
      const Label* l = lab(f);
      if (Open(l)) {
        openThere = true;
        openFrames += " " + std::to_string(f.number);
        if (Smiling(l)) {
          smileThere = true;
          smileFrames += " " + std::to_string(f.number);
        }
      }
    }
    const bool eyesOk = !openThere || Open(got);
    openWanted += openThere;
    openKept += openThere && Open(got);
    smileWanted += smileThere;
    const bool smiles = Open(got) && Smiling(got);
    smileKept += smileThere && smiles;
    printf("person %d: from frame %d (%s eyes, %s smile; box mean %.2f moved %+d,%+d, next frame %d at %.2f); open eyes"
           " in frames%s; open and smiling in frames%s\n",
           person, src.number, got ? got->eyes.c_str() : "?", got ? got->smile.c_str() : "?", diff[best], moveX[best],
           moveY[best],
           second >= 0 ? frames[second].number : -1, second >= 0 ? diff[second] : 0.0,
           openFrames.empty() ? " none" : openFrames.c_str(), smileFrames.empty() ? " none" : smileFrames.c_str());
    if (!eyesOk) {
      char line[512];
      snprintf(line, sizeof line, "person %d ends with %s eyes (frame %d) although frames%s show them open", person,
               got ? got->eyes.c_str() : "unlabelled", src.number, openFrames.c_str());
      if (got && got->eyes == "closed") {
        printf("FAIL %s\n", line);
        ++failures;
      } else {
        misses.push_back(line);
      }
    }
  }
  const int floor = minOpen < 0 ? openWanted : minOpen;
  for (const std::string& m : misses) {
    printf("%s %s\n", openKept < floor ? "FAIL" : "MISS", m.c_str());
    failures += openKept < floor;
  }
  printf("persons %d, open eyes kept %d of %d (at least %d), smiling where a smile with open eyes existed %d of %d\n",
         persons, openKept, openWanted, floor, smileKept, smileWanted);
  if (persons == 0) {
    printf("FAIL no person of faces.csv in the given frames\n");
    ++failures;
  }
  printf("done: %d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
