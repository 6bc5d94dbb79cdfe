// What the service does with the user's files: the save that replaces a
// file only once the new one is whole, the refusals of outputs that must
// not be replaced, the frame-header checks and the per-frame results of
// the file road, the instance size caps, real UTF-8 for Java strings, and
// instance uses that make a teardown wait for calls still running.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jni/CDrumvale.h"
#include "jni/file_replace.h"
#include "jni/handle_registry.h"
#include "jni/jni_utf8.h"
#include "platform/android_log.h"
#include "platform/jpeg_header.h"

namespace {

// Works on real files in temporary folders to check file replacement, file identity and the
// loading and saving of frames, and checks text conversion and the instance registry in memory.
// Fresh hands out an emptied folder, while Read, Write and Names set up and capture its state, so
// a refusal can be shown to change nothing. Tables of named cases carry the expected codes, and
// the name appears in the failure message. The frame test sets the paths, calls HaveFace, reads
// each status and saves last.
std::string Fresh(const char* name) {
  std::string d = std::string(::testing::TempDir()) + "kv_files_" + std::to_string(getpid()) + "_" + name;
  // The process id in the name keeps parallel runs apart. Removing the folder first matters
  // because a test may ask for the same name repeatedly, and the quotes keep a path with spaces in
  // one piece.
  std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
  EXPECT_EQ(0, system(cmd.c_str()));
  return d;
}

// A missing file reads as an empty string rather than an error, so comparing with non-empty bytes
// also proves that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Names in a folder, hidden ones too.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> v;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return v;
  while (dirent* e = readdir(d)) {
    // Copied into a string because the next readdir call may overwrite the entry.
    std::string n = e->d_name;
    if (n != "." && n != "..") v.push_back(n);
  }
  closedir(d);
  return v;
}

const MUInt8 kNew[] = {0xFF, 0xD8, 'n', 'e', 'w', 0xFF, 0xD9};

