// Matrix and image headers, the aligned allocator and the type tables.
#include <stdint.h>

#include "test_cm_util.h"

using cmtest::Arena;

TEST(CmAlloc, AreaIsAlignedAndFreedWithoutLeak) {
  Arena a;
  // Size 0 must still give a non-null area that can be freed.
  for (MUInt32 size : {0u, 1u, 31u, 4095u, 4096u, 100000u}) {
    void* p = OKELVORYcmAlloc(a.h, size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ((uintptr_t)p % 32, 0u) << size;
    memset(p, 0xAB, size);
    OKELVORYcmFree(a.h, &p);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(a.used(), 0u);
}

TEST(CmAlloc, RefusesAboveTwoToThirty) {
  std::vector<unsigned char> block(1 << 20);
  MHandle h = MMemMgrCreate(block.data(), (MUInt32)block.size());
  EXPECT_EQ(OKELVORYcmAlloc(h, 0x40000001u), nullptr);
  // 2^30 is accepted by the allocator itself; this manager cannot serve it.
  EXPECT_EQ(OKELVORYcmAlloc(h, 0x40000000u), nullptr);
  EXPECT_EQ(MMemMgrGetUsed(h), 0u);
  MMemMgrDestroy(h);
}

// The area keeps the platform block's address in the pointer-sized word
// before it: a 64-bit address must come back intact.
TEST(CmAlloc, StoredBlockAddressIsPointerSized) {
  Arena a;
  void* p = OKELVORYcmAlloc(a.h, 64);
  ASSERT_NE(p, nullptr);
  void* block;
  memcpy(&block, (MUInt8*)p - sizeof(void*), sizeof(void*));
  // The area must start 5 to 36 bytes past the block. A 64-bit address cut to its low 32 bits
  // would usually lie far below p and break the bound on the next line.
  EXPECT_LE((MUInt8*)block + 5, (MUInt8*)p);
  EXPECT_GE((MUInt8*)block + 36, (MUInt8*)p);
  OKELVORYcmFree(a.h, &p);
  EXPECT_EQ(a.used(), 0u);
}

TEST(CmAlloc, FreeOfNullDoesNothing) {
  Arena a;
  OKELVORYcmFree(a.h, nullptr);
  void* p = nullptr;
  OKELVORYcmFree(a.h, &p);
  EXPECT_EQ(a.used(), 0u);
}

TEST(CmTables, PixSizeAndDepthToType) {
  for (int t = 0; t < 32; ++t) {
    static const int bytes[8] = {1, 1, 2, 2, 4, 4, 8, 0};
    // The low three bits of t are the depth and the next two the channel count less one: t = 16 is
    // depth 0 with three channels, 1 * (2 + 1) = 3 bytes. Depth 7 has size 0 for any channel
    // count.
    EXPECT_EQ(icmPixSize[t], bytes[t & 7] * ((t >> 3) + 1)) << t;
  }
  // A -1 marks a slot without an element type. The others hold the depth codes 0 to 6, not in
  // rising order: slot 8 gives 5 and slot 9 gives 4.
  const MInt8 expect[18] = {-1, -1, 0, 1, 2, 3, -1, -1, 5, 4, -1, -1, -1, -1, -1, -1, 6, -1};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(icmDepthToType[i], expect[i]) << i;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(icm8x32fpTab[i], i * 16384) << i;
}

TEST(CmMat, SingleRowHeaderHasStepZeroAndContinuous) {
  Arena a;
  cmMat* m = OKELVORYcmCreateMatHeader(a.h, 1, 10, CM_16S);
  ASSERT_NE(m, nullptr);
  // One row needs no distance to the next, so the step is 0 and not 10 * 2 = 20, and it stays 0
  // once data is attached. Code that walks rows by step must allow for this.
  EXPECT_EQ(m->step, 0);
  EXPECT_TRUE(m->type & CM_MAT_CONT_FLAG);
  EXPECT_EQ(m->type & 0xFFFF0000u, CM_MAGIC_MAT);
  EXPECT_EQ(OKELVORYcmCreateData(a.h, m), 0);
  EXPECT_EQ(m->step, 0);
  ASSERT_NE(m->data, nullptr);
  // The reference count sits exactly 32 bytes ahead of the elements, so the data pointer follows
  // from it.
  EXPECT_EQ(m->data, (MUInt8*)m->refcount + 32);
  EXPECT_EQ(*m->refcount, 1);
  EXPECT_EQ(OKELVORYcmCreateData(a.h, m), CM_STS_BAD_ARG);  // data already present
  OKELVORYcmReleaseMat(a.h, &m);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(a.used(), 0u);
}

TEST(CmMat, CreateHeaderRefusals) {
  Arena a;
  EXPECT_EQ(OKELVORYcmCreateMatHeader(a.h, 0, 5, CM_8U), nullptr);
  EXPECT_EQ(OKELVORYcmCreateMatHeader(a.h, 5, 0, CM_8U), nullptr);
  EXPECT_EQ(OKELVORYcmCreateMatHeader(a.h, 5, 5, 7), nullptr);  // depth 7 has no elements
  // cols x element size beyond 32 bits.
  EXPECT_EQ(OKELVORYcmCreateMatHeader(a.h, 2, 0x40000000, CM_64F), nullptr);
  EXPECT_EQ(a.used(), 0u);
}

// rows x step beyond 32 bits is refused, not wrapped into a small block.
TEST(CmMat, CreateDataRefusesOverflowingSize) {
  Arena a;
  // The step is 0x10000 * 4 = 0x40000 and fits, so the header itself is made. Only the total of
  // 0x10000 * 0x40000 = 2^34 bytes is too large, and in 32 bits it would wrap to 0.
  cmMat* m = OKELVORYcmCreateMatHeader(a.h, 0x10000, 0x10000, CM_32S);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(OKELVORYcmCreateData(a.h, m), CM_STS_NULL_PTR);
  EXPECT_EQ(m->data, nullptr);
  OKELVORYcmReleaseMat(a.h, &m);
  EXPECT_EQ(a.used(), 0u);
}

TEST(CmMat, InitHeaderSteps) {
  MUInt8 data[64];
  cmMat h;
  // A step of 0x7FFFFFFF asks for the smallest step, as 0 does below: 5 columns of 2 bytes give
  // 10, with no gaps between rows.
  ASSERT_EQ(OKELVORYcmInitMatHeader(&h, 4, 5, CM_16U, data, 0x7FFFFFFF), &h);
  EXPECT_EQ(h.step, 10);
  EXPECT_TRUE(h.type & CM_MAT_CONT_FLAG);
  ASSERT_EQ(OKELVORYcmInitMatHeader(&h, 4, 5, CM_16U, data, 0), &h);
  EXPECT_EQ(h.step, 10);
  ASSERT_EQ(OKELVORYcmInitMatHeader(&h, 4, 5, CM_16U, data, 12), &h);
  // Two padding bytes follow each 10-byte row, so the continuous flag must be off.
  EXPECT_EQ(h.step, 12);
  EXPECT_FALSE(h.type & CM_MAT_CONT_FLAG);
  // The fill makes sure that the fields checked below come from the failing call and not from the
  // one before.
  memset(&h, 0x55, sizeof h);
  EXPECT_EQ(OKELVORYcmInitMatHeader(&h, 4, 5, CM_16U, data, 9), nullptr);
  EXPECT_EQ(h.rows, 4);  // fields written before the step check stay
  EXPECT_EQ(h.cols, 5);
  EXPECT_EQ(h.data, data);
  EXPECT_EQ(h.refcount, nullptr);
  EXPECT_EQ(OKELVORYcmInitMatHeader(nullptr, 4, 5, CM_8U, data, 0), nullptr);
  EXPECT_EQ(OKELVORYcmInitMatHeader(&h, 0, 5, CM_8U, data, 0), nullptr);
}

TEST(CmMat, SharedDataFreedByLastRelease) {
  Arena a;
  cmMat* m = OKELVORYcmCreateMat(a.h, 3, 3, CM_32S);
  ASSERT_NE(m, nullptr);
  cmMat other = *m;
  // The struct copy shares data and counter without raising the count, so that is done by hand.
  // Otherwise the first DecRefData would free the elements that m still uses.
  ++*m->refcount;
  OKELVORYcmDecRefData(a.h, &other);
  EXPECT_EQ(other.data, nullptr);
  EXPECT_EQ(*m->refcount, 1);
  const MUInt32 before = a.used();
  OKELVORYcmDecRefData(a.h, m);
  EXPECT_LT(a.used(), before);
  OKELVORYcmReleaseMat(a.h, &m);
  EXPECT_EQ(a.used(), 0u);
}

TEST(CmImage, InitHeaderStepAndSize) {
  cmImage im;
  cmSize s = {5, 7};
  // 5 pixels of 3 bytes make 15, rounded up to 16 by the alignment of 4.
  ASSERT_EQ(OKELVORYcmInitImageHeader(&im, s, CM_DEPTH_8U, 3, 0, 4), &im);
  EXPECT_EQ(im.widthStep, 16);
  EXPECT_EQ(im.imageSize, 16 * 7);
  EXPECT_EQ(im.nSize, 40);
  s = {0, 7};
  ASSERT_EQ(OKELVORYcmInitImageHeader(&im, s, CM_DEPTH_8U, 1, 0, 4), &im);
  EXPECT_EQ(im.widthStep, 0);
  s = {5, 1};
  // Channel count 0 is taken as 1, so a row is 5 * 2 = 10 bytes, rounded up to 16 by the alignment
  // of 8.
  ASSERT_EQ(OKELVORYcmInitImageHeader(&im, s, CM_DEPTH_16S, 0, 0, 8), &im);
  EXPECT_EQ(im.nChannels, 1);
  EXPECT_EQ(im.widthStep, 16);
}

TEST(CmImage, InitHeaderRefusals) {
  struct Case {
    MInt32 w, h;
    MUInt32 depth;
    MInt32 ch, align;
  };
  // The last two cases overflow: a row of 0x7FFFFFFF * 16 bytes, and an image of 0x10000 * 0x10000
  // = 2^32 bytes whose step alone would fit.
  const Case cases[] = {
      {-1, 4, CM_DEPTH_8U, 1, 4},  {4, -1, CM_DEPTH_8U, 1, 4},   {4, 4, 12u, 1, 4},
      {4, 4, CM_DEPTH_64F, 1, 4},  {4, 4, CM_DEPTH_8U, -1, 4},   {4, 4, CM_DEPTH_8U, 1, 2},
      {0x7FFFFFFF, 2, CM_DEPTH_32S, 4, 4}, {0x10000, 0x10000, CM_DEPTH_8U, 1, 4},
  };
  for (const Case& c : cases) {
    cmImage im;
    cmSize s = {c.w, c.h};
    EXPECT_EQ(OKELVORYcmInitImageHeader(&im, s, c.depth, c.ch, 0, c.align), nullptr)
        << c.w << "x" << c.h << " depth " << c.depth;
    // A refused header still gets its size mark and a null imageData. As im starts uninitialised,
    // both must come from the call.
    EXPECT_EQ(im.nSize, 40);
    EXPECT_EQ(im.imageData, nullptr);
  }
}

TEST(CmImage, GetMatViews) {
  Arena a;
  cmSize s = {6, 4};
  cmImage* im = OKELVORYcmCreateImage(a.h, s, CM_DEPTH_8U, 3);
  ASSERT_NE(im, nullptr);
  cmMat store;
  cmMat* m = OKELVORYcmGetMat(im, &store);
  ASSERT_EQ(m, &store);
  EXPECT_EQ(m->type & 31u, 16u);
  EXPECT_EQ(m->step, im->widthStep);
  EXPECT_EQ(m->data, im->imageData);
  // The view has no counter: it only borrows the pixels, and the image stays their owner.
  EXPECT_EQ(m->refcount, nullptr);
  EXPECT_EQ(m->rows, 4);
  EXPECT_EQ(m->cols, 6);
  cmSize g = OKELVORYcmGetSize(im);
  EXPECT_EQ(g.width, 6);
  EXPECT_EQ(g.height, 4);
  // A matrix comes back unchanged.
  cmMat* mat = OKELVORYcmCreateMatHeader(a.h, 2, 2, CM_8U);
  EXPECT_EQ(OKELVORYcmGetMat(mat, &store), mat);
  // 1-bit images and foreign pointers have no view.
  cmImage* bits = OKELVORYcmCreateImageHeader(a.h, s, CM_DEPTH_1U, 1);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(OKELVORYcmGetMat(bits, &store), nullptr);
  MInt32 junk[16] = {7};
  EXPECT_EQ(OKELVORYcmGetMat(junk, &store), nullptr);
  EXPECT_EQ(OKELVORYcmGetMat(nullptr, &store), nullptr);
  EXPECT_EQ(OKELVORYcmGetMat(im, nullptr), nullptr);
  g = OKELVORYcmGetSize(junk);
  EXPECT_EQ(g.width, 0);
  // ReleaseMat leaves an image header alone.
  cmMat* asMat = (cmMat*)im;
  OKELVORYcmReleaseMat(a.h, &asMat);
  EXPECT_EQ(asMat, (cmMat*)im);
  OKELVORYcmReleaseImageHeader(a.h, &bits);
  OKELVORYcmReleaseMat(a.h, &mat);
  OKELVORYcmReleaseImage(a.h, &im);
  EXPECT_EQ(im, nullptr);
  OKELVORYcmReleaseImage(a.h, &im);  // second release does nothing
  EXPECT_EQ(a.used(), 0u);
}

// An image header whose channel count has no element type (above 4) gets
// no matrix view rather than a view of the wrong element size.
TEST(CmImage, GetMatRefusesChannelsAboveFour) {
  cmImage im;
  cmSize s = {4, 4};
  ASSERT_NE(OKELVORYcmInitImageHeader(&im, s, CM_DEPTH_8U, 5, 0, 4), nullptr);
  // The buffer holds the full 4 * 5 * 4 = 80 bytes, so missing pixels cannot be the reason for the
  // refusal.
  MUInt8 px[80];
  im.imageData = px;
  cmMat store;
  EXPECT_EQ(OKELVORYcmGetMat(&im, &store), nullptr);
}

TEST(CmImage, CreateDataOnImageHeader) {
  Arena a;
  cmSize s = {9, 3};
  cmImage* im = OKELVORYcmCreateImageHeader(a.h, s, CM_DEPTH_16S, 1);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(OKELVORYcmCreateData(a.h, im), 0);
  EXPECT_EQ(im->imageData, im->imageDataOrigin);
  EXPECT_EQ(OKELVORYcmCreateData(a.h, im), CM_STS_BAD_ARG);
  MInt32 junk[16] = {0};
  EXPECT_EQ(OKELVORYcmCreateData(a.h, junk), CM_STS_BAD_ARG);
  EXPECT_EQ(OKELVORYcmCreateData(a.h, nullptr), CM_STS_BAD_ARG);
  // Only the pixels go here; the header stays valid, and ReleaseImage must then cope with
  // imageData already null.
  OKELVORYcmReleaseData(a.h, im);
  EXPECT_EQ(im->imageData, nullptr);
  OKELVORYcmReleaseImage(a.h, &im);
  EXPECT_EQ(a.used(), 0u);
}

// Every allocation failure comes back as null or a status, leaving nothing.
TEST(CmImage, AllocationFailuresLeaveNothing) {
  Arena a;
  for (int n = 0; n < 4; ++n) {
    MMemSetFailAfter(n, 1);
    cmSize s = {16, 16};
    cmImage* im = OKELVORYcmCreateImage(a.h, s, CM_DEPTH_8U, 1);
    cmMat* m = OKELVORYcmCreateMat(a.h, 4, 4, CM_32S);
    // The injected failure is switched off before the clean-up, so that the releases and the next
    // round run normally. Both releases must accept the null pointer of a failed create.
    MMemSetFailAfter(-1, 0);
    OKELVORYcmReleaseImage(a.h, &im);
    OKELVORYcmReleaseMat(a.h, &m);
    EXPECT_EQ(a.used(), 0u) << n;
  }
}
