// Containers of the smile and blink library: aligned allocation, image and
// matrix headers, storages, sequences, writer and reader, partition.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ossbd_containers.h"
#include "test_support.h"

#if KV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

using namespace ossbd;
using ssbd_test::ManagedMemory;
using ssbd_test::Rng;

namespace {

// Size of the header at the start of a storage block. Carved memory begins this many bytes into
// the block, so a block of N bytes offers at most N - kH of them.
constexpr MInt32 kH = static_cast<MInt32>(sizeof(qovMemBlock));

class SsbdContainers : public ManagedMemory {};

// Sizes sit on both sides of the 32-byte alignment and of 4096. A request for 0 bytes must still
// give a real, aligned pointer that can be freed.
TEST_F(SsbdContainers, AllocIsAlignedAndInsideItsPlatformBlock) {
  for (MUInt32 size : {0u, 1u, 31u, 32u, 4095u, 4096u, 10000u}) {
    void* p = OSSBD_qovAlloc(size, mem_);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
    std::memset(p, 0xA5, size);  // ASan catches a block that is too short
    // The free takes the address of the pointer so that it can null it, which is what turns the
    // repeated call into a no-op.
    OSSBD_qovFree(&p, mem_);
    EXPECT_EQ(p, nullptr);
    OSSBD_qovFree(&p, mem_);  // second call does nothing
  }
  // One byte above 2^30 is refused with null.
  EXPECT_EQ(OSSBD_qovAlloc(0x40000001u, mem_), nullptr);
}

// Returned pointers are multiples of 32, so p + 4 cannot be the start of an allocation. The free
// must reject it and keep the caller's value, and p itself must still be freed afterwards.
TEST_F(SsbdContainers, FreeOfMisalignedPointerLeavesIt) {
  void* p = OSSBD_qovAlloc(64, mem_);
  void* q = static_cast<uint8_t*>(p) + 4;
  OSSBD_qovFree(&q, mem_);
  EXPECT_EQ(q, static_cast<uint8_t*>(p) + 4);
  OSSBD_qovFree(&p, mem_);
  // A null address of a pointer is accepted too, as distinct from the address of a null pointer.
  void** none = nullptr;
  OSSBD_qovFree(none, mem_);
}

TEST_F(SsbdContainers, AllocFailsCleanlyWhenManagerFails) {
  MMemSetFailAfter(0, 0);
  EXPECT_EQ(OSSBD_qovAlloc(16, mem_), nullptr);
}

// The first byte of the returned block tells which source served the request: 1 when no attempt
// failed, 0 when the first source failed and the other one stepped in. It has to be read before
// the caller overwrites the block.
TEST_F(SsbdContainers, SramAllocMarksItsSource) {
  uint8_t* a = static_cast<uint8_t*>(OSSBD_SramAlloc(10, nullptr, mem_));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 1);
  void* pa = a;
  OSSBD_qovFree(&pa, mem_);
  MMemSetFailAfter(0, 0);  // the first source fails once
  uint8_t* b = static_cast<uint8_t*>(OSSBD_SramAlloc(10, mem_, mem_));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 0);
  void* pb = b;
  OSSBD_qovFree(&pb, mem_);
}

struct ImageCase {
  // The first four values are the arguments of the create call; step is the row length in bytes
  // expected back.
  MInt32 width, height, depth, channels, step;
};
// ManagedMemory supplies mem_ and WithParamInterface supplies GetParam, so one fixture can run the
// same body for each ImageCase.
class SsbdImageSteps : public ManagedMemory, public ::testing::WithParamInterface<ImageCase> {};

// The step is width times channels times bytes per element, rounded up to a multiple of 4. A width
// of 25 at 8 bits gives 25 and then 28; a width of 51 at 32 bits gives 204, which needs no
// padding.
TEST_P(SsbdImageSteps, RowStepIsRoundedToWords) {
  const ImageCase c = GetParam();
  ovImage* img = OSSBD_qovCreateImage(c.width, c.height, c.depth, c.channels, mem_);
  ASSERT_NE(img, nullptr);
  // The size field is checked against the literal 28, while the pixel start two lines below uses
  // sizeof(ovImage). The two are separate quantities, since sizeof varies with the pointer size.
  EXPECT_EQ(img->nSize, 28);
  EXPECT_EQ(img->widthStep, c.step);
  EXPECT_EQ(img->imageData, reinterpret_cast<uint8_t*>(img) + sizeof(ovImage));
  // Touching all rows, padding included, lets a memory checker notice an allocation smaller than
  // step times height.
  std::memset(img->imageData, 0, static_cast<size_t>(c.step) * c.height);
  OSSBD_qovReleaseImage(&img, mem_);
  EXPECT_EQ(img, nullptr);
}
INSTANTIATE_TEST_SUITE_P(Sizes, SsbdImageSteps,
                         ::testing::Values(ImageCase{51, 51, OSSBD_DEPTH_32S, 1, 204},
                                           ImageCase{25, 25, 8, 1, 28}, ImageCase{1, 1, 8, 1, 4},
                                           ImageCase{48, 38, 8, 1, 48},
                                           ImageCase{64, 41, OSSBD_DEPTH_16S, 1, 128},
                                           ImageCase{49, 39, OSSBD_DEPTH_32S, 1, 196}));

