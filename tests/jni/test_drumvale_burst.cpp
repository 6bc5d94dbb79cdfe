// A whole burst through CDrumvale with the burst's own faces standing in
// for the detector: analysis, thumbnails, merges, saving; then the same
// calls with allocations failing one after another (run under the leak
// checker in sanitizer builds).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jni/CDrumvale.h"
#include "platform/android_log.h"
#include "platform/mbitmap.h"
#include "platform/postprocess.h"
#include "platform/mmem.h"
#include "tests/common/shared_data.h"
#include "tests/jni/csv_faces.h"

namespace {

const int kW = 1920, kH = 1080, kThumb = 96;

std::string BurstDir() { return std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/"; }

std::map<std::string, std::vector<MRECT>> ReadFaces() { return kvtest::ReadCsvFaces(BurstDir()); }

std::vector<std::vector<MRECT>>& g_frames = kvtest::g_csvFrames;

class BurstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st;
    if (stat((BurstDir() + "faces.csv").c_str(), &st) != 0) KV_SKIP_DATA() << "no burst data";
    kv_log_set_min_priority(ANDROID_LOG_SILENT);
    auto faces = ReadFaces();
    g_frames.clear();
    for (int k = 1; k <= 3; k++) {
      char name[32];
      snprintf(name, sizeof(name), "frame_%03d.jpg", k);
      names_.push_back(BurstDir() + name);
      g_frames.push_back(faces[name]);
    }
    CFaceDetection::SetFaceSource(kvtest::CsvFaceSource, nullptr);
  }
  void TearDown() override {
    CFaceDetection::SetFaceSource(nullptr, nullptr);
    MMemSetFailAfter(-1, 0);
    kv_log_set_min_priority(ANDROID_LOG_VERBOSE);
  }
  // Init, file input and analysis on d; the engine's code.
  MRESULT Analyse(CDrumvale& d, int rotation) {
    MRESULT r = d.Init(kW, kH, 1280, kThumb, 3, rotation, nullptr, 0, nullptr, 0, 1, 5);
    if (r != MOK) return r;
    std::vector<char*> p;
    for (std::string& s : names_) p.push_back(&s[0]);
    r = d.SetImagePaths(p.data(), 3);
    if (r != MOK) return r;
    if (!d.HaveFace()) return -1;
    return d.Process();
  }
  std::vector<std::string> names_;
};

TEST_F(BurstTest, ThumbnailsMergesAndSaving) {
  CDrumvale d;
  ASSERT_EQ(MOK, Analyse(d, 270));
  OKELVORY_REPLACEMULTIFACEINFO info;
  ASSERT_EQ(MOK, d.GetAllPersonsInfo(&info));
  ASSERT_EQ((MInt32)g_frames[0].size(), info.nFaceNum);
  for (MInt32 p = 0; p < info.nFaceNum; p++) {
    MBITMAP** list = nullptr;
    MInt32 n = 0;
    ASSERT_EQ(MOK, d.GetFaceThumbList(p, 400, 400, &list, &n));
    ASSERT_EQ(info.pReplaceFaceInfo[p].nFaceNum, n);
    for (MInt32 j = 0; j < n; j++) {
      ASSERT_NE(nullptr, list[j]);
      EXPECT_EQ(kThumb, list[j]->lWidth);
      EXPECT_EQ(kThumb, list[j]->lHeight);
      EXPECT_EQ(MPAF_RGB565, list[j]->dwPixelArrayFormat);
    }
  }
  MBITMAP* picture = nullptr;
  const OKELVORY_REPLACEFACEINFO& p0 = info.pReplaceFaceInfo[0];
  ASSERT_EQ(MOK, d.ApplyMerge(0, p0.nFaceNum - 1, &picture));
  ASSERT_NE(nullptr, picture);
  EXPECT_EQ(720, picture->lWidth);  // turned by 270
  EXPECT_EQ(1280, picture->lHeight);
  MInt32 persons[2] = {0, 1}, cands[2] = {0, info.pReplaceFaceInfo[1].nFaceNum - 1};
  EXPECT_EQ(MOK, d.ApplyMultiMerge(persons, cands, 2, &picture));
  MInt32 badPersons[2] = {0, info.nFaceNum}, badCands[2] = {0, 0};
  EXPECT_EQ(MERR_INVALID_PARAM, d.ApplyMultiMerge(badPersons, badCands, 2, &picture));
  const std::string out = std::string(::testing::TempDir()) + "kv_jni_merged.jpg";
  EXPECT_EQ(MOK, d.SaveResult(out.c_str(), 98));
  remove(out.c_str());
  MInt32* perf = nullptr;
  MInt32 perfSize = 0;
  ASSERT_EQ(MOK, d.GetPerformance(&perf, &perfSize));
  EXPECT_EQ(5, perfSize);
}

