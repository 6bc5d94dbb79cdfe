// CDrumvale set-up, teardown, input refusals and saving, without a JVM.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdio>
#include <string>

#include "jni/CDrumvale.h"
#include "jni/handle_registry.h"
#include "platform/android_log.h"
#include "tests/common/shared_data.h"

namespace {

// Takes CDrumvale through set-up, input, queries, saving and teardown, then checks the registry
// that maps handles to instances. InitPlain fixes the frame size, so a test varies only the frame
// count, rotation or timing arguments. Tests that need real pictures take them from Frame after
// asking HaveData. InstanceTest silences the log around each test, and the rotation and timing
// fixtures build on it. The order of calls is itself under test: input comes after Init and is
// taken once, and results asked for too early are refused.
const int kW = 1920, kH = 1080;

std::string Frame(int k) {
  char name[64];
  snprintf(name, sizeof(name), "/bursts/group-stairs-7/frame_%03d.jpg", k);
  return std::string(KV_DATA_DIR) + name;
}

bool HaveData() {
  struct stat st;
  return stat(Frame(1).c_str(), &st) == 0;
}

// With a display limit of 1280 the 1920 x 1080 frame gives a display picture of 1280 x 720, since
// 1280 * 1080 / 1920 = 720. Timing stays off unless perf is passed.
MRESULT InitPlain(CDrumvale& d, int count, int rotation, int perf = 0, int perfSize = 0) {
  return d.Init(kW, kH, 1280, 160, count, rotation, nullptr, 0, nullptr, 0, perf, perfSize);
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { kv_log_set_min_priority(ANDROID_LOG_SILENT); }
  void TearDown() override { kv_log_set_min_priority(ANDROID_LOG_VERBOSE); }
};

struct RotationCase {
  int rotation;
  MRESULT result;
  int rotW, rotH;  // 0: no rotated picture
};

// WithParamInterface adds only the access to the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from InstanceTest.
class RotationTest : public InstanceTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, RotatedDisplayPictureOrRefusal) {
  const RotationCase& c = GetParam();
  CDrumvale d;
  EXPECT_EQ(c.result, InitPlain(d, 2, c.rotation));
  // A refused angle leaves no display picture, so the size checks below would read through a null
  // pointer.
  if (c.result != MOK) {
    EXPECT_EQ(nullptr, d.DisplayBitmap());
    return;
  }
  ASSERT_NE(nullptr, d.DisplayBitmap());
  EXPECT_EQ(1280, d.DisplayBitmap()->lWidth);
  EXPECT_EQ(720, d.DisplayBitmap()->lHeight);
  if (c.rotW == 0) {
    // At 0 degrees no second bitmap is made, so code that uses the rotated picture must expect
    // null here.
    EXPECT_EQ(nullptr, d.RotateDisplayBitmap());
  } else {
    ASSERT_NE(nullptr, d.RotateDisplayBitmap());
    EXPECT_EQ(c.rotW, d.RotateDisplayBitmap()->lWidth);
    EXPECT_EQ(c.rotH, d.RotateDisplayBitmap()->lHeight);
    // Four bytes per pixel without padding: at 90 degrees the width of 720 gives a pitch of 2880.
    EXPECT_EQ(4 * c.rotW, d.RotateDisplayBitmap()->lPitch[0]);
  }
  d.Uninit();
}

INSTANTIATE_TEST_SUITE_P(Rotations, RotationTest,
                         ::testing::Values(RotationCase{0, MOK, 0, 0}, RotationCase{90, MOK, 720, 1280},
                                           RotationCase{180, MOK, 1280, 720}, RotationCase{270, MOK, 720, 1280},
                                           RotationCase{45, MERR_INVALID_PARAM, 0, 0},
                                           RotationCase{-90, MERR_INVALID_PARAM, 0, 0},
                                           RotationCase{360, MERR_INVALID_PARAM, 0, 0}));

TEST_F(InstanceTest, ReInitKeepsCallbacksAndJavaRecord) {
  CDrumvale d;
  JNIGlobalData record = {};
  ENGINE_Callbacks cb = {[](MBITMAP*, void*) {}, [](MInt32, void*) {}};
  d.SetCallbacks(cb, &record);
  ASSERT_EQ(MOK, InitPlain(d, 2, 0));
  // Init runs again without an Uninit in between. The image count of 3 shows that the new
  // arguments took effect, while the record set before the first Init is still there.
  ASSERT_EQ(MOK, InitPlain(d, 3, 90));
  // The instance returns the very address it was given, so the record has to stay alive as long as
  // the instance may use it.
  EXPECT_EQ(&record, d.GetJNIGlobalData());
  EXPECT_EQ(3, d.ImageCount());
  // A failed set-up keeps them too.
  EXPECT_EQ(MERR_INVALID_PARAM, InitPlain(d, 3, 45));
  EXPECT_EQ(&record, d.GetJNIGlobalData());
  d.Uninit();
}

