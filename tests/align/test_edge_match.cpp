// Edge-offset context and block matching: each building block against its
// formula rebuilt here with plain loops, and the matcher on known shifts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "merror.h"
#include "okelvory_edgeoffset.h"
#include "platform/mmem.h"
#include "test_edge_frames.h"
#include "tests/common/shared_data.h"

using edgetest::Plane;
using edgetest::Rng;

namespace {

// Context for one test, released at scope end. The frame size matters little to the matcher tests,
// which use the default and work on the two blocks inside the work block.
struct FocusGuard {
  OKELVORYOMF_FOCUS* f = nullptr;
  explicit FocusGuard(MInt32 w = 1024, MInt32 h = 768) {
    EXPECT_EQ(MOK, OKELVORYOMF_FOCUS_Init(nullptr, &f, w, h));
  }
  ~FocusGuard() { OKELVORYOMF_FOCUS_Uninit(nullptr, f); }
  // Ready for direct matcher calls, as a measurement sets it up.
  MUInt8* const* blocks() {
    // Init leaves the top level at 0, and the matcher refuses to run while the arena start is not
    // set. Call this before each direct match: it resets both and returns the reference block
    // first, then the current one.
    f->lTopLevel = 3;
    f->lWorkUsed = OKELVORYOMF_ARENA_START;
    b[0] = f->pWorkBlock;
    b[1] = f->pWorkBlock + OKELVORYOMF_BLOCK_BYTES;
    return b;
  }
  // A member and not a local of blocks(), because the returned pointer refers to it; it stays
  // valid as long as the guard.
  MUInt8* b[2] = {nullptr, nullptr};
};

// Copies the w x h area at (x, y) of p into dst (pitch w); zero outside.
void cut(const Plane& p, MInt32 x, MInt32 y, MInt32 w, MInt32 h, MUInt8* dst) {
  for (MInt32 j = 0; j < h; ++j)
    for (MInt32 i = 0; i < w; ++i) {
      // Plain coordinates with a test per pixel, slow but simple enough to serve as the expected
      // result for the extraction and to fill the blocks of the matcher tests.
      const MInt32 X = x + i, Y = y + j;
      dst[j * w + i] = (X >= 0 && Y >= 0 && X < p.w && Y < p.h) ? p.at(X, Y) : 0;
    }
}

// Bit 0 is set when the upper neighbour is brighter than the lower by more than 2, bit 1 likewise
// for left over right. A rise the other way gives 0, the same as flat ground: 10 over 7 sets the
// bit, 10 over 8 or 7 over 10 does not. Needs a pixel with all four neighbours.
MUInt8 ref_code(const MUInt8* P, MInt32 pitch, MInt32 r, MInt32 c) {
  const int up = P[(r - 1) * pitch + c], dn = P[(r + 1) * pitch + c];
  const int lf = P[r * pitch + c - 1], rt = P[r * pitch + c + 1];
  return (MUInt8)((up - dn > 2 ? 1 : 0) + (lf - rt > 2 ? 2 : 0));
}

// Full map: inner codes, then edge columns and rows copied from inside.
std::vector<MUInt8> ref_map0(const MUInt8* P, MInt32 w, MInt32 h) {
  std::vector<MUInt8> m((size_t)w * h, 0);
  for (MInt32 r = 0; r < h; ++r)
    for (MInt32 c = 0; c < w; ++c) {
      // Edge pixels lack a neighbour, so they take the code of the nearest inner pixel, which
      // requires at least 3 rows and 3 columns. In a 5 x 3 block all three rows show the codes of
      // row 1.
      const MInt32 rr = r == 0 ? 1 : r == h - 1 ? h - 2 : r;
      const MInt32 cc = c == 0 ? 1 : c == w - 1 ? w - 2 : c;
      m[(size_t)r * w + c] = ref_code(P, w, rr, cc);
    }
  return m;
}

// Tiled map: every tile a full map (with its own copied edges) of the
// block area from (tx qw + ox - 1, ty qh + oy) of the tile's size.
std::vector<MUInt8> ref_map_tiled(const MUInt8* P, MInt32 w, MInt32 h, MInt32 mw, MInt32 mh,
                                  MInt32 mode) {
  std::vector<MUInt8> m((size_t)mw * mh, 0);
  const MInt32 qw = w / 4, qh = h / 4, tw = mw / 4, th = mh / 4;
  // The offsets centre a tile in its quarter of the block. With a 256 block, qw = 64: mode 1 has
  // tiles of 32 from 16 to 48, mode 2 has tiles of 16 from 24 to 40.
  const MInt32 ox = mode == 1 ? qw / 4 : 3 * qw / 8, oy = mode == 1 ? qh / 4 : 3 * qh / 8;
  for (MInt32 ty = 0; ty < 4; ++ty)
    for (MInt32 tx = 0; tx < 4; ++tx) {
      // The last tile takes the remainder of the division: a map 62 wide has three tiles of 15 and
      // one of 17.
      const MInt32 twi = tx == 3 ? mw - 3 * tw : tw, thi = ty == 3 ? mh - 3 * th : th;
      for (MInt32 r = 0; r < thi; ++r)
        for (MInt32 c = 0; c < twi; ++c) {
          const MInt32 rr = r == 0 ? 1 : r == thi - 1 ? thi - 2 : r;
          const MInt32 cc = c == 0 ? 1 : c == twi - 1 ? twi - 2 : c;
          m[(size_t)(ty * th + r) * mw + tx * tw + c] =
              ref_code(P, w, ty * qh + oy + rr, tx * qw + ox + cc - 1);
        }
    }
  return m;
}

// Sums the set bits of the codes inside one window per tile. The window is the part where a map
// and its copy shifted by (dx, dy) overlap, less the margin on all sides.
MUInt32 ref_cost(const std::vector<MUInt8>& m, MInt32 w, MInt32 h, MInt32 dx, MInt32 dy,
                 MInt32 mode, MInt32 margin) {
  const int tiles = mode == 0 ? 1 : 4;
  // Tile sizes are rounded down and the remainder is not counted: for a width of 62 the windows
  // cover 4 x 15 = 60 columns, although the last tile of the map is 17 wide.
  const MInt32 tw = w / tiles, th = h / tiles;
  MUInt32 sum = 0;
  for (int ty = 0; ty < tiles; ++ty)
    for (int tx = 0; tx < tiles; ++tx)
      for (MInt32 y = 0; y < th; ++y)
        for (MInt32 x = 0; x < tw; ++x) {
          // For a tile of 16 and margin 1, dx = 2 leaves x from 3 to 14 and dx = -3 leaves x from
          // 1 to 11. A shift of the tile size or more leaves nothing.
          const bool in_x = x >= margin + std::max(dx, 0) && x < tw + std::min(dx, 0) - margin;
          const bool in_y = y >= margin + std::max(dy, 0) && y < th + std::min(dy, 0) - margin;
          if (in_x && in_y) sum += __builtin_popcount(m[(size_t)(ty * th + y) * w + tx * tw + x]);
        }
  return sum;
}

}  // namespace

