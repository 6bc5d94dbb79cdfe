// Face result conversion, orientation codes and the square rectangle.
#include <gtest/gtest.h>

#include <vector>

#include "facedetect/fd_records.h"

namespace {

// square says whether the rectangle is made square, report whether score and neighbour count are
// passed on.
struct CodeCase {
  int view, code, square, report;
};
class ViewCodes : public ::testing::TestWithParam<CodeCase> {};
TEST_P(ViewCodes, Table) {
  int sq, rep;
  EXPECT_EQ(fdOrientationOfView(GetParam().view, &sq, &rep), GetParam().code);
  EXPECT_EQ(sq, GetParam().square);
  EXPECT_EQ(rep, GetParam().report);
}
// Views 15, 31, 47 and 63 set both flags. Codes 5 to 12 clear both, while code 13 and the
// unmatched views 16 and -3 are squared but not reported.
INSTANTIATE_TEST_SUITE_P(Cases, ViewCodes,
                         ::testing::Values(CodeCase{15, 1, 1, 1}, CodeCase{31, 2, 1, 1}, CodeCase{47, 3, 1, 1},
                                           CodeCase{63, 4, 1, 1}, CodeCase{17, 13, 1, 0}, CodeCase{66, 13, 1, 0},
                                           CodeCase{19, 5, 0, 0}, CodeCase{20, 12, 0, 0}, CodeCase{40, 7, 0, 0},
                                           CodeCase{39, 6, 0, 0}, CodeCase{56, 11, 0, 0}, CodeCase{55, 10, 0, 0},
                                           CodeCase{72, 9, 0, 0}, CodeCase{71, 8, 0, 0}, CodeCase{16, 0, 1, 0},
                                           CodeCase{-3, 0, 1, 0}));

// The width of 20 is kept and the height is cut around the centre row: (10 + 40) / 2 = 25, minus
// and plus 10 gives 15 and 35.
TEST(ResizeRectangle, SquareOnTheWidth) {
  MRECT r;
  ResizeRectangle(&r, 10, 10, 30, 40, 1.0f);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 15);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 35);
}

// The vectors own the arrays and res only points into them, so an Out must outlive every use of
// its res. A copy's res would still point into the source's vectors.
struct Out {
  std::vector<MRECT> rc;
  std::vector<MInt32> o, s, n;
  OFD_FACERES res{};
  explicit Out(int cap) : rc(cap), o(cap), s(cap), n(cap) {
    res.rcFace = rc.data();
    res.lfaceOrient = o.data();
    res.MinThresholdDiff = s.data();
    res.neighbor_num = n.data();
  }
};

// The arrays have room for 8 faces but lFaceCap is 2, so three faces go in and two are counted.
TEST(FaceResult, ConversionClampsSquaresAndCaps) {
  const int cap = 8;
  std::vector<uint8_t> block(fdFaceInfoBytes(cap));
  // The layout places its arrays inside block, which must stay alive as long as fi is used.
  OFD_FACEINFO* fi = fdFaceInfoLayout(block.data(), cap);
  ASSERT_NE(fi, nullptr);
  OFD_ENGINE_STATE st{};
  st.lWorkWidth = 100;
  st.lWorkHeight = 80;
  st.lFaceCap = 2;
  auto add = [&](MRECT r, int view, int score, int nb) {
    int i = fi->nFace++;
    fi->pRect[i] = r;
    fi->pView[i] = view;
    fi->pScore[i] = score;
    fi->pNeighbor[i] = nb;
    fi->pValid[i] = 1;
  };
  add({10, 10, 30, 40}, 15, 77, 5);
  // Left -5 becomes 0, and bottom 95 becomes 79, the last row of the 80-row working image. View 19
  // is not reported, so score 50 and count 3 come out as 0.
  add({-5, 60, 20, 95}, 19, 50, 3);  // roll: clamped, kept as found
  add({90, 0, 120, 10}, 33, 9, 9);
  Out out(cap);
  ASSERT_EQ(fpov_ovFDExpSmooth(&out.res, fi, &st), 0);
  EXPECT_EQ(out.res.nFace, 2);
  EXPECT_EQ(out.o[0], 1);
  EXPECT_EQ(out.rc[0].top, 15);
  EXPECT_EQ(out.rc[0].bottom, 35);
  EXPECT_EQ(out.s[0], 77);
  EXPECT_EQ(out.n[0], 5);
  EXPECT_EQ(out.o[1], 5);
  EXPECT_EQ(out.rc[1].left, 0);
  EXPECT_EQ(out.rc[1].bottom, 79);
  EXPECT_EQ(out.s[1], 0);
  EXPECT_EQ(out.n[1], 0);
  // The third face is still converted and marked, although nFace stops at the cap; the output
  // arrays therefore need room for all the input faces.
  EXPECT_EQ(out.o[2], 13);
  EXPECT_EQ(fi->pValid[0], 2);
  EXPECT_EQ(fi->pValid[2], 2);
  fi->nFace = 0;
  ASSERT_EQ(fpov_ovFDExpSmooth(&out.res, fi, &st), 0);
  EXPECT_EQ(out.res.nFace, 0);
  // A null result record gives code 2, whereas an empty face list above is a success with count 0.
  EXPECT_EQ(fpov_ovFDExpSmooth(nullptr, fi, &st), 2);
  EXPECT_EQ(fdFaceInfoLayout(block.data(), 0), nullptr);
}

TEST(FaceResult, VersionRecord) {
  EXPECT_EQ(pfovFD_Version.lCodebase, 3);
  EXPECT_EQ(pfovFD_Version.lMinor, 12021);
  EXPECT_EQ(pfovFD_Version.lBuild, 60);
  std::string v = pfovFD_Version.Version;
  // The suffix is 13 characters long; a shorter string would make substr throw.
  EXPECT_EQ(v.substr(v.size() - 13), "_3.0.12021.60");
  EXPECT_STREQ(pfovFD_Version.BuildDate, "07/25/2013");
}

}  // namespace
