// Real frames for the engine tests: the stairs burst decoded to 0x801, and
// synthetic bursts cut from one photo at known shifts.
#ifndef KV_TESTS_BURST_FIXTURE_H
#define KV_TESTS_BURST_FIXTURE_H

#include <turbojpeg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "okelvory_engine.h"
#include "okelvory_image.h"
#include "tests/common/faces_csv.h"
#include "tests/common/test_files.h"

// Decodes a JPEG into a 0x801 image (luma plane, interleaved U/V at half
// height) owned by the caller (free with OKELVORYFreeImage_OOD, null handle).
inline OSVL_OFFSCREEN* DecodeToNV12(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!kvtest::ReadFile(path, &bytes) || bytes.empty()) return nullptr;
  tjhandle tj = tjInitDecompress();
  int w, h, sub, cs;
  if (tjDecompressHeader3(tj, bytes.data(), (unsigned long)bytes.size(), &w, &h, &sub, &cs) != 0) {
    tjDestroy(tj);
    return nullptr;
  }
  w &= ~1;
  h &= ~1;
  std::vector<unsigned char> y((size_t)w * h), u((size_t)w / 2 * h / 2), v((size_t)w / 2 * h / 2);
  // Decode at full size to planar 4:2:0, whatever the file's subsampling.
  std::vector<unsigned char> rgb((size_t)w * h * 3);
  int ok = tjDecompress2(tj, bytes.data(), (unsigned long)bytes.size(), rgb.data(), w, w * 3, h, TJPF_RGB, 0);
  tjDestroy(tj);
  if (ok != 0) return nullptr;
  OSVL_OFFSCREEN* img = nullptr;
  if (OKELVORYCreateImage_OOD(&img, w, h, 0x801, nullptr) != 0) return nullptr;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const unsigned char* p = &rgb[((size_t)r * w + c) * 3];
      int Y = (66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16;
      img->plane[0][(size_t)r * img->pitch[0] + c] = (unsigned char)Y;
    }
  for (int r = 0; r < h / 2; ++r)
    for (int k = 0; k < w / 2; ++k) {
      const unsigned char* p = &rgb[((size_t)(2 * r) * w + 2 * k) * 3];
      int U = (-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) / 256 + 128;
      int V = (112 * p[0] - 94 * p[1] - 18 * p[2] + 128) / 256 + 128;
      img->plane[1][(size_t)r * img->pitch[1] + 2 * k] = (unsigned char)U;
      img->plane[1][(size_t)r * img->pitch[1] + 2 * k + 1] = (unsigned char)V;
    }
  return img;
}

inline std::string BurstFrame(int i) { return kvtest::BurstFramePath(KV_DATA_DIR, i); }

// A w x h window of src whose top-left corner is (x, y) (both even), as a
// new 0x801 image.
inline OSVL_OFFSCREEN* Window(const OSVL_OFFSCREEN* src, int x, int y, int w, int h) {
  OSVL_OFFSCREEN* out = nullptr;
  MRECT r = {x, y, x + w, y + h};
  if (OKELVORYCloneImageROI_OOD(&out, src, &r, nullptr) != 0) {
    OKELVORYFreeImage_OOD(&out, nullptr);
    return nullptr;
  }
  return out;
}

// A 0x801 frame scaled to w x h by nearest neighbour, chroma pairs kept
// together (benchmarks make large bursts of the real frames this way).
inline OSVL_OFFSCREEN* UpscaleNV12(const OSVL_OFFSCREEN* small, int w, int h) {
  OSVL_OFFSCREEN* big = nullptr;
  if (!small || OKELVORYCreateImage_OOD(&big, w, h, 0x801, nullptr) != 0) return nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      big->plane[0][(size_t)y * big->pitch[0] + x] =
          small->plane[0][(size_t)(y * small->height / h) * small->pitch[0] + (size_t)x * small->width / w];
  for (int y = 0; y < h / 2; ++y)
    for (int k = 0; k < w / 2; ++k) {
      const unsigned char* s = small->plane[1] + (size_t)(y * (small->height / 2) / (h / 2)) * small->pitch[1] +
                               2 * (k * (small->width / 2) / (w / 2));
      big->plane[1][(size_t)y * big->pitch[1] + 2 * k] = s[0];
      big->plane[1][(size_t)y * big->pitch[1] + 2 * k + 1] = s[1];
    }
  return big;
}