TEST(EdgeBitCount, TableIsPopcount) {
  for (int i = 0; i < 256; ++i) EXPECT_EQ(__builtin_popcount(i), g_OKELVORYOMF_BitCount[i]) << i;
}

TEST(EdgeContext, InitSetsConstantsGridAndWorkBlock) {
  FocusGuard g(1920, 1080);
  ASSERT_NE(nullptr, g.f);
  EXPECT_EQ(g_OKELVORYOMF_BitCount, g.f->pBitCountTable);
  EXPECT_EQ(10, g.f->lGridCols);
  EXPECT_EQ(7, g.f->lGridRows);
  // The values belong together: 256 is 1 << 8, the half cell is 128 and its mask is 127.
  EXPECT_EQ(256, g.f->lCellSize);
  EXPECT_EQ(128, g.f->lHalfCell);
  EXPECT_EQ(127, g.f->lHalfCellMask);
  EXPECT_EQ(8, g.f->lGridShift);
  EXPECT_EQ(12, g.f->lSampleShift);
  EXPECT_EQ(0, g.f->lTopLevel);
  EXPECT_EQ(nullptr, g.f->pOffsetX[1]);
  ASSERT_NE(nullptr, g.f->pWorkBlock);
  // The whole block is addressable: grids end at 6 x 256^2 + 16 cols rows.
  std::memset(g.f->pWorkBlock, 0x5A, OKELVORYOMF_GRID_START + 16 * 10 * 7);
}