TEST(FileReplace, NewFileAndReplacedFileKeepTheirNamesAndModes) {
  std::string d = Fresh("replace");
  std::string t = d + "/out.jpg";
  ASSERT_EQ(MOK, kv_replace_file(t.c_str(), kNew, sizeof(kNew)));
  EXPECT_EQ(std::string((const char*)kNew, sizeof(kNew)), Read(t));
  Write(t, "old");
  // The mode is set after the file exists, so the umask plays no part in it. A replacement that
  // simply created a new file could end up with other permissions than 0640.
  ASSERT_EQ(0, chmod(t.c_str(), 0640));
  ASSERT_EQ(MOK, kv_replace_file(t.c_str(), kNew, sizeof(kNew)));
  EXPECT_EQ(std::string((const char*)kNew, sizeof(kNew)), Read(t));
  struct stat st;
  ASSERT_EQ(0, stat(t.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  // Names lists hidden files as well, so a temporary file left behind by either save would appear
  // next to out.jpg.
  EXPECT_EQ(std::vector<std::string>{"out.jpg"}, Names(d));
}

TEST(FileReplace, LinkIsFollowedAndStays) {
  std::string d = Fresh("link");
  Write(d + "/real.jpg", "old");
  ASSERT_EQ(0, symlink("real.jpg", (d + "/link.jpg").c_str()));
  ASSERT_EQ(MOK, kv_replace_file((d + "/link.jpg").c_str(), kNew, sizeof(kNew)));
  struct stat st;
  // lstat describes the link itself. stat would follow it and report real.jpg, hiding the case
  // where the link had been replaced by a regular file.
  ASSERT_EQ(0, lstat((d + "/link.jpg").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(std::string((const char*)kNew, sizeof(kNew)), Read(d + "/real.jpg"));
}

// setup runs with the case's folder as working directory, and target is joined to that folder, so
// "no/t" names a file in a subfolder that was never made.
struct Refusal {
  const char* name;
  const char* setup;  // shell text run in the folder
  const char* target;
  MRESULT want;
};

TEST(FileReplace, RefusalsLeaveEverythingAsItWas) {
  const Refusal cases[] = {
      {"FIFO", "mkfifo t", "t", KV_ERR_OUTPUT_NOT_FILE},
      {"link to a FIFO", "mkfifo f && ln -s f t", "t", KV_ERR_OUTPUT_NOT_FILE},
      {"empty folder", "mkdir t", "t", KV_ERR_OUTPUT_NOT_FILE},
      {"link to nothing", "ln -s nowhere t", "t", KV_ERR_OUTPUT_NOT_FILE},
      {"missing folder", "true", "no/t", KV_ERR_OPEN_OUTPUT},
      {"folder that is a file", "printf x > f", "f/t", KV_ERR_OPEN_OUTPUT},
  };
  for (const Refusal& c : cases) {
    std::string d = Fresh("refuse");
    ASSERT_EQ(0, system(("cd '" + d + "' && " + c.setup).c_str())) << c.name;
    std::vector<std::string> before = Names(d);
    EXPECT_EQ(c.want, kv_replace_file((d + "/" + c.target).c_str(), kNew, sizeof(kNew))) << c.name;
    EXPECT_EQ(before, Names(d)) << c.name << ": nothing added or removed";
  }
  struct stat st;
  // On Linux every write to /dev/full fails for lack of space. The second stat shows that the name
  // still leads to a character device and that no regular file took its place.
  if (stat("/dev/full", &st) == 0) {
    EXPECT_EQ(KV_ERR_OUTPUT_NOT_FILE, kv_replace_file("/dev/full", kNew, sizeof(kNew)));
    ASSERT_EQ(0, stat("/dev/full", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_EQ(MERR_INVALID_PARAM, kv_replace_file(nullptr, kNew, 1));
  EXPECT_EQ(MERR_INVALID_PARAM, kv_replace_file("x", nullptr, 1));
  EXPECT_EQ(MERR_INVALID_PARAM, kv_replace_file("x", kNew, 0));
}

TEST(FileReplace, SameFileThroughOtherNames) {
  std::string d = Fresh("same");
  Write(d + "/a.jpg", "a");
  ASSERT_EQ(0, mkdir((d + "/sub").c_str(), 0755));
  ASSERT_EQ(0, symlink("a.jpg", (d + "/s.jpg").c_str()));
  ASSERT_EQ(0, link((d + "/a.jpg").c_str(), (d + "/h.jpg").c_str()));
  struct stat st;
  ASSERT_EQ(0, stat((d + "/a.jpg").c_str(), &st));
  // Identity is the pair of device and inode, not the spelling of the path. The hard link matches
  // because it shares the inode, while b.jpg has equal content but its own inode and gives 0, as
  // does a missing file.
  for (const char* n : {"/a.jpg", "/sub/../a.jpg", "/s.jpg", "/h.jpg"}) {
    EXPECT_EQ(1, kv_same_file((d + n).c_str(), st.st_dev, st.st_ino)) << n;
  }
  Write(d + "/b.jpg", "a");
  EXPECT_EQ(0, kv_same_file((d + "/b.jpg").c_str(), st.st_dev, st.st_ino));
  EXPECT_EQ(0, kv_same_file((d + "/none.jpg").c_str(), st.st_dev, st.st_ino));
}

struct Utf8Case {
  const char* name;
  std::vector<jchar> units;
  std::string bytes;
};

TEST(JavaText, RealUtf8BothWays) {
  const Utf8Case cases[] = {
      {"ASCII", {'/', 'a', '.', 'j'}, "/a.j"},
      {"two bytes", {0xE9}, "\xC3\xA9"},
      {"three bytes", {0x20AC}, "\xE2\x82\xAC"},
      {"outside the BMP (one 4-byte sequence, not two 3-byte surrogates)", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"last code point", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {"empty", {}, ""},
  };
  // For the pair D83D DE00 the code point is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes
  // four bytes. In the empty case data() may be null with a size of 0, and the conversion still
  // has to succeed.
  for (const Utf8Case& c : cases) {
    std::string out;
    ASSERT_TRUE(kv_utf16_to_utf8(c.units.data(), c.units.size(), &out)) << c.name;
    EXPECT_EQ(c.bytes, out) << c.name;
    std::vector<jchar> back;
    ASSERT_TRUE(kv_utf8_to_utf16(c.bytes.data(), c.bytes.size(), &back)) << c.name;
    EXPECT_EQ(c.units, back) << c.name;
  }
}

TEST(JavaText, TextNoPathHoldsIsRefused) {
  // A high surrogate alone, a low one first, an embedded zero that would cut a C path short, and a
  // high surrogate followed by an ordinary letter.
  const std::vector<jchar> units[] = {{0xD83D}, {0xDE00, 'a'}, {'a', 0}, {0xD83D, 'x'}};
  for (const auto& u : units) {
    std::string out;
    EXPECT_FALSE(kv_utf16_to_utf8(u.data(), u.size(), &out));
  }
  // In order: an overlong slash, surrogates encoded as three bytes each, a value just past 10FFFF,
  // a stray continuation byte, a sequence cut short, a five-byte form, and a lead byte at the very
  // end.
  const char* bytes[] = {"\xC0\xAF",         "\xED\xA0\xBD\xED\xB8\x80", "\xF4\x90\x80\x80", "\x80",
                         "\xE2\x82",         "\xF8\x88\x80\x80\x80",      "a\xC3"};
  for (const char* b : bytes) {
    std::vector<jchar> out;
    EXPECT_FALSE(kv_utf8_to_utf16(b, strlen(b), &out)) << b;
  }
}

TEST(InstanceUses, RemovalWaitsForARunningCall) {
  CDrumvale* obj = new CDrumvale();
  MInt32 h = kv_registry_add(obj);
  ASSERT_NE(KV_INVALID_HANDLE, h);
  std::atomic<bool> inside{false}, removed{false};
  std::thread call([&] {
    KvInstanceUse use(h);
    ASSERT_EQ(obj, use.get());
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // removed turns true only after kv_registry_remove has returned. Still reading false after 200
    // ms, with the use still held, means the removal is waiting.
    EXPECT_FALSE(removed.load()) << "removal did not wait for the call";
  });
  while (!inside) std::this_thread::yield();
  // Starts only once inside is set, so the use already exists. Otherwise the removal could come
  // first and the thread would get a null object.
  EXPECT_EQ(obj, kv_registry_remove(h));
  removed = true;
  call.join();
  KvInstanceUse late(h);
  EXPECT_EQ(nullptr, late.get());
  delete obj;
}

TEST(InstanceUses, RemovalFromInsideItsOwnCallIsRefused) {
  CDrumvale* obj = new CDrumvale();
  MInt32 h = kv_registry_add(obj);
  {
    KvInstanceUse use(h);
    // Waiting here could never end, because the use to wait for belongs to this same thread. The
    // call returns null and leaves the handle registered; once the braces end the use, the same
    // removal succeeds.
    EXPECT_EQ(nullptr, kv_registry_remove(h));
    EXPECT_EQ(obj, kv_registry_get(h));
  }
  EXPECT_EQ(obj, kv_registry_remove(h));
  delete obj;
}

// Header-only JPEG: SOI, a frame header, EOI.
std::string HeaderOnly(int sof, int precision, int w, int h, int nc) {
  std::string b = "\xFF\xD8\xFF";
  b += (char)sof;
  // The length counts itself (2), precision (1), height (2), width (2), the component count (1)
  // and three bytes per component: nc = 3 gives 17, written as 00 11.
  int len = 8 + 3 * nc;
  b += (char)(len >> 8);
  b += (char)len;
  b += (char)precision;
  b += (char)(h >> 8);
  b += (char)h;
  b += (char)(w >> 8);
  b += (char)w;
  b += (char)nc;
  // The braces build a string of exactly three characters, including the final zero, which
  // appending a C string would lose.
  for (int i = 0; i < nc; i++) b += std::string{(char)(i + 1), 0x11, 0};
  return b + "\xFF\xD9";
}

struct FrameCase {
  const char* name;
  std::string bytes;  // empty: the file is missing
  MRESULT want;
};

TEST(FileRoadFrames, EachFramesResultAndCode) {
  kv_log_set_min_priority(ANDROID_LOG_SILENT);
  std::string d = Fresh("frames");
  std::string good = Read(std::string(KV_SOURCE_DIR) + "/samples/frame_001.jpg");
  ASSERT_GT(good.size(), 1000u);
  const FrameCase cases[] = {
      {"sound frame", good, MOK},
      {"truncated", good.substr(0, good.size() / 2), MERR_BAD_JPEG},
      {"not a JPEG", "GIF89a", MERR_BAD_JPEG},
      {"CMYK", HeaderOnly(0xC0, 8, 1920, 1080, 4), MERR_UNSUPPORTED},
      {"12-bit", HeaderOnly(0xC1, 12, 1920, 1080, 3), MERR_UNSUPPORTED},
      {"lossless", HeaderOnly(0xC3, 8, 1920, 1080, 3), MERR_UNSUPPORTED},
      {"16384 square", HeaderOnly(0xC0, 8, 16384, 16384, 3), MERR_JPEG_TOO_LARGE},
      {"46340 square", HeaderOnly(0xC2, 8, 46340, 46340, 3), MERR_JPEG_TOO_LARGE},
      {"missing", "", KV_ERR_OPEN_INPUT},
  };
  const MInt32 n = (MInt32)(sizeof(cases) / sizeof(cases[0]));
  std::vector<std::string> paths;
  for (MInt32 i = 0; i < n; i++) {
    paths.push_back(d + "/f" + std::to_string(i) + ".jpg");
    if (!cases[i].bytes.empty()) Write(paths.back(), cases[i].bytes);
  }
  CDrumvale e;
  ASSERT_EQ(MOK, e.Init(1920, 1080, 1280, 96, n, 0, nullptr, 0, nullptr, 0, 0, 0));
  std::vector<char*> p;
  for (std::string& s : paths) p.push_back(&s[0]);
  // Accepted although eight of the nine files are bad or missing: a frame's failure is reported
  // through its FrameStatus, not by this call.
  ASSERT_EQ(MOK, e.SetImagePaths(p.data(), n));
  e.HaveFace();
  for (MInt32 i = 0; i < n; i++) {
    const KV_FRAME_STATUS* f = e.FrameStatus(i);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(cases[i].want, f->lResult) << cases[i].name;
    EXPECT_EQ(paths[(size_t)i], f->pszPath) << cases[i].name;
  }
  EXPECT_EQ(nullptr, e.FrameStatus(n));
  EXPECT_EQ(nullptr, e.FrameStatus(-1));
  // The save refuses every name of an input, and keeps it.
  ASSERT_EQ(0, symlink(paths[0].c_str(), (d + "/link.jpg").c_str()));
  // The third spelling climbs out of the folder and back in through its last path component, so
  // comparing the text of the paths would not reveal that it is f0.jpg.
  for (const std::string& out : {paths[0], d + "/link.jpg", d + "/../" + d.substr(d.rfind('/') + 1) + "/f0.jpg"}) {
    EXPECT_EQ(KV_ERR_OUTPUT_IS_INPUT, e.SaveResult(out.c_str(), 98)) << out;
  }
  EXPECT_EQ(good, Read(paths[0]));
  EXPECT_EQ(MOK, e.SaveResult((d + "/new.jpg").c_str(), 98));
  kv_log_set_min_priority(ANDROID_LOG_VERBOSE);
}

TEST(InstanceSize, DecoderCapsBoundTheFrameSize) {
  struct {
    MInt32 w, h;
    MRESULT want;
  } cases[] = {{16384, 4096, MOK}, {16385, 100, MERR_INVALID_PARAM}, {100, 16385, MERR_INVALID_PARAM},
               {16384, 16384, MERR_INVALID_PARAM}, {46340, 46340, MERR_INVALID_PARAM}, {8193, 8192, MERR_INVALID_PARAM}};
  // 16384 x 4096 is 67108864 pixels and passes. 8193 x 8192 is 67117056 and fails though both
  // sides are short, so the area is bounded as well as each side.
  for (const auto& c : cases) {
    CDrumvale e;
    EXPECT_EQ(c.want, e.Init(c.w, c.h, 1280, 96, 1, 0, nullptr, 0, nullptr, 0, 0, 0)) << c.w << " x " << c.h;
  }
}

}  // namespace