// Zero or negative sides, an unsupported depth and sizes that overflow all give null.
TEST_F(SsbdContainers, CreateImageRefusesBadArguments) {
  EXPECT_EQ(OSSBD_qovCreateImage(0, 5, 8, 1, mem_), nullptr);
  EXPECT_EQ(OSSBD_qovCreateImage(5, -1, 8, 1, mem_), nullptr);
  EXPECT_EQ(OSSBD_qovCreateImage(5, 5, 7, 1, mem_), nullptr);
  EXPECT_EQ(OSSBD_qovCreateImage(0x7FFFFFFF, 0x7FFFFFFF, 8, 1, mem_), nullptr);
  // The row step, 400000, fits in 32 bits, but 400000 * 100000 rows is 4 * 10^10 and does not.
  // Checking the step alone would not be enough.
  EXPECT_EQ(OSSBD_qovCreateImage(100000, 100000, OSSBD_DEPTH_32S, 1, mem_), nullptr);
  uint8_t pixels[16];
  // A header made this way points at the caller's pixels. Here they live on the stack, so
  // releasing the header must leave them alone.
  ovImage* h = OSSBD_qovCreateImageHeader(4, 4, 8, 1, pixels, mem_);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->imageData, pixels);
  OSSBD_qovReleaseImageHeader(&h, mem_);
  EXPECT_EQ(h, nullptr);
}

