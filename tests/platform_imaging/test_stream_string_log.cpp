// Streams, string helpers, the context handle and the log shim.
#include <gtest/gtest.h>

#include <unistd.h>

#include "imaging_test_util.h"
#include "platform/android_log.h"
#include "platform/mstring.h"

using namespace kvtest;

TEST(MemoryStream, GrowsSeeksAndReads) {
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MStreamGetSize(s), 0);
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 31);
  // Each write continues where the previous one stopped, so ten blocks of 10000 make the stream
  // grow step by step to 100000 bytes.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(MStreamWrite(s, &data[k * 10000], 10000), 10000);
  EXPECT_EQ(MStreamGetSize(s), 100000);
  EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0), 0);
  std::vector<uint8_t> back(100000);
  EXPECT_EQ(MStreamRead(s, back.data(), 100000), 100000);
  EXPECT_EQ(back, data);
  // At the end of the data a read returns 0; -1 is kept for bad arguments and refused operations.
  EXPECT_EQ(MStreamRead(s, back.data(), 10), 0);
  // Seek returns a status, not the new position; MStreamTell gives that.
  EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_END, -10), 0);
  EXPECT_EQ(MStreamTell(s), 99990);
  // 99990 - 100000 would land at -10, before the start, so the seek is refused.
  EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_CURRENT, -100000), -1);
  EXPECT_EQ(MStreamSeek(s, 7, 0), -1);
  // A write past the end fills the gap with zeros.
  EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_END, 5), 0);
  const uint8_t one = 1;
  EXPECT_EQ(MStreamWrite(s, &one, 1), 1);
  // The byte was written at 100005. Offsets 100000 to 100004 are the gap, which is why tail starts
  // with 0 and ends with 1.
  EXPECT_EQ(MStreamGetSize(s), 100006);
  EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 100000), 0);
  uint8_t tail[6];
  EXPECT_EQ(MStreamRead(s, tail, 6), 6);
  EXPECT_EQ(tail[0], 0);
  EXPECT_EQ(tail[5], 1);
  EXPECT_EQ(MStreamSetSize(s, 3), 0);
  EXPECT_EQ(MStreamGetSize(s), 3);
  EXPECT_EQ(MStreamRead(s, nullptr, 4), -1);
  EXPECT_EQ(MStreamWrite(s, nullptr, 4), -1);
  EXPECT_EQ(MStreamClose(s), 0);
  EXPECT_EQ(MStreamClose(nullptr), -1);
  EXPECT_EQ(MStreamOpenFromMemoryBlock(nullptr, 5), nullptr);
  EXPECT_EQ(MStreamOpenFromMemoryBlock(data.data(), -1), nullptr);
  // Opening over 8 given bytes leaves the position at 0, so they can be read without a seek.
  HMSTREAM c = MStreamOpenFromMemoryBlock(data.data(), 8);
  EXPECT_EQ(MStreamGetSize(c), 8);
  EXPECT_EQ(MStreamTell(c), 0);
  MStreamClose(c);
}

TEST(FileStream, OpenModesAndExistence) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/kv_stream_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/f.bin";
  EXPECT_EQ(MStreamFileExistsS(path.c_str()), 0);
  EXPECT_EQ(MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ), nullptr);
  HMSTREAM w = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(MStreamWrite(w, "hello world", 11), 11);
  EXPECT_EQ(MStreamGetSize(w), 11);
  // Cuts the 11 written bytes to 5, which is why the reader below finds only "hello".
  EXPECT_EQ(MStreamSetSize(w, 5), 0);
  EXPECT_EQ(MStreamClose(w), 0);
  EXPECT_NE(MStreamFileExistsS(path.c_str()), 0);
  EXPECT_EQ(MStreamFileExistsS(dir), 0);  // a directory is not a file
  HMSTREAM r = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
  ASSERT_NE(r, nullptr);
  // The zero fill ends the string for the comparison, since the stream delivers 5 bytes and no
  // terminator.
  char buf[16] = {};
  EXPECT_EQ(MStreamRead(r, buf, 16), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(MStreamWrite(r, "x", 1), -1);  // read only
  EXPECT_EQ(MStreamSeek(r, MSTREAM_SEEK_BEGIN, 1), 0);
  EXPECT_EQ(MStreamRead(r, buf, 2), 2);
  EXPECT_EQ(MStreamClose(r), 0);
  EXPECT_EQ(MStreamOpenFromFileS(path.c_str(), 9), nullptr);
  EXPECT_EQ(MStreamOpenFromFileS(nullptr, 1), nullptr);
  // Opening for writing creates the file but not a missing directory above it.
  EXPECT_EQ(MStreamOpenFromFileS((std::string(dir) + "/no/such").c_str(), MSTREAM_MODE_WRITE), nullptr);
  EXPECT_EQ(MStreamFileExistsS(nullptr), 0);
  // The file goes first, because rmdir removes only empty directories.
  unlink(path.c_str());
  rmdir(dir);
}