TEST(EdgeContext, InitRefusesBadArguments) {
  // A non-null start value makes the check below meaningful: a refused size must clear the
  // pointer, so a caller that releases it afterwards passes null, which Uninit accepts.
  OKELVORYOMF_FOCUS* f = (OKELVORYOMF_FOCUS*)1;
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYOMF_FOCUS_Init(nullptr, nullptr, 640, 480));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYOMF_FOCUS_Init(nullptr, &f, 0, 480));
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYOMF_FOCUS_Init(nullptr, &f, 640, -1));
  EXPECT_EQ(MOK, OKELVORYOMF_FOCUS_Uninit(nullptr, nullptr));
}

TEST(EdgeContext, OutOfMemoryLeavesNothingOrAReleasableContext) {
  std::vector<unsigned char> block(4 << 20);
  MHandle mm = MMemMgrCreate(block.data(), (MUInt32)block.size());
  ASSERT_NE(nullptr, mm);
  const MUInt32 used0 = MMemMgrGetUsed(mm);
  OKELVORYOMF_FOCUS* f = nullptr;
  // Init allocates twice, and the first argument is the number of allocations that still succeed:
  // 0 fails the context, 1 fails the work block, -1 switches the failure off again.
  MMemSetFailAfter(0, 0);  // the context itself
  EXPECT_EQ(MERR_NO_MEMORY, OKELVORYOMF_FOCUS_Init(mm, &f, 1024, 768));
  EXPECT_EQ(nullptr, f);
  MMemSetFailAfter(1, 0);  // the work block
  EXPECT_EQ(MERR_NO_MEMORY, OKELVORYOMF_FOCUS_Init(mm, &f, 1024, 768));
  MMemSetFailAfter(-1, 0);
  // The second failure returns an error together with a live context, so the caller has to release
  // it even though Init did not succeed. The usage at the end shows that neither failure loses
  // memory.
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(nullptr, f->pWorkBlock);
  EXPECT_EQ(MOK, OKELVORYOMF_FOCUS_Uninit(mm, f));
  EXPECT_EQ(used0, MMemMgrGetUsed(mm));
  MMemMgrDestroy(mm);
}

struct ExtractCase {
  const char* name;
  MInt32 x, y;
};

class EdgeExtract : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(EdgeExtract, CopiesTheFrameAreaZeroOutside) {
  const ExtractCase& k = GetParam();
  const MInt32 fw = 100, fh = 70, pitch = 112, bw = 40, bh = 30;
  Plane frame = edgetest::texture(fw, fh, 7, pitch);
  // The 0xCC filler differs from the expected zeros, so an area outside the frame passes only if
  // the function has cleared it.
  std::vector<MUInt8> block((size_t)bw * bh, 0xCC), want((size_t)bw * bh);
  cut(frame, k.x, k.y, bw, bh, want.data());
  ASSERT_EQ(MOK, OKELVORYExtractLumaBlock(frame.data(), fw, fh, pitch, block.data(), bw, bh, bw,
                                          k.x, k.y, 0x604));
  EXPECT_EQ(want, block) << k.name;

  // 0x501: luma in every second byte.
  Plane packed(2 * fw, fh, 2 * pitch, 0x77);
  for (MInt32 y = 0; y < fh; ++y)
    for (MInt32 x = 0; x < fw; ++x) packed.at(2 * x, y) = frame.at(x, y);
  // The block still holds the right answer from the first call; without the refill, a second call
  // that wrote nothing would pass.
  std::fill(block.begin(), block.end(), 0xCC);
  ASSERT_EQ(MOK, OKELVORYExtractLumaBlock(packed.data(), fw, fh, 2 * pitch, block.data(), bw, bh,
                                          bw, k.x, k.y, 0x501));
  EXPECT_EQ(want, block) << k.name << " 0x501";
}