// GetMat fills m from an image header, or hands back the given matrix itself. The type word is
// 0x42420000 plus a depth code (0 for 8 bits, 2 for 16S, 3 for 32S) plus 0x200 when the rows
// follow each other without a gap.
TEST_F(SsbdContainers, GetMatOfImages) {
  std::vector<uint8_t> pixels(64 * 64 * 4);
  ovImage img = {28, 48, 38, 8, 1, 48, pixels.data()};
  ovMat m;
  // Starts at a nonzero value so that the write of 0 by the call is visible.
  MInt32 coi = 7;
  ASSERT_EQ(OSSBD_qovGetMat(&img, &m, &coi), &m);
  EXPECT_EQ(coi, 0);
  EXPECT_EQ(m.type, 0x42420200u);
  EXPECT_EQ(m.step, 48);
  EXPECT_EQ(m.rows, 38);
  EXPECT_EQ(m.cols, 48);
  EXPECT_EQ(m.data, pixels.data());

  // 51 elements of 4 bytes are 204 bytes, equal to the step, so the continuous bit 0x200 joins
  // depth code 3.
  ovImage s32 = {28, 51, 51, OSSBD_DEPTH_32S, 1, 204, pixels.data()};
  ASSERT_NE(OSSBD_qovGetMat(&s32, &m, nullptr), nullptr);
  EXPECT_EQ(m.type, 0x42420203u);
  ovImage s16 = {28, 512, 2, OSSBD_DEPTH_16S, 1, 1024, pixels.data()};
  ASSERT_NE(OSSBD_qovGetMat(&s16, &m, nullptr), nullptr);
  EXPECT_EQ(m.type, 0x42420202u);
  // Rows hold 10 bytes but lie 12 apart. The image is still accepted, only without the 0x200 bit.
  ovImage padded = {28, 10, 3, 8, 1, 12, pixels.data()};
  ASSERT_NE(OSSBD_qovGetMat(&padded, &m, nullptr), nullptr);
  EXPECT_EQ(m.type, 0x42420000u);  // not continuous
  // A step of 8 cannot hold a row of 10 bytes, so rows would overlap; the header is refused.
  ovImage shortStep = {28, 10, 3, 8, 1, 8, pixels.data()};
  EXPECT_EQ(OSSBD_qovGetMat(&shortStep, &m, nullptr), nullptr);
  ovImage badDepth = {28, 10, 3, 7, 1, 12, pixels.data()};
  EXPECT_EQ(OSSBD_qovGetMat(&badDepth, &m, nullptr), nullptr);
  ovImage wideDepth = {28, 10, 3, 0x100, 1, 12, pixels.data()};  // index past the table
  EXPECT_EQ(OSSBD_qovGetMat(&wideDepth, &m, nullptr), nullptr);
  ovImage noPixels = {28, 10, 3, 8, 1, 12, nullptr};
  EXPECT_EQ(OSSBD_qovGetMat(&noPixels, &m, nullptr), nullptr);

  // A matrix passed as input comes back as the same pointer, not as a filled copy in m, so callers
  // must use the return value. Without data it is refused.
  ovMat given = {0x42420000u, 10, nullptr, pixels.data(), 3, 10};
  EXPECT_EQ(OSSBD_qovGetMat(&given, &m, nullptr), &given);
  given.data = nullptr;
  EXPECT_EQ(OSSBD_qovGetMat(&given, &m, nullptr), nullptr);
  EXPECT_EQ(OSSBD_qovGetMat(nullptr, &m, &coi), nullptr);
  // The first word tells the kinds of header apart. 5 belongs to neither, so GetMat gives null and
  // GetSize gives a zero size.
  const MInt32 junk[8] = {5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(OSSBD_qovGetMat(junk, &m, nullptr), nullptr);

  EXPECT_EQ(OSSBD_qovGetSize(&img).width, 48);
  EXPECT_EQ(OSSBD_qovGetSize(&img).height, 38);
  ovMat sized = {0x42420000u, 10, nullptr, pixels.data(), 3, 10};
  EXPECT_EQ(OSSBD_qovGetSize(&sized).width, 10);
  EXPECT_EQ(OSSBD_qovGetSize(junk).width, 0);
  EXPECT_EQ(OSSBD_qovGetSize(nullptr).height, 0);
}

/* ---- Storages ---------------------------------------------------------- */

TEST_F(SsbdContainers, StorageBlockSizeRule) {
  // Zero and negative requests take the default of 8064; others are rounded up to a multiple of 8,
  // so 100 becomes 104 while 104 stays.
  const std::pair<MInt32, MInt32> cases[] = {{0, 8064}, {-5, 8064}, {100, 104}, {104, 104}, {1, 8}};
  for (const auto& c : cases) {
    qovMemStorage* s = OSSBD_qovCreateMemStorage(c.first, mem_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nSignature, 0x42890000u);
    EXPECT_EQ(s->nBlockSize, c.second) << c.first;
    // Creating a storage takes no block yet; the first carve does.
    EXPECT_EQ(s->pBottom, nullptr);
    OSSBD_qovReleaseMemStorage(&s, mem_);
    EXPECT_EQ(s, nullptr);
  }
}

// Requests are rounded up to 8, so 3 bytes use 8 and the next carve starts at a + 8. With the 16
// bytes of b that makes 24 bytes gone from the free space.
TEST_F(SsbdContainers, StorageCarvesFromTheLowEndInUnitsOf8) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(1024, mem_);
  uint8_t* a = static_cast<uint8_t*>(OSSBD_qovMemStorageAlloc(s, 3, mem_));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, reinterpret_cast<uint8_t*>(s->pTop) + kH);
  uint8_t* b = static_cast<uint8_t*>(OSSBD_qovMemStorageAlloc(s, 16, mem_));
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(s->nFreeSpace, 1024 - kH - 24);
  // Larger than a block's usable part: refused without a new block.
  qovMemBlock* top = s->pTop;
  // No block could ever satisfy this size, so the check must come before growing; otherwise a
  // failed request would still move pTop.
  EXPECT_EQ(OSSBD_qovMemStorageAlloc(s, 1024 - kH + 1, mem_), nullptr);
  EXPECT_EQ(s->pTop, top);
  EXPECT_EQ(OSSBD_qovMemStorageAlloc(s, -1, mem_), nullptr);
  // Exactly the usable part goes to a new block.
  uint8_t* c = static_cast<uint8_t*>(OSSBD_qovMemStorageAlloc(s, 1024 - kH, mem_));
  // The first block has already given away 24 bytes, so a full-size request moves on to a second
  // block and uses it up completely.
  ASSERT_NE(c, nullptr);
  EXPECT_NE(s->pTop, top);
  EXPECT_EQ(s->nFreeSpace, 0);
  EXPECT_EQ(s->pBottom->pNext, s->pTop);
  OSSBD_qovReleaseMemStorage(&s, mem_);
  EXPECT_EQ(OSSBD_qovMemStorageAlloc(nullptr, 8, mem_), nullptr);
  // A storage without a block carves even 0 bytes from a block of its own.
  qovMemStorage* fresh = OSSBD_qovCreateMemStorage(64, mem_);
  // With no block there is no address to return, so even an empty request has to fetch one first.
  uint8_t* z = static_cast<uint8_t*>(OSSBD_qovMemStorageAlloc(fresh, 0, mem_));
  ASSERT_NE(fresh->pTop, nullptr);
  EXPECT_EQ(z, reinterpret_cast<uint8_t*>(fresh->pTop) + kH);
  OSSBD_qovReleaseMemStorage(&fresh, mem_);
  OSSBD_qovReleaseMemStorage(nullptr, mem_);
}

// A 200-byte carve leaves less than 56 bytes of a 256-byte block, so ten carves occupy ten blocks.
// After the clear rewinds to the bottom, the same ten carves walk the existing chain and the
// manager's usage stays equal.
TEST_F(SsbdContainers, ClearKeepsBlocksForReuse) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(256, mem_);
  for (int i = 0; i < 10; ++i) OSSBD_qovMemStorageAlloc(s, 200, mem_);
  const MUInt32 used = MMemMgrGetUsed(mem_);
  OSSBD_qovClearMemStorage(s, mem_);
  EXPECT_EQ(s->pTop, s->pBottom);
  EXPECT_EQ(s->nFreeSpace, 256 - kH);
  for (int i = 0; i < 10; ++i) OSSBD_qovMemStorageAlloc(s, 200, mem_);
  EXPECT_EQ(MMemMgrGetUsed(mem_), used);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