// Frame k of the burst decoded as the file road decodes it.
MBITMAP DecodeFrame(const std::string& path) {
  MBITMAP b = {};
  b.dwPixelArrayFormat = KV_DECODE_FORMAT;
  b.lWidth = kW;
  b.lHeight = kH;
  if (MdBitmapAlloc(&b) != MOK) return b;
  MHandle h = createOMCM();
  HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
  if (!s || MdBitmapLoad(h, s, MD_BITMAP_TYPE_JPEG, &b) != MOK) MBitmapFree(&b);
  if (s) MStreamClose(s);
  destroyOMCM(h);
  return b;
}

// Pixels of two bitmaps of one format and size that differ (luma or the
// 4-byte and 2-byte pixel formats).
long DiffBitmaps(const MBITMAP& a, const MBITMAP& b) {
  if (a.lWidth != b.lWidth || a.lHeight != b.lHeight || a.dwPixelArrayFormat != b.dwPixelArrayFormat) return -1;
  const int bpp = a.dwPixelArrayFormat == MPAF_RGBA8888 ? 4 : a.dwPixelArrayFormat == MPAF_RGB565 ? 2 : 1;
  long n = 0;
  for (int y = 0; y < a.lHeight; ++y)
    n += memcmp(a.pPlane[0] + (size_t)y * a.lPitch[0], b.pPlane[0] + (size_t)y * b.lPitch[0], (size_t)a.lWidth * bpp) != 0;
  return n;
}

// A bitmap of src's format turned by degrees (0: a copy), made here.
MBITMAP TurnedBitmap(const MBITMAP& src, int degrees) {
  MBITMAP t = {};
  const bool swap = degrees == 90 || degrees == 270;
  t.dwPixelArrayFormat = src.dwPixelArrayFormat;
  t.lWidth = swap ? src.lHeight : src.lWidth;
  t.lHeight = swap ? src.lWidth : src.lHeight;
  MdBitmapAlloc(&t);
  MHandle h = createOMCM();
  MdBitmapRotate(h, &src, &t, degrees);
  destroyOMCM(h);
  return t;
}

const MBITMAP* g_firstPhoto = nullptr;
MBITMAP g_firstCopy = {};
void KeepFirstPhoto(MBITMAP* picture, void*) {
  g_firstPhoto = picture;
  g_firstCopy = TurnedBitmap(*picture, 0);  // the picture is overwritten later
}