struct TimingCase {
  int size;
  MRESULT result;
};

class TimingTest : public InstanceTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TimingTest, ShortArraysHoldEveryTimedStep) {
  CDrumvale d;
  ASSERT_EQ(GetParam().result, InitPlain(d, 2, 0, 1, GetParam().size));
  MInt32* arr = nullptr;
  MInt32 n = -1;
  if (GetParam().result != MOK) {
    return;
  }
  ASSERT_EQ(MOK, d.GetPerformance(&arr, &n));
  // The size reported is the one asked for, even where it is too small for the entries 1 and 4
  // that the next calls write.
  EXPECT_EQ(GetParam().size, n);
  OKELVORY_REPLACEMULTIFACEINFO info;
  EXPECT_EQ(MOK, d.GetAllPersonsInfo(&info));  // writes entry 4
  EXPECT_EQ(0, d.HaveFace());                   // writes entry 1
  // Read for size 0 as well, so the array handed out has to hold at least one entry whatever size
  // was requested.
  EXPECT_GE(arr[0], 0);
  d.Uninit();
}

// A size of 1 << 30 four-byte entries would take 4 GiB, so it is refused like a negative one.
// Sizes 0, 1 and 3 are shorter than the timed steps need and are still accepted.
INSTANTIATE_TEST_SUITE_P(Sizes, TimingTest,
                         ::testing::Values(TimingCase{0, MOK}, TimingCase{1, MOK}, TimingCase{3, MOK},
                                           TimingCase{5, MOK}, TimingCase{9, MOK},
                                           TimingCase{-1, MERR_INVALID_PARAM},
                                           TimingCase{1 << 30, MERR_INVALID_PARAM}));

TEST_F(InstanceTest, PerformanceQueries) {
  CDrumvale d;
  ASSERT_EQ(MOK, InitPlain(d, 1, 0));
  MInt32* arr = nullptr;
  MInt32 n = 0;
  // InitPlain left timing off, so this call returns 5 although both pointers are valid. The two
  // calls after it are refused for their null arguments.
  EXPECT_EQ(5, d.GetPerformance(&arr, &n));
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetPerformance(nullptr, &n));
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetPerformance(&arr, nullptr));
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetAllPersonsInfo(nullptr));
}

TEST_F(InstanceTest, CallsBeforeProcessingAreRefused) {
  CDrumvale d;
  ASSERT_EQ(MOK, InitPlain(d, 2, 0));
  MBITMAP** list = nullptr;
  MInt32 count = 0;
  MBITMAP* picture = nullptr;
  MInt32 persons[1] = {0}, candidates[1] = {0};
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFaceThumbList(0, 400, 400, &list, &count));
  EXPECT_EQ(MERR_INVALID_PARAM, d.ApplyMerge(0, 0, &picture));
  EXPECT_EQ(MERR_INVALID_PARAM, d.ApplyMultiMerge(persons, candidates, 1, &picture));
  // This call returns a bitmap pointer and no result code, so null is its only sign of refusal.
  EXPECT_EQ(nullptr, d.GetFaceThumb(0, 0, 400, 400));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SaveResult("/tmp/kv_jni_never.jpg", 98));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SaveResult(nullptr, 98));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SaveResult("", 98));
  EXPECT_EQ(MERR_INVALID_PARAM, d.LoadExifInfo(nullptr, 10));
  EXPECT_EQ(MERR_INVALID_PARAM, d.LoadExifInfo("x", 0));
  EXPECT_EQ(0, d.HaveFace());
  // Asked twice on purpose of the sequence: with no input, the first answer must neither block nor
  // change the second.
  EXPECT_EQ(0, d.HaveFace());
}

TEST_F(InstanceTest, InputCountAndSecondCallRefused) {
  if (!HaveData()) KV_SKIP_DATA() << "no burst data";
  CDrumvale d;
  ASSERT_EQ(MOK, InitPlain(d, 2, 0));
  std::string a = Frame(1), b = Frame(2);
  char* three[3] = {&a[0], &b[0], &a[0]};
  char* one[1] = {&a[0]};
  char* withNull[2] = {&a[0], nullptr};
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetImagePaths(three, 3));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetImagePaths(one, 1));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetImagePaths(withNull, 2));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetImagePaths(nullptr, 2));
  // Only the first two entries of three are used, matching the count given to Init. The call
  // succeeds after four refusals, so a refused input leaves the instance ready for a correct one.
  EXPECT_EQ(MOK, d.SetImagePaths(three, 2));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetImagePaths(three, 2));
  MBITMAP frames[2] = {};
  MInt32 best[2] = {0, 1};
  // The file road has already been taken, and that closes the in-memory road to this instance too.
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetRawData(frames, frames, best, 2, 0));
  // Teardown while the workers decode: they are joined first.
  EXPECT_EQ(MOK, d.Uninit());
}