// A child gets its blocks through the parent, which must come out with the same top and free
// space, or the parent's next carve would land in memory owned by the child.
TEST_F(SsbdContainers, ChildBorrowsAndReturnsParentBlocks) {
  qovMemStorage* parent = OSSBD_qovCreateMemStorage(512, mem_);
  uint8_t* p0 = static_cast<uint8_t*>(OSSBD_qovMemStorageAlloc(parent, 100, mem_));
  ASSERT_NE(p0, nullptr);
  const qovMemBlock* parentTop = parent->pTop;
  const MInt32 parentFree = parent->nFreeSpace;
  qovMemStorage* child = OSSBD_qovCreateChildMemStorage(parent, mem_);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->nBlockSize, 512);
  // Two carves of 400 do not fit in 512 bytes, so five carves make the child hold five blocks.
  for (int i = 0; i < 5; ++i) ASSERT_NE(OSSBD_qovMemStorageAlloc(child, 400, mem_), nullptr);
  // The parent keeps its position and its chain holds only its own block.
  EXPECT_EQ(parent->pTop, parentTop);
  EXPECT_EQ(parent->nFreeSpace, parentFree);
  EXPECT_EQ(parent->pTop->pNext, nullptr);
  const MUInt32 used = MMemMgrGetUsed(mem_);
  OSSBD_qovReleaseMemStorage(&child, mem_);
  // The five blocks now follow the parent's top; the parent reuses them.
  int chain = 0;
  for (qovMemBlock* b = parent->pTop->pNext; b; b = b->pNext) ++chain;
  EXPECT_EQ(chain, 5);
  for (int i = 0; i < 5; ++i) ASSERT_NE(OSSBD_qovMemStorageAlloc(parent, 400, mem_), nullptr);
  // At most, rather than equal to, the earlier figure: the child's own header was freed in
  // between.
  EXPECT_LE(MMemMgrGetUsed(mem_), used);
  EXPECT_EQ(OSSBD_qovCreateChildMemStorage(nullptr, mem_), nullptr);
  OSSBD_qovReleaseMemStorage(&parent, mem_);
}

// Borrowing through a parent that has no block must not leave the borrowed block in the parent.
// When the child gives it back, it becomes the parent's bottom and top, with its full space free.
TEST_F(SsbdContainers, ChildOfEmptyParentLeavesParentEmpty) {
  qovMemStorage* parent = OSSBD_qovCreateMemStorage(512, mem_);
  qovMemStorage* child = OSSBD_qovCreateChildMemStorage(parent, mem_);
  ASSERT_NE(OSSBD_qovMemStorageAlloc(child, 64, mem_), nullptr);
  EXPECT_EQ(parent->pBottom, nullptr);
  EXPECT_EQ(parent->pTop, nullptr);
  OSSBD_qovClearMemStorage(child, mem_);  // a child's clear returns its blocks
  EXPECT_NE(parent->pBottom, nullptr);
  EXPECT_EQ(parent->pTop, parent->pBottom);
  EXPECT_EQ(parent->nFreeSpace, 512 - kH);
  EXPECT_EQ(child->pBottom, nullptr);
  OSSBD_qovReleaseMemStorage(&child, mem_);
  OSSBD_qovReleaseMemStorage(&parent, mem_);
}

// The child has no block and the parent has no spare one after its top, so the carve must ask the
// manager, which fails. The parent's position has to be put back on this path too.
TEST_F(SsbdContainers, ChildFailsCleanlyWhenParentCannotGrow) {
  qovMemStorage* parent = OSSBD_qovCreateMemStorage(512, mem_);
  ASSERT_NE(OSSBD_qovMemStorageAlloc(parent, 64, mem_), nullptr);
  const qovMemBlock* top = parent->pTop;
  qovMemStorage* child = OSSBD_qovCreateChildMemStorage(parent, mem_);
  MMemSetFailAfter(0, 1);
  EXPECT_EQ(OSSBD_qovMemStorageAlloc(child, 64, mem_), nullptr);
  // Switches the forced failure off again before the rest of the test.
  MMemSetFailAfter(-1, 0);
  EXPECT_EQ(parent->pTop, top);  // the parent's own block is never taken
  EXPECT_EQ(child->pBottom, nullptr);
  OSSBD_qovReleaseMemStorage(&child, mem_);
  OSSBD_qovReleaseMemStorage(&parent, mem_);
}

// A position is the top block plus its free space. Restoring it gives up later carves but keeps
// the blocks, so pointers obtained after the save must no longer be used.
TEST_F(SsbdContainers, SaveAndRestorePositions) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(256, mem_);
  qovMemStoragePos empty;
  // Taken before the first carve, so the saved top is null; it is restored near the end, when
  // blocks do exist.
  OSSBD_qovSaveMemStoragePos(s, &empty);
  EXPECT_EQ(empty.pTop, nullptr);
  ASSERT_NE(OSSBD_qovMemStorageAlloc(s, 40, mem_), nullptr);
  qovMemStoragePos pos;
  OSSBD_qovSaveMemStoragePos(s, &pos);
  // 40 bytes are gone from the 256, so fewer than 216 remain and 220 cannot fit.
  void* a = OSSBD_qovMemStorageAlloc(s, 220, mem_);  // forces a second block
  ASSERT_NE(a, nullptr);
  EXPECT_NE(s->pTop, pos.pTop);
  OSSBD_qovRestoreMemStoragePos(s, &pos);
  EXPECT_EQ(s->pTop, pos.pTop);
  EXPECT_EQ(s->nFreeSpace, pos.nFreeSpace);
  // A carve after the restore lands where the saved position pointed.
  void* b = OSSBD_qovMemStorageAlloc(s, 8, mem_);
  // Space is handed out from the low end, so the next free byte lies at the block's end minus the
  // free space.
  EXPECT_EQ(b, reinterpret_cast<uint8_t*>(pos.pTop) + 256 - pos.nFreeSpace);
  // A saved free space beyond the block size changes nothing.
  qovMemStoragePos bad = {nullptr, 257};
  const qovMemStoragePos before = {s->pTop, s->nFreeSpace};
  OSSBD_qovRestoreMemStoragePos(s, &bad);
  EXPECT_EQ(s->pTop, before.pTop);
  EXPECT_EQ(s->nFreeSpace, before.nFreeSpace);
  // A saved null top restores to the bottom with its full free space.
  OSSBD_qovRestoreMemStoragePos(s, &empty);
  EXPECT_EQ(s->pTop, s->pBottom);
  EXPECT_EQ(s->nFreeSpace, 256 - kH);
  OSSBD_qovRestoreMemStoragePos(nullptr, &pos);
  OSSBD_qovRestoreMemStoragePos(s, nullptr);
  OSSBD_qovSaveMemStoragePos(nullptr, &pos);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