TEST(Strings, LengthAndBoundedFormatting) {
  EXPECT_EQ(MSCsLen("abc"), 3);
  EXPECT_EQ(MSCsLen(""), 0);
  EXPECT_EQ(MSCsLen(nullptr), 0);
  // The 64 bytes beyond the bound are filled with 'x' later on, to show whether formatting writes
  // too far.
  char buf[MSSPRINTF_MAX + 64];
  EXPECT_EQ(MSSprintf(buf, "(IIIL%s$OutBitmap;)I", "a/b/C"), 23);
  EXPECT_STREQ(buf, "(IIILa/b/C$OutBitmap;)I");
  // Longer than the bound: cut, terminated, reported.
  std::memset(buf, 'x', sizeof(buf));
  const std::string longText(400, 'a');
  EXPECT_EQ(MSSprintf(buf, "%s", longText.c_str()), -1);
  EXPECT_EQ(std::strlen(buf), (size_t)MSSPRINTF_MAX - 1);
  EXPECT_EQ(buf[MSSPRINTF_MAX], 'x');  // nothing past the bound
  EXPECT_EQ(MSSprintf(nullptr, "x"), -1);
  EXPECT_EQ(MSSprintf(buf, nullptr), -1);
  // Size 4 leaves room for three digits and the terminator. The result is -1, where the C
  // library's snprintf would return 5.
  EXPECT_EQ(MSSnprintf(buf, 4, "%d", 12345), -1);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(MSSnprintf(buf, 0, "x"), -1);
}

TEST(Context, CreateAndDestroy) {
  MHandle a = createOMCM();
  MHandle b = createOMCM();
  EXPECT_NE(a, nullptr);
  // Both handles are alive at this point, so a shared or reused one would show up as equal.
  EXPECT_NE(a, b);
  destroyOMCM(a);
  destroyOMCM(b);
  destroyOMCM(nullptr);
}

TEST(Log, WritesTaggedLinesToStandardError) {
  ::testing::internal::CaptureStderr();
  __android_log_print(ANDROID_LOG_INFO, "Orvanex_Drumvale_JNI", "native_Init in %d", 7);
  __android_log_print(ANDROID_LOG_ERROR, nullptr, nullptr);
  kv_log_set_min_priority(ANDROID_LOG_WARN);
  __android_log_print(ANDROID_LOG_INFO, "T", "dropped");
  // The minimum priority stays set between calls. Without this reset the debug line below would be
  // dropped as well.
  kv_log_set_min_priority(ANDROID_LOG_VERBOSE);
  const std::string long_(3000, 'z');
  __android_log_print(ANDROID_LOG_DEBUG, "T", "%s", long_.c_str());
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("I/Orvanex_Drumvale_JNI: native_Init in 7\n"), std::string::npos);
  EXPECT_NE(out.find("E/(null): (null)\n"), std::string::npos);
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_NE(out.find("D/T: zzz"), std::string::npos);
  // The checks ask only for the start of the 3000-character message and a final newline, so the
  // log may shorten it but must still end the line.
  EXPECT_EQ(out.back(), '\n');
}