// The outside cases miss the frame by exactly nothing: -40 plus the block width 40 ends at column
// 0. at_edge ends exactly on both borders, at 100 and 70. The far position still fits 32 bits with
// the block size added, but not when doubled for two-byte pixels.
INSTANTIATE_TEST_SUITE_P(
    Positions, EdgeExtract,
    ::testing::Values(ExtractCase{"inside", 10, 20}, ExtractCase{"left", -15, 5},
                      ExtractCase{"right", 80, 5}, ExtractCase{"top", 3, -12},
                      ExtractCase{"bottom", 3, 55}, ExtractCase{"corner", -30, -20},
                      ExtractCase{"outside_left", -40, 0}, ExtractCase{"outside_right", 100, 0},
                      ExtractCase{"outside_below", 0, 70}, ExtractCase{"far", -2000000000, 2000000000},
                      ExtractCase{"at_edge", 60, 40}),
    [](const ::testing::TestParamInfo<ExtractCase>& i) { return std::string(i.param.name); });

TEST(EdgeExtract, FrameNarrowerThanBlock) {
  Plane frame = edgetest::texture(20, 10, 3);
  std::vector<MUInt8> block(64 * 16), want(64 * 16);
  // The frame covers columns 5 to 24 and rows 2 to 11 of the block, so zeros are needed on all
  // four sides in a single call.
  cut(frame, -5, -2, 64, 16, want.data());
  ASSERT_EQ(MOK, OKELVORYExtractLumaBlock(frame.data(), 20, 10, 20, block.data(), 64, 16, 64, -5,
                                          -2, 0x801));
  EXPECT_EQ(want, block);
}

TEST(EdgeExtract, UnsupportedFormatLeavesBlockAndBadArgumentsAreRefused) {
  Plane frame = edgetest::texture(50, 50, 3);
  std::vector<MUInt8> block(32 * 32, 0xAB);
  // An unsupported format returns MOK and writes nothing, so a caller cannot recognise it by the
  // return value and has to check the format beforehand.
  EXPECT_EQ(MOK, OKELVORYExtractLumaBlock(frame.data(), 50, 50, 50, block.data(), 32, 32, 32, 0, 0,
                                          0x302));
  for (MUInt8 v : block) ASSERT_EQ(0xAB, v);
  EXPECT_EQ(MERR_INVALID_PARAM,
            OKELVORYExtractLumaBlock(nullptr, 50, 50, 50, block.data(), 32, 32, 32, 0, 0, 0x604));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYExtractLumaBlock(frame.data(), 50, 50, 49, block.data(),
                                                         32, 32, 32, 0, 0, 0x604));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYExtractLumaBlock(frame.data(), 50, 50, 50, block.data(),
                                                         32, 32, 31, 0, 0, 0x604));
  // Two bytes per pixel need a pitch of 100 for 50 pixels, so 99 is one short; the calls before it
  // use 49 for 50 and 31 for 32.
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYExtractLumaBlock(frame.data(), 50, 50, 99, block.data(),
                                                         32, 32, 32, 0, 0, 0x501));
}

TEST(EdgeHalfSample, RoundedMeanOfFour) {
  // Odd source sizes: 18 x 12 results use 36 columns and 24 rows, and the last column and row are
  // left out.
  Plane src = edgetest::texture(37, 25, 11, 40);
  std::vector<MUInt8> dst(18 * 12);
  ASSERT_EQ(MOK, OKELVORYHalfSample2x2(src.data(), 40, dst.data(), 18, 12));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 18; ++x) {
      const int s = src.at(2 * x, 2 * y) + src.at(2 * x + 1, 2 * y) + src.at(2 * x, 2 * y + 1) +
                    src.at(2 * x + 1, 2 * y + 1);
      // Adding 2 before the division rounds halves up: a sum of 6 gives 2, a sum of 5 gives 1.
      ASSERT_EQ((s + 2) / 4, dst[y * 18 + x]) << x << "," << y;
    }
  // 18 results need 36 source bytes per row, so a pitch of 35 is refused.
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYHalfSample2x2(src.data(), 35, dst.data(), 18, 12));
}