// With the picture turned by 270: the first photo, the merged picture and
// every thumbnail by their pixels.  The first photo is frame 0 converted
// and turned; the merged picture is the display picture turned (its
// corners where the turn puts them); each thumbnail is the square around
// its face, cut from the frame, scaled and turned, made again here.
TEST_F(BurstTest, TurnedPicturesAndThumbnailsByContent) {
  CDrumvale d;
  ASSERT_EQ(MOK, d.Init(kW, kH, 1280, kThumb, 3, 270, nullptr, 0, nullptr, 0, 0, 0));
  ENGINE_Callbacks cb = {KeepFirstPhoto, nullptr};
  d.SetCallbacks(cb, nullptr);
  g_firstPhoto = nullptr;
  std::vector<char*> p;
  for (std::string& s : names_) p.push_back(&s[0]);
  ASSERT_EQ(MOK, d.SetImagePaths(p.data(), 3));
  ASSERT_TRUE(d.HaveFace());
  ASSERT_EQ(MOK, d.Process());
  MBITMAP frames[3];
  for (int k = 0; k < 3; ++k) {
    frames[k] = DecodeFrame(names_[k]);
    ASSERT_NE(nullptr, frames[k].pPlane[0]);
  }
  CPostProcess post;
  // First photo.
  ASSERT_NE(nullptr, g_firstPhoto);
  MBITMAP display = {};
  display.dwPixelArrayFormat = d.DisplayBitmap()->dwPixelArrayFormat;
  display.lWidth = d.DisplayBitmap()->lWidth;
  display.lHeight = d.DisplayBitmap()->lHeight;
  ASSERT_EQ(MOK, MdBitmapAlloc(&display));
  ASSERT_EQ(MOK, post.DoPostProcess(&frames[0], &display));
  MBITMAP first = TurnedBitmap(display, 270);
  EXPECT_EQ(720, g_firstCopy.lWidth);
  EXPECT_EQ(0, DiffBitmaps(first, g_firstCopy));
  // The merged picture, turned: display pixel (x, y) at (y, W - 1 - x).
  OKELVORY_REPLACEMULTIFACEINFO info;
  ASSERT_EQ(MOK, d.GetAllPersonsInfo(&info));
  MBITMAP* picture = nullptr;
  ASSERT_EQ(MOK, d.ApplyMerge(0, info.pReplaceFaceInfo[0].nFaceNum - 1, &picture));
  const MBITMAP* shown = d.DisplayBitmap();
  ASSERT_EQ(720, picture->lWidth);
  ASSERT_EQ(1280, picture->lHeight);
  auto px = [](const MBITMAP* b, int x, int y) {
    MUInt32 v;
    memcpy(&v, b->pPlane[0] + (size_t)y * b->lPitch[0] + 4 * x, 4);
    return v;
  };
  EXPECT_EQ(px(shown, 0, 0), px(picture, 0, 1279));  // top-left goes to the bottom-left
  EXPECT_EQ(px(shown, 1279, 0), px(picture, 0, 0));
  EXPECT_EQ(px(shown, 1279, 719), px(picture, 719, 0));
  long off = 0;
  for (int y = 0; y < 720; y += 7)
    for (int x = 0; x < 1280; x += 5) off += px(shown, x, y) != px(picture, y, 1279 - x);
  EXPECT_EQ(0, off);
  // Thumbnails of a person with candidates.
  for (MInt32 person = 0; person < info.nFaceNum; ++person) {
    const OKELVORY_REPLACEFACEINFO& r = info.pReplaceFaceInfo[person];
    MBITMAP** list = nullptr;
    MInt32 n = 0;
    ASSERT_EQ(MOK, d.GetFaceThumbList(person, 400, 400, &list, &n));
    MRECT widest = {};
    ASSERT_EQ(MOK, d.GetMaxRectOfFace(person, &widest));
    for (MInt32 j = 0; j < n; ++j) {
      const MRECT f = r.pReplaceFaceInfo[j].rcFace;
      const float q = (float)(widest.right - widest.left) / (float)(f.right - f.left);
      MRECT sq = {};
      CDrumvale::ScaleFaceRect(&f, &sq, q + q, kW, kH);
      MBITMAP crop = {};
      crop.dwPixelArrayFormat = MPAF_YUV420_VU_SP;
      crop.lWidth = sq.right - sq.left;
      crop.lHeight = sq.bottom - sq.top;
      ASSERT_EQ(MOK, MdBitmapAlloc(&crop));
      MHandle h = createOMCM();
      ASSERT_EQ(MOK, MdBitmapCrop(h, &frames[r.pReplaceFaceImageIndex[j]], &crop, &sq));
      destroyOMCM(h);
      MBITMAP thumb = {};
      thumb.dwPixelArrayFormat = MPAF_RGB565;
      thumb.lWidth = thumb.lHeight = kThumb;
      ASSERT_EQ(MOK, MdBitmapAlloc(&thumb));
      ASSERT_EQ(MOK, post.DoPostProcess(&crop, &thumb));
      MBITMAP turned = TurnedBitmap(thumb, 270);
      ASSERT_NE(nullptr, list[j]);
      EXPECT_EQ(0, DiffBitmaps(turned, *list[j])) << "person " << person << " candidate " << j;
      MBitmapFree(&turned);
      MBitmapFree(&thumb);
      MBitmapFree(&crop);
    }
  }
  for (MBITMAP& f : frames) MBitmapFree(&f);
  MBitmapFree(&display);
  MBitmapFree(&first);
  MBitmapFree(&g_firstCopy);
  d.Uninit();
}

