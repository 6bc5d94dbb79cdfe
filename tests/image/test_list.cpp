// Image list: order of reads in both directions, ownership, removals.
#include <gtest/gtest.h>

#include <vector>

#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

namespace {

// Runs the image list through inserts, reads, removals and failing inserts, with list and source
// image drawing on one fixed memory block. A read hands out the node at the current position and
// moves that position on, so tests set it to the first or last node before a pass. Inserted
// pictures are copies owned by the list. Teardown frees the list and compares the memory in use
// with the figure noted after setup, so a leaked node fails whichever test made it.
class ImageList : public ::testing::Test {
 protected:
  void SetUp() override {
    block_.resize(1 << 20);
    h_ = MMemMgrCreate(block_.data(), (MUInt32)block_.size());
    ASSERT_EQ(OKELVORYCreateImage_OOD(&img_, 10, 8, 0x604, h_), MOK);
    // Plane rows are 12 bytes apart (10 rounded up to a multiple of four), so a plane holds 96
    // bytes. The largest value is 2 * 50 + 95 = 195, which fits a byte, and the planes differ at
    // equal offsets.
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < 12 * 8; ++i) img_->plane[p][i] = (uint8_t)(p * 50 + i);
    // Taken after the source image is created, so the figure includes that image but no list node.
    baseline_ = MMemMgrGetUsed(h_);
  }
  void TearDown() override {
    // The order matters: list and image both live in the block behind h_, so the manager goes
    // last.
    OKELVORYFreeImageLink_OOD(&list_, h_);
    EXPECT_EQ(list_.lCount, 0);
    EXPECT_EQ(MMemMgrGetUsed(h_), baseline_);  // the list gave everything back
    OKELVORYFreeImage_OOD(&img_, h_);
    MMemMgrDestroy(h_);
  }
  std::vector<uint8_t> block_;
  MHandle h_ = nullptr;
  OSVL_OFFSCREEN* img_ = nullptr;
  OKELVORY_IMAGELINK list_ = {};
  MUInt32 baseline_ = 0;
};

TEST_F(ImageList, ForwardAndBackwardReadsInInsertionOrder) {
  std::vector<uint8_t> buf(10 * 8, 42);
  // The middle node alone gets a buffer, so the reads below meet both the null and the copied
  // case.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(OKELVORYInsertImageToLink_OOD(&list_, img_, i == 1 ? buf.data() : nullptr, i, 100 + i, h_), MOK);
  EXPECT_EQ(list_.lCount, 3);
  OSVL_OFFSCREEN* got = nullptr;
  MUInt8* b = nullptr;
  MInt32 v[2];
  EXPECT_EQ(OKELVORYGetCurrentImage_OOD(&list_, &got, &b, v), 0);  // no current yet
  OKELVORYSetCurrentImageToFirstOne_OOD(&list_);
  for (int i = 0; i < 3; ++i) {
    // Returning 1 means a node was delivered and the position has moved on; after the third node
    // the position is empty and the result is 0.
    ASSERT_EQ(OKELVORYGetCurrentImage_OOD(&list_, &got, &b, v), 1);
    EXPECT_EQ(v[0], i);
    EXPECT_EQ(v[1], 100 + i);
    EXPECT_NE(got, img_);
    EXPECT_EQ(got->plane[2][5], img_->plane[2][5]);
    if (i == 1) {
      ASSERT_NE(b, nullptr);
      EXPECT_NE(b, buf.data());  // the node's own copy
      EXPECT_EQ(b[79], 42);
    } else {
      EXPECT_EQ(b, nullptr);
    }
  }
  EXPECT_EQ(OKELVORYGetCurrentImage_OOD(&list_, &got, &b, v), 0);
  OKELVORYSetCurrentImageToLastOne_OOD(&list_);
  for (int i = 2; i >= 0; --i) {
    ASSERT_EQ(OKELVORYGetCurrentImageINV_OOD(&list_, &got, &b, v), 1);
    EXPECT_EQ(v[0], i);
  }
  EXPECT_EQ(OKELVORYGetCurrentImageINV_OOD(&list_, &got, &b, v), 0);
}