struct MapCase {
  MInt32 bw, bh, mw, mh, mode;
};

class EdgeSignMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(EdgeSignMap, MatchesFormula) {
  const MapCase& k = GetParam();
  Rng rng(k.bw * 131 + k.mode);
  std::vector<MUInt8> a((size_t)k.bw * k.bh), b((size_t)k.bw * k.bh);
  // Mixed content: noise with flat and step areas so every code occurs.
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = (MUInt8)(i % 7 == 0 ? 100 : rng.next() >> 24);
    // Values 0 to 8 keep many differences close to the threshold of 2, where a wrong comparison
    // would show; the first block spans the full byte range instead.
    b[i] = (MUInt8)((i / k.bw) % 5 == 0 ? 50 : rng.next() % 9);
  }
  // 0xEE cannot be a code, so map bytes left unwritten make the comparison fail.
  std::vector<MUInt8> ma((size_t)k.mw * k.mh, 0xEE), mb((size_t)k.mw * k.mh, 0xEE);
  const MUInt8* blocks[2] = {a.data(), b.data()};
  MUInt8* maps[2] = {ma.data(), mb.data()};
  ASSERT_EQ(MOK, OKELVORYBuildGradientSignMaps(blocks, maps, k.bw, k.bh, k.mw, k.mh, k.mode));
  if (k.mode == 0) {
    EXPECT_EQ(ref_map0(a.data(), k.bw, k.bh), ma);
    EXPECT_EQ(ref_map0(b.data(), k.bw, k.bh), mb);
  } else {
    EXPECT_EQ(ref_map_tiled(a.data(), k.bw, k.bh, k.mw, k.mh, k.mode), ma);
    EXPECT_EQ(ref_map_tiled(b.data(), k.bw, k.bh, k.mw, k.mh, k.mode), mb);
  }
  // Cost windows over the map just built, every mode, a few shifts.
  for (MInt32 margin : {0, 1, 2})
    for (MInt32 d : {-3, 0, 2})
      EXPECT_EQ(ref_cost(ma, k.mw, k.mh, d, -d, k.mode, margin),
                OKELVORYSumCodeCost(ma.data(), k.mw, k.mh, k.mw, g_OKELVORYOMF_BitCount, d, -d,
                                    k.mode, margin));
}

// Mode 0 maps have the size of the block, mode 1 half and mode 2 a quarter of it. The sizes 250,
// 200 and 202 do not divide evenly and exercise the larger last tile.
INSTANTIATE_TEST_SUITE_P(Layouts, EdgeSignMap,
                         ::testing::Values(MapCase{32, 32, 32, 32, 0}, MapCase{64, 64, 64, 64, 0},
                                           MapCase{5, 3, 5, 3, 0}, MapCase{128, 128, 64, 64, 1},
                                           MapCase{256, 256, 128, 128, 1},
                                           MapCase{256, 256, 64, 64, 2},
                                           MapCase{250, 200, 125, 100, 1},
                                           MapCase{250, 202, 62, 50, 2}));

TEST(EdgeSignMap, DegenerateLayoutsAreRefused) {
  std::vector<MUInt8> a(256 * 256), m(256 * 256);
  const MUInt8* blocks[2] = {a.data(), a.data()};
  MUInt8* maps[2] = {m.data(), m.data()};
  // In order: no inner column in a width of 2, a mode 0 map smaller than its block, tiles of 5 / 4
  // = 1 pixel without an inner pixel, a mode 1 map that is not half the block, and an unknown
  // mode.
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYBuildGradientSignMaps(blocks, maps, 2, 8, 2, 8, 0));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYBuildGradientSignMaps(blocks, maps, 32, 32, 16, 16, 0));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYBuildGradientSignMaps(blocks, maps, 20, 20, 5, 5, 2));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYBuildGradientSignMaps(blocks, maps, 64, 64, 64, 64, 1));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYBuildGradientSignMaps(blocks, maps, 64, 64, 32, 32, 3));
}