/* ---- Sequences --------------------------------------------------------- */

TEST_F(SsbdContainers, CreateSeqRules) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(0, mem_);
  // A sequence needs a storage, a header at least as large as qovSeq and a nonzero element size.
  EXPECT_EQ(OSSBD_qovCreateSeq(0, sizeof(qovSeq), 4, nullptr, mem_), nullptr);
  EXPECT_EQ(OSSBD_qovCreateSeq(0, sizeof(qovSeq) - 1, 4, s, mem_), nullptr);
  EXPECT_EQ(OSSBD_qovCreateSeq(0, sizeof(qovSeq), 0, s, mem_), nullptr);
  qovSeq* q = OSSBD_qovCreateSeq(0x1234, sizeof(qovSeq), 12, s, mem_);
  ASSERT_NE(q, nullptr);
  // The low 16 bits come from the caller's flags and the upper half is the sequence signature
  // 0x4299.
  EXPECT_EQ(q->nFlags, 0x42991234u);
  // The default growth step is as many elements as fit in 1024 bytes: 1024 / 12 gives 85.
  EXPECT_EQ(q->nDeltaElems, 85);
  EXPECT_EQ(q->nTotal, 0);
  // A negative step is ignored, while 0 brings back the default.
  OSSBD_qovSetSeqBlockSize(q, -1);
  EXPECT_EQ(q->nDeltaElems, 85);
  OSSBD_qovSetSeqBlockSize(q, 10);
  EXPECT_EQ(q->nDeltaElems, 10);
  OSSBD_qovSetSeqBlockSize(q, 0);
  EXPECT_EQ(q->nDeltaElems, 85);
  OSSBD_qovSetSeqBlockSize(q, 100000);  // too large: the largest that fits
  // What a storage block can offer one sequence block: 8064 less both headers, rounded down to a
  // multiple of 8.
  const MInt32 room = ((8064 - kH - static_cast<MInt32>(sizeof(qovSeqBlock))) & ~7);
  EXPECT_EQ(q->nDeltaElems, room / 12);
  OSSBD_qovSetSeqBlockSize(nullptr, 3);
  // Elements larger than 1024 bytes still get one per block.
  qovSeq* big = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 2000, s, mem_);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->nDeltaElems, 1);
  std::vector<uint8_t> e(2000, 7);
  for (int i = 0; i < 5; ++i) ASSERT_NE(OSSBD_qovSeqPush(big, e.data(), mem_), nullptr);
  EXPECT_EQ(big->nTotal, 5);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

// 100 elements of 12 bytes need 1200 bytes, more than two storage blocks of 512, so lookups have
// to cross sequence blocks. Values derived from the index show up any misplaced element.
TEST_F(SsbdContainers, PushAndIndexAcrossBlocks) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(512, mem_);
  qovSeq* q = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 12, s, mem_);
  OSSBD_qovSetSeqBlockSize(q, 7);
  for (MInt32 i = 0; i < 100; ++i) {
    const MInt32 e[3] = {i, -i, i * 3};
    MInt32* slot = static_cast<MInt32*>(OSSBD_qovSeqPush(q, e, mem_));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot[2], i * 3);
  }
  EXPECT_EQ(q->nTotal, 100);
  for (MInt32 i = 0; i < 100; ++i) {
    MInt32* e = static_cast<MInt32*>(OSSBD_qovGetSeqElem(q, i, nullptr));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], i);
    EXPECT_EQ(e[1], -i);
  }
  qovSeqBlock* block = nullptr;
  // An index outside the range is shifted by the total once. With 100 elements, -1 means 99, while
  // 100 and -100 both mean 0; -101 and 200 are still outside after one shift and give null.
  EXPECT_EQ(*static_cast<MInt32*>(OSSBD_qovGetSeqElem(q, -1, &block)), 99);
  ASSERT_NE(block, nullptr);
  // Blocks form a ring, so the one before the first is the last.
  EXPECT_EQ(block, q->pFirst->pPrev);
  EXPECT_EQ(*static_cast<MInt32*>(OSSBD_qovGetSeqElem(q, 100, nullptr)), 0);
  EXPECT_EQ(*static_cast<MInt32*>(OSSBD_qovGetSeqElem(q, -100, nullptr)), 0);
  EXPECT_EQ(OSSBD_qovGetSeqElem(q, -101, nullptr), nullptr);
  EXPECT_EQ(OSSBD_qovGetSeqElem(q, 200, nullptr), nullptr);
  EXPECT_EQ(OSSBD_qovGetSeqElem(nullptr, 0, nullptr), nullptr);
  // Start indices follow the counts.
  MInt32 start = 0;
  // A ring has no null end, so the walk has to test after each step and stop on returning to the
  // first block.
  qovSeqBlock* b = q->pFirst;
  do {
    EXPECT_EQ(b->nStartIndex, start);
    start += b->nCount;
    b = b->pNext;
  } while (b != q->pFirst);
  EXPECT_EQ(start, 100);
  // A null element leaves the slot as it is.
  EXPECT_NE(OSSBD_qovSeqPush(q, nullptr, mem_), nullptr);
  // The count still grows, so the caller must fill the returned slot itself.
  EXPECT_EQ(q->nTotal, 101);
  EXPECT_EQ(OSSBD_qovSeqPush(nullptr, nullptr, mem_), nullptr);
  qovSeq* empty = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 4, s, mem_);
  EXPECT_EQ(OSSBD_qovGetSeqElem(empty, 0, nullptr), nullptr);
  EXPECT_EQ(OSSBD_qovGetSeqElem(empty, -1, nullptr), nullptr);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

