// A burst folder's faces.csv as the faces of the file road's detectors: the
// boxes per frame name, and a face source (CFaceDetection::SetFaceSource)
// that hands frame k the boxes of kvtest::g_csvFrames[k], all upright.
#ifndef KV_TESTS_JNI_CSV_FACES_H
#define KV_TESTS_JNI_CSV_FACES_H

#include <map>
#include <string>
#include <vector>

#include "jni/CDrumvale.h"
#include "tests/common/faces_csv.h"

namespace kvtest {

// faces.csv of a burst folder (path ending in '/'): the boxes of each frame,
// in person order.
inline std::map<std::string, std::vector<MRECT>> ReadCsvFaces(const std::string& dir) {
  std::map<std::string, std::vector<MRECT>> faces;
  for (const CsvFace& f : ReadFacesCsv(dir + "faces.csv")) faces[f.frame].push_back(MRECT{f.l, f.t, f.r, f.b});
  return faces;
}

// The boxes the face source hands out, per frame index.
inline std::vector<std::vector<MRECT>> g_csvFrames;

inline MRESULT CsvFaceSource(void*, MInt32 tag, const OSVL_OFFSCREEN*, OFD_FACERES* res) {
  res->nFace = 0;
  if (tag < 0 || tag >= (MInt32)g_csvFrames.size()) return MOK;
  for (const MRECT& r : g_csvFrames[(size_t)tag]) {
    if (res->nFace == KV_FD_MAX_FACES) break;
    res->rcFace[res->nFace] = r;
    res->lfaceOrient[res->nFace] = 1;
    res->nFace++;
  }
  return MOK;
}

}  // namespace kvtest

#endif