TEST(EdgeXor, ShiftedXorWritesOnlyTheOverlap) {
  const MInt32 w = 9, h = 7;
  Rng rng(5);
  std::vector<MUInt8> a(w * h), b(w * h);
  for (auto& v : a) v = (MUInt8)(rng.next() & 3);
  for (auto& v : b) v = (MUInt8)(rng.next() & 3);
  // The shifts go past the map size of 9 x 7 in both directions, so some pairs have no overlap and
  // must leave the destination untouched.
  for (MInt32 dy = -8; dy <= 8; dy += 2)
    for (MInt32 dx = -10; dx <= 10; dx += 3) {
      std::vector<MUInt8> d(w * h, 0x40);
      ASSERT_EQ(MOK, OKELVORYXorMapsShifted(a.data(), b.data(), d.data(), h, w, dx, dy));
      for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
          // The result lies at the coordinates of a, and b is read at (x - dx, y - dy), the same
          // direction as the displacement that the matcher returns. Codes stay below 4, so 0x40
          // marks bytes that were not written.
          const bool in = x - dx >= 0 && x - dx < w && y - dy >= 0 && y - dy < h;
          const MUInt8 want = in ? (MUInt8)(a[y * w + x] ^ b[(y - dy) * w + x - dx]) : 0x40;
          ASSERT_EQ(want, d[y * w + x]) << dx << "," << dy;
        }
    }
}

// A refused call returns 0, which is also the cost of a perfect match, so callers must pass valid
// arguments and cannot detect the error. The valid call gives 64 codes of 3 with 2 bits each, 128.
TEST(EdgeCost, BadArgumentsGiveZero) {
  std::vector<MUInt8> m(64, 3);
  EXPECT_EQ(0u, OKELVORYSumCodeCost(nullptr, 8, 8, 8, g_OKELVORYOMF_BitCount, 0, 0, 0, 0));
  EXPECT_EQ(0u, OKELVORYSumCodeCost(m.data(), 8, 8, 7, g_OKELVORYOMF_BitCount, 0, 0, 0, 0));
  EXPECT_EQ(0u, OKELVORYSumCodeCost(m.data(), 8, 8, 8, g_OKELVORYOMF_BitCount, 0, 0, 0, -1));
  EXPECT_EQ(0u, OKELVORYSumCodeCost(m.data(), 8, 8, 8, g_OKELVORYOMF_BitCount, 9, 0, 0, 0));
  EXPECT_EQ(128u, OKELVORYSumCodeCost(m.data(), 8, 8, 8, g_OKELVORYOMF_BitCount, 0, 0, 0, 0));
}

TEST(EdgeMatch, IdenticalTexturedBlocksGiveZeroAtEveryLevel) {
  FocusGuard g;
  Plane t = edgetest::texture(600, 600, 21);
  for (MInt32 level = 0; level <= 3; ++level) {
    const MInt32 size = 32 << level;
    // Called anew in the loop so that each level starts from the same arena state. The block side
    // doubles per level, from 32 at level 0 to 256 at level 3.
    MUInt8* const* b = g.blocks();
    cut(t, 100, 120, size, size, b[0]);
    cut(t, 100, 120, size, size, b[1]);
    MInt32 dx = 99, dy = 99;
    ASSERT_EQ(MOK, OKELVORYMatchBlockOffset(g.f, b, size, size, level, &dx, &dy));
    EXPECT_EQ(0, dx) << level;
    EXPECT_EQ(0, dy) << level;
    // The matcher takes its maps from the arena and must give the space back, or repeated matches
    // on one context would run out of it.
    EXPECT_EQ(OKELVORYOMF_ARENA_START, g.f->lWorkUsed);
  }
}

TEST(EdgeMatch, UniformGreyFailsTextureTestBelowTopLevel) {
  FocusGuard g;
  for (MInt32 level = 0; level <= 3; ++level) {
    const MInt32 size = 32 << level;
    MUInt8* const* b = g.blocks();
    std::memset(b[0], 90, (size_t)size * size);
    std::memset(b[1], 90, (size_t)size * size);
    MInt32 dx = 99, dy = 99;
    ASSERT_EQ(MOK, OKELVORYMatchBlockOffset(g.f, b, size, size, level, &dx, &dy));
    // At the top level the search runs anyway: all costs 0, first candidate.
    EXPECT_EQ(level == 3 ? -1 : 0, dx) << level;
    EXPECT_EQ(level == 3 ? -1 : 0, dy) << level;
  }
}

