// Image records: the format table, creation over one block, release.
#include <gtest/gtest.h>

#include <vector>

#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

namespace {

// Checks image records against a table of expected pitches and row counts, then checks memory use,
// refusals and the small helpers around them. The table drives one parameterised test per format
// code, which compares the computed layout with the table and then confirms that a created image
// really places its planes that way. The remaining tests stand alone and use their own memory
// block where they measure allocation. A refused or failed creation has to leave a null pointer
// and no memory in use.
struct Layout {
  MUInt32 format;
  MInt32 w, h;
  MInt32 planes;
  // Bytes from one row to the next, a multiple of four in all entries, and zero for a plane the
  // format lacks.
  MInt32 pitch[3];
  // Halved chroma rows round down here: a height of 3 gives 1 and a height of 7 gives 3.
  MInt32 rows[3];
};

// Every accepted code at an odd size, with its pitches and plane rows.
const Layout kLayouts[] = {
    {0x301, 5, 3, 1, {16, 0, 0}, {3, 0, 0}},   {0x303, 5, 3, 1, {16, 0, 0}, {3, 0, 0}},
    {0x302, 5, 3, 1, {20, 0, 0}, {3, 0, 0}},   {0x304, 5, 3, 1, {20, 0, 0}, {3, 0, 0}},
    {0x401, 5, 3, 1, {16, 0, 0}, {3, 0, 0}},   {0x404, 5, 3, 1, {16, 0, 0}, {3, 0, 0}},
    {0x501, 5, 3, 1, {12, 0, 0}, {3, 0, 0}},   {0x505, 5, 3, 1, {12, 0, 0}, {3, 0, 0}},
    {0x508, 5, 3, 1, {12, 0, 0}, {3, 0, 0}},   {0x601, 5, 3, 3, {8, 4, 4}, {3, 1, 1}},
    {0x605, 5, 3, 3, {8, 4, 4}, {3, 1, 1}},    {0x602, 5, 3, 3, {8, 8, 8}, {3, 1, 1}},
    {0x606, 7, 5, 3, {8, 8, 8}, {5, 2, 2}},    {0x603, 7, 5, 3, {8, 4, 4}, {5, 5, 5}},
    {0x607, 7, 5, 3, {8, 4, 4}, {5, 5, 5}},    {0x604, 7, 5, 3, {8, 8, 8}, {5, 5, 5}},
    {0x608, 7, 5, 3, {8, 8, 8}, {5, 5, 5}},    {0x701, 5, 3, 1, {8, 0, 0}, {3, 0, 0}},
    {0x801, 11, 7, 2, {12, 12, 0}, {7, 3, 0}}, {0x802, 11, 7, 2, {12, 12, 0}, {7, 3, 0}},
    {0x803, 11, 7, 2, {12, 12, 0}, {7, 7, 0}},
};

class FormatTable : public ::testing::TestWithParam<Layout> {};

TEST_P(FormatTable, PitchesRowsAndOneBlock) {
  const Layout& L = GetParam();
  // Starts without values, so the zero pitches expected for absent planes have to be written by
  // the call.
  OSVL_OFFSCREEN info;
  MInt32 rows[3];
  ASSERT_EQ(OKELVORYInitImageInfo_OOD(&info, L.w, L.h, L.format, rows), MOK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info.pitch[i], L.pitch[i]) << "plane " << i;
    EXPECT_EQ(rows[i], L.rows[i]) << "plane " << i;
  }
  OSVL_OFFSCREEN* img = nullptr;
  // A null memory handle is accepted, provided the release below gets null as well.
  ASSERT_EQ(OKELVORYCreateImage_OOD(&img, L.w, L.h, L.format, nullptr), MOK);
  ASSERT_NE(img, nullptr);
  MInt32 count = 0, rows2[3];
  EXPECT_EQ(OKELVORYGetPlaneInfo_OOD(img, rows2, &count), MOK);
  EXPECT_EQ(count, L.planes);
  // Planes follow each other inside the one block.
  for (int i = 1; i < 3; ++i) {
    // For 0x601 at 5 x 3 the second plane starts 8 * 3 = 24 bytes after the first, and the third 4
    // bytes after that.
    if (i < L.planes)
      EXPECT_EQ(img->plane[i], img->plane[i - 1] + L.pitch[i - 1] * L.rows[i - 1]);
    else
      EXPECT_EQ(img->plane[i], nullptr);
  }
  EXPECT_EQ(img->plane[3], nullptr);
  OKELVORYFreeImage_OOD(&img, nullptr);
  // Release clears the caller's pointer, which is what lets the repeated call find nothing to
  // free.
  EXPECT_EQ(img, nullptr);
  OKELVORYFreeImage_OOD(&img, nullptr);  // a second release does nothing
}