// While nothing else is carved from the storage, its free space begins where the last sequence
// block ends. Growing by 4 elements can then lengthen that block: 12 elements take three steps and
// remain in one block.
TEST_F(SsbdContainers, PushExtendsTheLastBlockInPlace) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(4096, mem_);
  qovSeq* q = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 8, s, mem_);
  OSSBD_qovSetSeqBlockSize(q, 4);
  for (int64_t i = 0; i < 4; ++i) OSSBD_qovSeqPush(q, &i, mem_);
  qovSeqBlock* first = q->pFirst;
  for (int64_t i = 4; i < 12; ++i) OSSBD_qovSeqPush(q, &i, mem_);
  EXPECT_EQ(q->pFirst, first);
  EXPECT_EQ(q->pFirst->pNext, first);  // still one block
  EXPECT_EQ(first->nCount, 12);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

// Clearing moves the blocks to the sequence's own free list instead of back to the storage. A
// refill of the same length draws on that list, so the storage's position must not change.
TEST_F(SsbdContainers, ClearAndRefillTakesNoNewSpace) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(1024, mem_);
  qovSeq* q = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 16, s, mem_);
  // Carve something after the sequence's blocks so they cannot be extended.
  std::vector<qovSeqBlock*> blocks;
  const MInt32 e[4] = {1, 2, 3, 4};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) ASSERT_NE(OSSBD_qovSeqPush(q, e, mem_), nullptr);
    if (round == 0) OSSBD_qovMemStorageAlloc(s, 8, mem_);
    // Taken after a complete fill, so the second fill in the same round is compared with a state
    // in which the sequence already owns enough blocks.
    const qovMemStoragePos pos = {s->pTop, s->nFreeSpace};
    OSSBD_qovClearSeq(q);
    EXPECT_EQ(q->nTotal, 0);
    EXPECT_EQ(q->pFirst, nullptr);
    EXPECT_NE(q->pFreeBlocks, nullptr);
    if (round > 0) {
      for (int i = 0; i < 300; ++i) ASSERT_NE(OSSBD_qovSeqPush(q, e, mem_), nullptr);
      EXPECT_EQ(s->pTop, pos.pTop);
      EXPECT_EQ(s->nFreeSpace, pos.nFreeSpace);
      for (MInt32 i = 0; i < 300; ++i)
        EXPECT_EQ(static_cast<MInt32*>(OSSBD_qovGetSeqElem(q, i, nullptr))[3], 4);
      OSSBD_qovClearSeq(q);
    }
  }
  OSSBD_qovClearSeq(nullptr);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