// A 0x801 frame as a 4:2:0 JPEG of the given quality.
inline std::vector<unsigned char> EncodeNV12Jpeg(const OSVL_OFFSCREEN* img, int quality = 95) {
  const int w = img->width, h = img->height;
  std::vector<unsigned char> y((size_t)w * h), u((size_t)w * h / 4), v((size_t)w * h / 4);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[(size_t)r * w + c] = img->plane[0][(size_t)r * img->pitch[0] + c];
  for (int r = 0; r < h / 2; ++r)
    for (int k = 0; k < w / 2; ++k) {
      u[(size_t)r * (w / 2) + k] = img->plane[1][(size_t)r * img->pitch[1] + 2 * k];
      v[(size_t)r * (w / 2) + k] = img->plane[1][(size_t)r * img->pitch[1] + 2 * k + 1];
    }
  const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjhandle tj = tjInitCompress();
  tjCompressFromYUVPlanes(tj, planes, w, nullptr, h, TJSAMP_420, &out, &size, quality, 0);
  std::vector<unsigned char> bytes(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// Decodes every JPEG of a burst into w x h 4:2:0 planes, as the decode
// side of the benchmarks' comparisons; returns a sample so that the work
// stays observable.
inline unsigned char DecodeAllToYUV(const std::vector<std::vector<unsigned char>>& jpegs, int w, int h) {
  std::vector<unsigned char> y((size_t)w * h), u((size_t)w * h / 4), v((size_t)w * h / 4);
  unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  tjhandle tj = tjInitDecompress();
  for (const auto& j : jpegs) tjDecompressToYUVPlanes(tj, j.data(), (unsigned long)j.size(), planes, w, nullptr, h, 0);
  tjDestroy(tj);
  return y[y.size() / 2];
}

// Face boxes of one frame of the stairs burst (faces.csv: frame, person,
// left, top, right, bottom), moved by (dx, dy).
inline std::vector<MRECT> BurstFaces(int frame, int dx = 0, int dy = 0) {
  std::vector<MRECT> out;
  char name[64];
  snprintf(name, sizeof name, "frame_%03d.jpg", frame);
  for (const kvtest::CsvFace& f : kvtest::ReadFacesCsv(std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/faces.csv"))
    if (f.frame == name) out.push_back(MRECT{f.l + dx, f.t + dy, f.r + dx, f.b + dy});
  return out;
}

// Frames first .. first + frames - 1 of the stairs burst with their face
// boxes (upright, eyes open), as the analysis takes them.
struct StairsBurst {
  explicit StairsBurst(int frames, int first = 1) {
    for (int i = 0; i < frames; ++i) {
      OSVL_OFFSCREEN* f = DecodeToNV12(BurstFrame(first + i));
      if (!f) return;
      imgs.push_back(f);
      std::vector<OKELVORY_FACEREC> v;
      for (const MRECT& r : BurstFaces(first + i)) {
        OKELVORY_FACEREC fr = {};
        fr.rcFace = r;
        fr.lOrient = 1;
        fr.lBlink = 1;
        v.push_back(fr);
      }
      faces.push_back(v);
    }
    for (auto& v : faces) lists.push_back({v.data(), (MInt32)v.size()});
    info = {lists.data(), (MInt32)lists.size(), 0, 0};
    arr = {imgs.data(), nullptr, 0, (MInt32)imgs.size()};
  }
  ~StairsBurst() {
    for (auto* f : imgs) OKELVORYFreeImage_OOD(&f, nullptr);
  }
  StairsBurst(const StairsBurst&) = delete;
  StairsBurst& operator=(const StairsBurst&) = delete;
  // Fresh face records: the analysis writes blur values into them.
  void ResetFaces() {
    for (auto& v : faces)
      for (auto& f : v) f.dwOriginBlur = 0;
  }
  bool ok(int n) const { return (int)imgs.size() == n && !faces[0].empty(); }
  std::vector<OSVL_OFFSCREEN*> imgs;
  std::vector<std::vector<OKELVORY_FACEREC>> faces;
  std::vector<OKELVORY_FACELIST> lists;
  OKELVORY_FACEINFO info;
  OKELVORY_IMGARRAY arr;
};

#endif