INSTANTIATE_TEST_SUITE_P(AllCodes, FormatTable, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) {
                           char name[16];
                           // Gives names such as x601. Test names must be unique within the suite,
                           // so a code can be listed in the table once.
                           snprintf(name, sizeof name, "x%03X", info.param.format);
                           return std::string(name);
                         });

TEST(ImageRecord, BlockSizesOfTheListedCases) {
  std::vector<uint8_t> block(1 << 16);
  MHandle h = MMemMgrCreate(block.data(), (MUInt32)block.size());
  // Sizes are the sums of pitch times rows: 0x601 gives 24 + 4 + 4 = 32, 0x801 gives 84 + 36 =
  // 120, and 0x603 gives 40 + 20 + 20 = 80.
  struct {
    MUInt32 f;
    MInt32 w, h;
    MUInt32 bytes;
  } cases[] = {{0x601, 5, 3, 32}, {0x801, 11, 7, 120}, {0x603, 7, 5, 80}};
  for (auto& c : cases) {
    MUInt32 before = MMemMgrGetUsed(h);
    OSVL_OFFSCREEN* img = nullptr;
    ASSERT_EQ(OKELVORYCreateImage_OOD(&img, c.w, c.h, c.f, h), MOK);
    // Record plus block, each rounded to the allocator's 16-byte grain.
    MUInt32 expect = ((sizeof(OSVL_OFFSCREEN) + 15) & ~15u) + ((c.bytes + 15) & ~15u);
    // An exact match also shows that creation makes no further allocation.
    EXPECT_EQ(MMemMgrGetUsed(h) - before, expect) << std::hex << c.f;
    OKELVORYFreeImage_OOD(&img, h);
    EXPECT_EQ(MMemMgrGetUsed(h), before);
  }
  MMemMgrDestroy(h);
}

TEST(ImageRecord, RefusedCodesAndSizesKeepNothing) {
  std::vector<uint8_t> block(1 << 16);
  MHandle h = MMemMgrCreate(block.data(), (MUInt32)block.size());
  // Most of these codes sit directly below or above an accepted range, so a range check that is
  // off by one accepts one of them.
  for (MUInt32 f : {0x300u, 0x305u, 0x400u, 0x405u, 0x500u, 0x509u, 0x600u, 0x609u, 0x700u, 0x702u,
                    0x800u, 0x804u, 0x101u, 0xB03u}) {
    // A non-null marker that is not dereferenced; it shows that creation clears the output even
    // when it refuses the code.
    OSVL_OFFSCREEN* img = reinterpret_cast<OSVL_OFFSCREEN*>(1);
    EXPECT_EQ(OKELVORYCreateImage_OOD(&img, 4, 4, f, h), MERR_UNSUPPORTED) << std::hex << f;
    EXPECT_EQ(img, nullptr);
  }
  // Beside zero and negative sizes, 65536 x 65536 is 2^32 samples, which wraps to 0 in 32 bits,
  // and rounding width 0x7FFFFFFF up to a multiple of four leaves the signed range.
  struct {
    MInt32 w, h;
  } bad[] = {{0, 4}, {4, 0}, {-1, 4}, {65536, 65536}, {0x7FFFFFFF, 1}};
  for (auto& b : bad) {
    OSVL_OFFSCREEN* img = nullptr;
    EXPECT_EQ(OKELVORYCreateImage_OOD(&img, b.w, b.h, 0x604, h), MERR_INVALID_PARAM) << b.w << "x" << b.h;
    EXPECT_EQ(img, nullptr);
  }
  EXPECT_EQ(OKELVORYCreateImage_OOD(nullptr, 4, 4, 0x604, h), MERR_INVALID_PARAM);
  EXPECT_EQ(MMemMgrGetUsed(h), 0u);
  // Out of memory: the record is given back when the block cannot be had.
  OSVL_OFFSCREEN* img = nullptr;
  // Three planes of 4000 x 4000 need 48,000,000 bytes, while the manager has 65,536: enough for
  // the record but not for the samples.
  EXPECT_EQ(OKELVORYCreateImage_OOD(&img, 4000, 4000, 0x604, h), MERR_NO_MEMORY);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(MMemMgrGetUsed(h), 0u);
  MMemMgrDestroy(h);
}