// The writer keeps its own position while elements go in, and EndWriteSeq brings the sequence's
// fields up to date. Read the sequence after that call, not during the writing.
TEST_F(SsbdContainers, WriterAndReader) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(256, mem_);
  qovSeq* q = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 4, s, mem_);
  MInt32 first = 1000;
  OSSBD_qovSeqPush(q, &first, mem_);
  qovSeqWriter w;
  OSSBD_qovStartAppendToSeq(q, &w);
  EXPECT_EQ(w.pSeq, q);
  EXPECT_EQ(w.pBlock, q->pFirst);
  for (MInt32 i = 0; i < 150; ++i) ASSERT_EQ(OSSBD_qovWriteSeqElem(&w, &i, mem_), 1);
  EXPECT_EQ(OSSBD_qovEndWriteSeq(&w), q);
  EXPECT_EQ(w.pPtr, nullptr);
  EXPECT_EQ(q->nTotal, 151);
  // The unused tail of the last block went back to the storage.
  EXPECT_EQ(q->pBlockMax, q->pPtr);
  // The storage's next free byte must be the end of the last element rounded up to 8, because
  // carves stay in units of 8.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(s->pTop) + 256 - s->nFreeSpace,
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(q->pPtr) + 7) & ~uintptr_t(7)));
  qovSeqReader r;
  OSSBD_qovStartReadSeq(q, &r);
  // The reader starts on the first element, 1000, and already knows the one before it in the ring,
  // which is the last written, 149.
  EXPECT_EQ(*reinterpret_cast<MInt32*>(r.pPrevElem), 149);
  EXPECT_EQ(*reinterpret_cast<MInt32*>(r.pPtr), 1000);
  for (MInt32 i = 0; i < 151; ++i) OSSBD_qovNextSeqElem(&r);
  EXPECT_EQ(*reinterpret_cast<MInt32*>(r.pPtr), 1000);  // wrapped to the first
  OSSBD_qovStartReadSeq(q, &r);
  // Steps over the 1000 pushed before the writer started, so that the values then equal the loop
  // index.
  OSSBD_qovNextSeqElem(&r);
  for (MInt32 i = 0; i < 150; ++i, OSSBD_qovNextSeqElem(&r)) ASSERT_EQ(*reinterpret_cast<MInt32*>(r.pPtr), i);
  qovSeq* empty = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 4, s, mem_);
  OSSBD_qovStartReadSeq(empty, &r);
  EXPECT_EQ(r.pPtr, nullptr);
  EXPECT_EQ(r.pBlock, nullptr);
  EXPECT_EQ(OSSBD_qovEndWriteSeq(nullptr), nullptr);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

// 200 elements of 4 bytes exceed a 256-byte block, so growth must fail along the way. Each write
// returns 1 only if it stored its element, and the final total has to match the sum of those
// results.
TEST_F(SsbdContainers, WriterStopsAtTheBlockWhenGrowingFails) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(256, mem_);
  qovSeq* q = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 4, s, mem_);
  qovSeqWriter w;
  OSSBD_qovStartAppendToSeq(q, &w);
  MMemSetFailAfter(0, 1);
  MInt32 written = 0;
  for (MInt32 i = 0; i < 200; ++i) written += OSSBD_qovWriteSeqElem(&w, &i, mem_);
  MMemSetFailAfter(-1, 0);
  OSSBD_qovEndWriteSeq(&w);
  EXPECT_LT(written, 200);
  EXPECT_EQ(q->nTotal, written);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

/* ---- Partition --------------------------------------------------------- */

struct Box {
  // x has to stay the first field: with isSet, partition looks at an element's first word to
  // decide whether to skip it.
  MInt32 x, y, w, h;
};

// The height is ignored. The relation is symmetric but not transitive: boxes at x = 0, 5 and 10
// form one class through the middle one, although 0 and 10 are more than 6 apart.
MInt32 Near(const void* a, const void* b, void*) {
  const Box& p = *static_cast<const Box*>(a);
  const Box& q = *static_cast<const Box*>(b);
  return std::abs(p.x - q.x) <= 6 && std::abs(p.y - q.y) <= 6 && std::abs(p.w - q.w) <= 4;
}

// True only for (a, b) with a before b in x: the classes still join.
MInt32 OneWay(const void* a, const void* b, void*) {
  // Partition must therefore ask about both orders of a pair, as a single call with the operands
  // swapped would miss the link.
  const Box& p = *static_cast<const Box*>(a);
  const Box& q = *static_cast<const Box*>(b);
  return q.x == p.x + 1;
}

std::vector<MInt32> Labels(const qovSeq* labels) {
  std::vector<MInt32> out;
  // A null sequence yields an empty list.
  for (MInt32 i = 0; labels && i < labels->nTotal; ++i)
    out.push_back(*static_cast<MInt32*>(OSSBD_qovGetSeqElem(labels, i, nullptr)));
  return out;
}