TEST_F(ImageList, RectangleInsertSetsCurrentOnEmptyList) {
  // Right and bottom are exclusive: columns 2 to 5 and rows 2 to 3 give a 4 x 2 picture.
  MRECT r = {2, 2, 6, 4};
  ASSERT_EQ(OKELVORYInsertImageToLinkROI_OOD(&list_, img_, nullptr, &r, 7, 8, h_), MOK);
  OSVL_OFFSCREEN* got = nullptr;
  MInt32 v[2];
  ASSERT_EQ(OKELVORYGetCurrentImage_OOD(&list_, &got, nullptr, v), 1);
  EXPECT_EQ(got->width, 4);
  EXPECT_EQ(got->height, 2);
  EXPECT_EQ(got->plane[0][0], img_->plane[0][2 * 12 + 2]);
}

TEST_F(ImageList, RemovalsFromBothEnds) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(OKELVORYInsertImageToLink_OOD(&list_, img_, nullptr, i, 0, h_), MOK);
  OKELVORYSetCurrentImageToFirstOne_OOD(&list_);
  MInt32 v[2];
  // Null may be passed for the image and buffer outputs when just the two values are wanted.
  OKELVORYGetCurrentImage_OOD(&list_, nullptr, nullptr, v);
  OKELVORYGetCurrentImage_OOD(&list_, nullptr, nullptr, v);  // current is node 2
  EXPECT_EQ(OKELVORYRemoveFirstImage_OOD(&list_, h_), 0);
  ASSERT_EQ(OKELVORYGetCurrentImage_OOD(&list_, nullptr, nullptr, v), 1);
  EXPECT_EQ(v[0], 1);  // moved to the new first node
  // Removing the last node while it is the current one must not leave the
  // read position on the freed node.
  OKELVORYSetCurrentImageToLastOne_OOD(&list_);
  EXPECT_EQ(OKELVORYRemoveLastImage_OOD(&list_, h_), 0);
  // Nodes 0 and 3 are gone, so node 2 is now the last one.
  EXPECT_EQ(list_.lCount, 2);
  EXPECT_EQ(OKELVORYGetCurrentImage_OOD(&list_, nullptr, nullptr, v), 0);
  OKELVORYSetCurrentImageToLastOne_OOD(&list_);
  ASSERT_EQ(OKELVORYGetCurrentImage_OOD(&list_, nullptr, nullptr, v), 1);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(OKELVORYRemoveLastImage_OOD(&list_, h_), 0);
  EXPECT_EQ(OKELVORYRemoveFirstImage_OOD(&list_, h_), 0);
  EXPECT_EQ(list_.lCount, 0);
  EXPECT_EQ(list_.pFirst, nullptr);
  EXPECT_EQ(list_.pCurrent, nullptr);
  EXPECT_EQ(list_.pLast, nullptr);
  EXPECT_EQ(OKELVORYRemoveFirstImage_OOD(&list_, h_), 0);  // empty: nothing happens
  EXPECT_EQ(OKELVORYRemoveLastImage_OOD(nullptr, h_), 0);
}

TEST_F(ImageList, FailedInsertLeavesListUnchanged) {
  ASSERT_EQ(OKELVORYInsertImageToLink_OOD(&list_, img_, nullptr, 1, 0, h_), MOK);
  // A bytewise snapshot of the list head; the memcmp at the end catches a changed count or a moved
  // pointer.
  OKELVORY_IMAGELINK before = list_;
  MUInt32 used = MMemMgrGetUsed(h_);
  EXPECT_EQ(OKELVORYInsertImageToLink_OOD(nullptr, img_, nullptr, 0, 0, h_), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORYInsertImageToLinkROI_OOD(&list_, img_, nullptr, nullptr, 0, 0, h_), MERR_INVALID_PARAM);
  // Right edge 12 lies beyond the image width of 10.
  MRECT outside = {8, 0, 12, 4};
  EXPECT_EQ(OKELVORYInsertImageToLinkROI_OOD(&list_, img_, nullptr, &outside, 0, 0, h_), MERR_INVALID_PARAM);
  std::vector<uint8_t> buf(80);
  // Fail each allocation of an insert in turn: node, record, block, buffer.
  for (int n = 0; n < 4; ++n) {
    MMemSetFailAfter(n, 0);
    EXPECT_EQ(OKELVORYInsertImageToLink_OOD(&list_, img_, buf.data(), 0, 0, h_), MERR_NO_MEMORY) << n;
    MMemSetFailAfter(-1, 0);
    // Whatever the insert had obtained before the failing allocation must have been given back.
    EXPECT_EQ(MMemMgrGetUsed(h_), used);
  }
  EXPECT_EQ(memcmp(&before, &list_, sizeof before), 0);
}

}  // namespace