// Every allocation of the thumbnail list failing in turn, once and from
// then on: 0 with a full list, or 4 (or a thread code) with nothing stored;
// nothing leaks.
class ThumbFailTest : public BurstTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThumbFailTest, ThumbnailListUnderFailingAllocations) {
  CDrumvale d;
  ASSERT_EQ(MOK, Analyse(d, 90));
  int failures = 0;
  for (int n = 0; n < 400; n++) {
    MBITMAP** list = nullptr;
    MInt32 count = -1;
    MMemSetFailAfter(n, GetParam());
    MRESULT r = d.GetFaceThumbList(1, 400, 400, &list, &count);
    MUInt32 made = MMemGetAllocCount();
    MMemSetFailAfter(-1, 0);
    if (r == MOK) {
      ASSERT_NE(nullptr, list);
      EXPECT_GE(count, 1);
      if ((int)made <= n) break;  // the whole call fitted: every case seen
    } else {
      failures++;
      EXPECT_EQ(nullptr, list);
      EXPECT_EQ(-1, count);
    }
  }
  EXPECT_GT(failures, 0);
  // The instance still serves a full list afterwards.
  MBITMAP** list = nullptr;
  MInt32 count = 0;
  EXPECT_EQ(MOK, d.GetFaceThumbList(1, 400, 400, &list, &count));
}

INSTANTIATE_TEST_SUITE_P(OnceAndPersistent, ThumbFailTest, ::testing::Values(0, 1));

// Merges and saving with allocations failing in turn: a code, no crash.
TEST_F(BurstTest, MergeAndSaveUnderFailingAllocations) {
  CDrumvale d;
  ASSERT_EQ(MOK, Analyse(d, 0));
  const std::string out = std::string(::testing::TempDir()) + "kv_jni_fail.jpg";
  for (int n = 0; n < 60; n++) {
    MBITMAP* picture = nullptr;
    MMemSetFailAfter(n, 0);
    MRESULT r = d.ApplyMerge(0, 0, &picture);
    MMemSetFailAfter(-1, 0);
    if (r != MOK) {
      EXPECT_EQ(nullptr, picture) << "a failed merge handed out a picture at " << n;
    }
    MMemSetFailAfter(n, 0);
    r = d.SaveResult(out.c_str(), 90);
    MMemSetFailAfter(-1, 0);
    struct stat st;
    if (r != MOK) {
      EXPECT_NE(0, stat(out.c_str(), &st)) << "a failed save left a file at " << n;
    }
    remove(out.c_str());
  }
}

}  // namespace

namespace {

// The file road's start-up with allocations failing in turn: a code or
// success, never a leaked record (the leak checker sees the rest).
TEST_F(BurstTest, FileInputUnderFailingAllocations) {
  for (int n = 0; n < 12; n++) {
    CDrumvale d;
    ASSERT_EQ(MOK, d.Init(kW, kH, 1280, kThumb, 3, 0, nullptr, 0, nullptr, 0, 0, 0));
    std::vector<char*> p;
    for (std::string& s : names_) p.push_back(&s[0]);
    MMemSetFailAfter(n, 0);
    MRESULT r = d.SetImagePaths(p.data(), 3);
    MMemSetFailAfter(-1, 0);
    EXPECT_TRUE(r == MOK || r == MERR_INVALID_PARAM) << r;
    d.HaveFace();
  }
}

TEST_F(BurstTest, ExifFromMemoryUnderFailingAllocations) {
  CDrumvale d;
  ASSERT_EQ(MOK, d.Init(kW, kH, 1280, kThumb, 1, 0, nullptr, 0, nullptr, 0, 0, 0));
  std::ifstream in(names_[0], std::ios::binary);
  std::vector<char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(jpeg.size(), 1000u);
  EXPECT_EQ(MOK, d.LoadExifInfo(jpeg.data(), (MInt32)jpeg.size()));
  for (int n = 0; n < 4; n++) {
    MMemSetFailAfter(n, 0);
    MRESULT r = d.LoadExifInfo(jpeg.data(), (MInt32)jpeg.size());
    MMemSetFailAfter(-1, 0);
    EXPECT_TRUE(r == MOK || r == MERR_NO_MEMORY) << r;
  }
  EXPECT_EQ(MERR_INVALID_PARAM, d.LoadExifInfo(jpeg.data(), 0));
  EXPECT_NE(MOK, d.LoadExifInfo(jpeg.data(), 100));  // cut short: no JPEG
}

}  // namespace
