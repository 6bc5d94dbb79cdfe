// Training data of the smile and blink tables: labelled faces of the shared
// data cut into the engines' mouth and eye crops with the library's crop,
// then scaled and cut into windows as the detector cores scan them.
#ifndef KV_TOOLS_SB_TRAIN_DATA_H
#define KV_TOOLS_SB_TRAIN_DATA_H

#include <map>
#include <string>
#include <vector>

#include "tools/sb_train.h"

namespace sbt {

// A grey crop of the engine's size (48 x 38 mouth, 60 x 60 eye).
struct Crop {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

enum class CropKind { kMouth, kYawMouth, kEye };

// Grey picture with a face box (inclusive bounds).
struct Face {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Face boxes of the library's face detector by picture (sb_train boxes): a
// file of lines "relative path,left,top,right,bottom" (inclusive bounds in
// the picture framed as LoadFaceImage frames it) or "relative path,none"
// where the detector found no face over the picture.
struct FaceBox {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// Parses such a file's text: the boxes by relative path (lines with "none"
// and lines that do not parse to a box of positive size are left out).
// *lines, when given, counts the non-empty lines.
std::map<std::string, FaceBox> ParseFaceBoxes(const std::string& text, int* lines);

// Loads an image file as grey and frames it as a face: the picture is padded
// by a quarter of its side with its edge pixels and the box is the original
// picture.  False when it cannot be decoded.
bool LoadFaceImage(const std::string& path, Face* out);

// The engine's crop of a face (code 1, not mirrored; the eye crop is the
// first eye's region).  False when the region is empty.
bool CutCrop(const Face& f, CropKind kind, bool mirror, Crop* out);

// Where the feature lies in the crop: centre and width in crop pixels.
struct Anchor {
  double cx, cy, width;
};

// Scales of a crop as the cores scan them: mouth k = 0..4 by direct
// integral at k = 0 and zoom otherwise; eye k = 0..5 zoomed at every k.
struct Scaled {
  int k;
  double factor;  // crop pixels per scaled pixel
  Crop img;
};
std::vector<Scaled> ScalesOf(const Crop& c, CropKind kind);

// Windows of a crop: those near the anchor (centre within tol crop pixels,
// window width within 1/ratio..ratio of the anchor's) go to pos, those far
// from it (centre beyond farTol or width outside 1/farRatio..farRatio) to
// neg, when the vectors are given.  Every window when anchor is null goes to
// neg.  Returns the number of windows cut.
int CutWindows(const Crop& c, CropKind kind, int winW, int winH, Flavour flavour, const Anchor* anchor,
               double tol, double ratio, double farTol, double farRatio, std::vector<Sample>* pos,
               std::vector<Sample>* neg, int negStride);

// Where a trained table sees the feature in one crop: the window (centre and
// width in crop pixels) that gets furthest through the table, ties broken by
// the larger confidence, among the windows whose centre lies within radius
// crop pixels of the prior and whose width is within 1/ratio..ratio of its
// width.  Windows are placed as CutWindows places them.  False when no
// window qualifies (out keeps the prior then).
bool LocateFeature(const Crop& c, CropKind kind, const Cascade& table, const Anchor& prior, double radius,
                   double ratio, Anchor* out);

}  // namespace sbt

#endif