struct ShiftCase {
  MInt32 a, b, level;
};

class EdgeMatchShift : public ::testing::TestWithParam<ShiftCase> {};

// The current block shows the reference content moved by (a, b): reference
// content at p is at p - (dx, dy) in the current block, so (dx, dy) = -(a, b).
TEST_P(EdgeMatchShift, FindsTheDisplacement) {
  const ShiftCase& k = GetParam();
  FocusGuard g;
  Plane t = edgetest::texture(700, 700, 33);
  const MInt32 size = 32 << k.level;
  MUInt8* const* b = g.blocks();
  cut(t, 200, 180, size, size, b[0]);
  // Position q of this block shows what the reference has at q - a. For a = 3 the content at 50 in
  // the reference is found at 53, so dx = 50 - 53 = -3.
  cut(t, 200 - k.a, 180 - k.b, size, size, b[1]);
  MInt32 dx = 99, dy = 99;
  ASSERT_EQ(MOK, OKELVORYMatchBlockOffset(g.f, b, size, size, k.level, &dx, &dy));
  EXPECT_EQ(-k.a, dx);
  EXPECT_EQ(-k.b, dy);
}

// The small blocks get small shifts, up to 2 pixels at level 0; the shifts beyond 4 pixels are
// left to the 256 block at level 3.
INSTANTIATE_TEST_SUITE_P(Shifts, EdgeMatchShift,
                         ::testing::Values(ShiftCase{1, 0, 0}, ShiftCase{-2, 2, 0},
                                           ShiftCase{3, -1, 1}, ShiftCase{4, 4, 3},
                                           ShiftCase{-4, 3, 3}, ShiftCase{0, -4, 3},
                                           ShiftCase{2, -3, 2}, ShiftCase{9, -6, 3},
                                           ShiftCase{-14, 11, 3}, ShiftCase{18, 5, 3}));

TEST(EdgeMatch, RealFrameBlockShift) {
  Plane frame;
  if (!edgetest::load_luma(1, &frame)) KV_SKIP_DATA() << "burst data not found";
  FocusGuard g;
  // The displacements have mixed signs and reach 12 pixels. The blocks are set up again for each
  // one, since a cut fills both of them.
  for (const ShiftCase& k : {ShiftCase{3, -2, 3}, ShiftCase{-7, 5, 3}, ShiftCase{12, 9, 3}}) {
    MUInt8* const* b = g.blocks();
    cut(frame, 800, 300, 256, 256, b[0]);
    cut(frame, 800 - k.a, 300 - k.b, 256, 256, b[1]);
    MInt32 dx = 99, dy = 99;
    ASSERT_EQ(MOK, OKELVORYMatchBlockOffset(g.f, b, 256, 256, 3, &dx, &dy));
    EXPECT_EQ(-k.a, dx);
    EXPECT_EQ(-k.b, dy);
  }
}

TEST(EdgeMatch, RefusesWhatItCannotDo) {
  FocusGuard g;
  MUInt8* const* b = g.blocks();
  MInt32 dx = 0, dy = 0;
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYMatchBlockOffset(nullptr, b, 256, 256, 3, &dx, &dy));
  // A side of 512 exceeds the 256-pixel block that the work block has room for.
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYMatchBlockOffset(g.f, b, 512, 256, 3, &dx, &dy));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYMatchBlockOffset(g.f, b, 256, 256, -1, &dx, &dy));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYMatchBlockOffset(g.f, b, 256, 256, 3, nullptr, &dy));
  // Full-size maps of a 256 block do not fit the arena.
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYMatchBlockOffset(g.f, b, 256, 256, 0, &dx, &dy));
  // Arena not set up.
  g.f->lWorkUsed = 0;
  // A 32 block at level 0 is accepted once blocks() has run, so the refusal here comes from the
  // arena alone, and the mark must stay at 0.
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYMatchBlockOffset(g.f, b, 32, 32, 0, &dx, &dy));
  EXPECT_EQ(0, g.f->lWorkUsed);
}