TEST_F(SsbdContainers, PartitionBasics) {
  qovMemStorage* s = OSSBD_qovCreateMemStorage(0, mem_);
  qovSeq* q = OSSBD_qovCreateSeq(0, sizeof(qovSeq), sizeof(Box), s, mem_);
  qovSeq* labels = nullptr;
  // An empty input is not an error: the result is 0 classes with an empty, non-null label
  // sequence.
  EXPECT_EQ(OSSBD_qovPartitionSeq(q, nullptr, &labels, Near, nullptr, 0, mem_), 0);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->nTotal, 0);
  const Box boxes[] = {{50, 0, 10, 10}, {0, 0, 10, 10}, {52, 1, 11, 10}, {1, 2, 10, 10}, {100, 0, 5, 5}};
  for (const Box& b : boxes) OSSBD_qovSeqPush(q, &b, mem_);
  EXPECT_EQ(OSSBD_qovPartitionSeq(q, nullptr, &labels, Near, nullptr, 0, mem_), 3);
  // Boxes 0 and 2 differ by 2 in x, and boxes 1 and 3 by 1, while the last is far from all.
  // Classes are numbered in the order in which they first appear.
  EXPECT_EQ(Labels(labels), (std::vector<MInt32>{0, 1, 0, 1, 2}));
  // A one-sided predicate.
  qovSeq* chain = OSSBD_qovCreateSeq(0, sizeof(qovSeq), sizeof(Box), s, mem_);
  // 1 links to 2 and 2 to 3, while 9 stays alone. The link from 2 to 3 runs from the last element
  // back to the first, so comparing only earlier with later elements would lose it.
  const Box c[] = {{3, 0, 0, 0}, {1, 0, 0, 0}, {9, 0, 0, 0}, {2, 0, 0, 0}};
  for (const Box& b : c) OSSBD_qovSeqPush(chain, &b, mem_);
  EXPECT_EQ(OSSBD_qovPartitionSeq(chain, s, &labels, OneWay, nullptr, 0, mem_), 2);
  EXPECT_EQ(Labels(labels), (std::vector<MInt32>{0, 0, 1, 0}));
  // Skipped elements (negative first word) with isSet.
  qovSeq* skip = OSSBD_qovCreateSeq(0, sizeof(qovSeq), sizeof(Box), s, mem_);
  const Box d[] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {2, 0, 0, 0}};
  for (const Box& b : d) OSSBD_qovSeqPush(skip, &b, mem_);
  EXPECT_EQ(OSSBD_qovPartitionSeq(skip, s, &labels, OneWay, nullptr, 1, mem_), 1);
  // A skipped element keeps its place in the output with label -1 and is not counted as a class.
  EXPECT_EQ(Labels(labels), (std::vector<MInt32>{0, -1, 0}));
  // Arguments.
  qovSeq* untouched = reinterpret_cast<qovSeq*>(&labels);
  qovSeq* keep = untouched;
  EXPECT_EQ(OSSBD_qovPartitionSeq(nullptr, s, &keep, Near, nullptr, 0, mem_), 0);
  EXPECT_EQ(OSSBD_qovPartitionSeq(q, s, &keep, nullptr, nullptr, 0, mem_), 0);
  EXPECT_EQ(keep, untouched);
  EXPECT_EQ(OSSBD_qovPartitionSeq(q, s, nullptr, Near, nullptr, 0, mem_), 0);
  OSSBD_qovReleaseMemStorage(&s, mem_);
}

// Moves the failure one allocation later on each pass. A failed call must give null labels and 0
// classes; the first pass that yields labels must agree with the reference run and ends the test.
TEST_F(SsbdContainers, PartitionSurvivesEveryAllocationFailure) {
  std::vector<Box> boxes;
  Rng rng(7);
  for (int i = 0; i < 200; ++i) boxes.push_back({rng.Uniform(0, 100), rng.Uniform(0, 100), rng.Uniform(5, 20), 0});
  MInt32 expected = -1;
  for (int n = -1; n < 200; ++n) {
    // A new storage for each pass keeps the allocation sequence the same, so n points at a later
    // step each time. Small blocks make the partition ask the manager more often.
    qovMemStorage* s = OSSBD_qovCreateMemStorage(512, mem_);
    qovSeq* q = OSSBD_qovCreateSeq(0, sizeof(qovSeq), sizeof(Box), s, mem_);
    for (const Box& b : boxes) ASSERT_NE(OSSBD_qovSeqPush(q, &b, mem_), nullptr);
    qovSeq* labels = nullptr;
    MMemSetFailAfter(n, 1);  // n = -1: no failure, the reference run
    const MInt32 classes = OSSBD_qovPartitionSeq(q, nullptr, &labels, Near, nullptr, 0, mem_);
    MMemSetFailAfter(-1, 0);
    OSSBD_qovReleaseMemStorage(&s, mem_);
    if (n < 0) {
      ASSERT_NE(labels, nullptr);
      expected = classes;
      continue;
    }
    if (labels) {
      EXPECT_EQ(classes, expected);
      return;
    }
    EXPECT_EQ(classes, 0);
  }
  // Reached only if no pass up to n = 199 produced labels.
  FAIL() << "never completed";
}

#if KV_HAVE_OPENCV
// Compares the labels themselves as well as the class count, so the numbering order has to agree
// with cv::partition too.
TEST_F(SsbdContainers, PartitionMatchesOpenCV) {
  Rng rng(2024);
  for (int round = 0; round < 20; ++round) {
    const int n = rng.Uniform(1, 150);
    std::vector<Box> boxes;
    for (int i = 0; i < n; ++i)
      boxes.push_back({rng.Uniform(0, 200), rng.Uniform(0, 200), rng.Uniform(5, 40), rng.Uniform(5, 40)});
    qovMemStorage* s = OSSBD_qovCreateMemStorage(0, mem_);
    qovSeq* q = OSSBD_qovCreateSeq(0, sizeof(qovSeq), sizeof(Box), s, mem_);
    for (const Box& b : boxes) OSSBD_qovSeqPush(q, &b, mem_);
    qovSeq* labels = nullptr;
    const MInt32 classes = OSSBD_qovPartitionSeq(q, nullptr, &labels, Near, nullptr, 0, mem_);
    std::vector<int> expected;
    const int cvClasses = cv::partition(boxes, expected, [](const Box& a, const Box& b) {
      return Near(&a, &b, nullptr) != 0;
    });
    EXPECT_EQ(classes, cvClasses);
    const std::vector<MInt32> got = Labels(labels);
    EXPECT_EQ(std::vector<int>(got.begin(), got.end()), expected) << "round " << round;
    OSSBD_qovReleaseMemStorage(&s, mem_);
  }
}
#endif

}  // namespace