TEST(ImageRecord, InitAndPlaneInfoOnUnsupportedCodes) {
  OSVL_OFFSCREEN info = {};
  MInt32 rows[3] = {9, 9, 9};
  EXPECT_EQ(OKELVORYInitImageInfo_OOD(&info, 6, 4, 0x609, rows), MERR_UNSUPPORTED);
  // The refusal comes after the basic fields are filled in, so format and width are set while the
  // pitch is zero.
  EXPECT_EQ(info.format, 0x609u);
  EXPECT_EQ(info.width, 6);
  EXPECT_EQ(info.pitch[0], 0);
  EXPECT_EQ(OKELVORYInitImageInfo_OOD(nullptr, 6, 4, 0x604, rows), MERR_INVALID_PARAM);
  MInt32 count = 0;
  EXPECT_EQ(OKELVORYGetPlaneInfo_OOD(&info, rows, &count), MERR_UNSUPPORTED);
  // Despite the error return, an unknown code is reported as one plane with the full image height.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rows[0], 4);
  EXPECT_EQ(OKELVORYGetPlaneInfo_OOD(&info, nullptr, &count), MERR_INVALID_PARAM);
}

TEST(ImageRecord, SetImageCopiesOnlyTheFormatsPlanes) {
  uint8_t a[4], b[4], c[4];
  MUInt8* planes[3] = {a, b, c};
  MInt32 pitches[3] = {10, 20, 30};
  OSVL_OFFSCREEN img;
  EXPECT_EQ(OKELVORYSetImage_OOD(&img, 4, 2, 0x801, planes, pitches), MOK);
  // The record takes over the caller's pointers; no samples are copied.
  EXPECT_EQ(img.plane[1], b);
  EXPECT_EQ(img.plane[2], nullptr);
  // The caller's third pitch of 30 is dropped because 0x801 has two planes.
  EXPECT_EQ(img.pitch[2], 0);
  // Unlike initialisation, attaching planes accepts an unknown code.
  EXPECT_EQ(OKELVORYSetImage_OOD(&img, 4, 2, 0x999, planes, pitches), MOK);  // one plane
  EXPECT_EQ(img.plane[1], nullptr);
  EXPECT_EQ(OKELVORYSetImage_OOD(nullptr, 4, 2, 0x604, planes, pitches), MERR_INVALID_PARAM);
}

TEST(ImageRecord, IsValidRect) {
  MRECT inside = {0, 0, 8, 8}, empty = {3, 3, 3, 3}, past = {5, 0, 10, 4}, neg = {-1, 0, 2, 2},
        flipped = {4, 0, 2, 2};
  // Right and bottom are exclusive, so they may equal the width and height. An empty rectangle
  // passes, but one whose right edge lies before its left does not.
  EXPECT_EQ(OKELVORYIsValidRect_OOD(&inside, 8, 8), 1);
  EXPECT_EQ(OKELVORYIsValidRect_OOD(&empty, 8, 8), 1);
  EXPECT_EQ(OKELVORYIsValidRect_OOD(&past, 8, 8), 0);
  EXPECT_EQ(OKELVORYIsValidRect_OOD(&neg, 8, 8), 0);
  EXPECT_EQ(OKELVORYIsValidRect_OOD(&flipped, 8, 8), 0);
  EXPECT_EQ(OKELVORYIsValidRect_OOD(nullptr, 8, 8), 0);
}

}  // namespace