TEST_F(InstanceTest, SavingChecksEveryWrite) {
  if (!HaveData()) KV_SKIP_DATA() << "no burst data";
  CDrumvale d;
  ASSERT_EQ(MOK, InitPlain(d, 1, 0));
  std::string a = Frame(1);
  char* one[1] = {&a[0]};
  ASSERT_EQ(MOK, d.SetImagePaths(one, 1));
  d.HaveFace();
  const std::string out = std::string(::testing::TempDir()) + "kv_jni_first.jpg";
  EXPECT_EQ(MOK, d.SaveResult(out.c_str(), 98));
  struct stat st;
  ASSERT_EQ(0, stat(out.c_str(), &st));
  EXPECT_GT(st.st_size, 10000);
  remove(out.c_str());
  EXPECT_EQ(KV_ERR_OPEN_OUTPUT, d.SaveResult("/nonexistent-dir/x.jpg", 98));
  // A device that takes nothing: the short write is reported, the device stays.
  if (stat("/dev/full", &st) == 0) {
    EXPECT_NE(MOK, d.SaveResult("/dev/full", 98));
    EXPECT_EQ(0, stat("/dev/full", &st));
  }
  // A regular file cut short (the process may write no more than 4 KiB to
  // a file): the short write is reported and no partial picture is left.
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
  // ignored the write fails with an error instead, which SaveResult can report.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
  // restored without special rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const MRESULT cut = d.SaveResult(out.c_str(), 98);
  // The limit covers every file the process writes, so it is lifted straight after the one save
  // and before any check that might write a report.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(KV_ERR_WRITE_OUTPUT, cut);
  // The earlier picture of this name was removed above, so a file found here could only come from
  // the save that was cut short.
  EXPECT_NE(0, stat(out.c_str(), &st)) << "a partial picture was left";
  EXPECT_EQ(MERR_INVALID_PARAM, d.SaveResult(out.c_str(), 0));
}

TEST(HandleRegistry, SmallHandlesNeverCodesNeverReusedWhileLive) {
  CDrumvale* objs[3] = {new CDrumvale(), new CDrumvale(), new CDrumvale()};
  // The count is taken before the additions and compared at the end, so the check does not depend
  // on an empty registry.
  MInt32 before = kv_registry_count();
  MInt32 h[3];
  for (int i = 0; i < 3; i++) {
    h[i] = kv_registry_add(objs[i]);
    EXPECT_GE(h[i], KV_FIRST_HANDLE);
    EXPECT_EQ(objs[i], kv_registry_get(h[i]));
  }
  EXPECT_NE(h[0], h[1]);
  EXPECT_EQ(nullptr, kv_registry_get(KV_INVALID_HANDLE));
  EXPECT_EQ(nullptr, kv_registry_get(2));
  EXPECT_EQ(nullptr, kv_registry_get(h[2] + 1000));
  EXPECT_EQ(KV_INVALID_HANDLE, kv_registry_add(nullptr));
  EXPECT_EQ(objs[1], kv_registry_remove(h[1]));
  EXPECT_EQ(nullptr, kv_registry_remove(h[1]));
  EXPECT_EQ(nullptr, kv_registry_get(h[1]));
  MInt32 again = kv_registry_add(objs[1]);
  // The same object gets a new handle when it is added again, so a caller still holding h[1] does
  // not reach it by accident.
  EXPECT_NE(h[1], again);
  kv_registry_remove(again);
  kv_registry_remove(h[0]);
  kv_registry_remove(h[2]);
  EXPECT_EQ(before, kv_registry_count());
  // Removing a handle does not delete its object; the three instances still belong to the test.
  for (CDrumvale* o : objs) delete o;
}

TEST(HandleRegistry, FullRegistryRefuses) {
  CDrumvale obj;
  MInt32 h[KV_MAX_INSTANCES + 1];
  int made = 0;
  for (int i = 0; i < KV_MAX_INSTANCES + 1; i++) {
    // One object is registered over and over, each time under an entry of its own. It can live on
    // the stack because the registry does not take ownership.
    h[i] = kv_registry_add(&obj);
    if (h[i] != KV_INVALID_HANDLE) made++;
  }
  EXPECT_EQ(KV_INVALID_HANDLE, h[KV_MAX_INSTANCES]);
  // Nothing is removed while the array fills, so the successful handles stand at the front and the
  // first made entries are the ones to give back.
  for (int i = 0; i < made; i++) kv_registry_remove(h[i]);
  EXPECT_EQ(0, kv_registry_count());
}

}  // namespace
