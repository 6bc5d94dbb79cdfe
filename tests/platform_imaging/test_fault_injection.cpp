// Out-of-memory at every allocation of each operation, once and for good:
// each must answer with a code (4 where the allocation mattered), give back
// everything it took, and succeed once the allocator lets it.
#include <gtest/gtest.h>

#include <functional>

#include "imaging_test_util.h"
#include "platform/exif_data.h"
#include "platform/mmem.h"
#include "platform/postprocess.h"
#include "tests/common/shared_data.h"

using namespace kvtest;

namespace {

// One operation for Sweep. run must create and release everything it uses, because Sweep compares
// memory use right before and right after the call.
struct Op {
  const char* name;
  std::function<MRESULT()> run;
};

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> jpeg;
    if (!ReadFile(DataPath("eval/dlib-voc/2008_001009.jpg"), &jpeg)) KV_SKIP_DATA();
    Rgb rgb;
    ASSERT_TRUE(DecodeRgb(jpeg, &rgb));
    jpeg_ = EncodeVariant(rgb, {"p", 64, 48, 2, 2, false, false, 0});
    ctx_ = createOMCM();
  }
  void TearDown() override {
    MMemSetFailAfter(-1, 0);
    destroyOMCM(ctx_);
  }
  // Runs op with the allocation failure placed ever later, first failing once, then failing from
  // that point on. An operation that makes 5 allocations meets the failure at n = 0 to 4 and ends
  // its sweep at n = 5, where made is 5 as well. If 200 rounds are not enough, sweeps_ is not
  // raised and the count at the end of the test shows it.
  void Sweep(const Op& op) {
    for (int persistent = 0; persistent <= 1; ++persistent) {
      for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(std::string(op.name) + " fail after " + std::to_string(n) + (persistent ? " always" : " once"));
        // Taken anew each round, so memory lost in one round is not charged to the next.
        const MUInt32 before = MMemMgrGetUsed(nullptr);
        MMemSetFailAfter(n, persistent);
        const MRESULT r = op.run();
        const MUInt32 made = MMemGetAllocCount();
        // Disarmed before the checks, so that only op.run() ever meets the failure.
        MMemSetFailAfter(-1, 0);
        EXPECT_EQ(MMemMgrGetUsed(nullptr), before) << "memory not given back";
        // MOK alone does not end the sweep: an operation may survive a failed allocation, and then
        // later ones still have to be tried.
        if (r == MOK && (MUInt32)n >= made) {  // done without reaching the failure
          // Ending at n = 0 means made was 0, so no failure could have been injected at all.
          EXPECT_GT(n, 0) << "the operation allocates nothing";
          ++sweeps_;
          break;
        }
        if (r != MOK) {
          EXPECT_TRUE(r == MERR_NO_MEMORY || r == MERR_BAD_EXIF || r == MERR_INVALID_PARAM) << r;
          ++failures_;
        }
      }
    }
  }
  std::vector<uint8_t> jpeg_;
  MHandle ctx_ = nullptr;
  // sweeps_ counts finished sweeps, one per operation and mode; failures_ counts rounds that
  // returned an error.
  int sweeps_ = 0, failures_ = 0;
};

}  // namespace

TEST_F(FaultInjection, EveryOperationRecovers) {
  const std::vector<uint8_t> tiffJpeg = [&] {
    // A JPEG with a small EXIF block made by exif_data tests' rules: II, IFD0
    // with one entry and an Exif IFD with the dimensions.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,
                                 2, 0,                                   // IFD0: 2 entries
                                 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,  // Orientation 1
                                 0x69, 0x87, 4, 0, 1, 0, 0, 0, 38, 0, 0, 0,  // Exif IFD at 38
                                 0, 0, 0, 0,
                                 1, 0,                                   // Exif IFD: 1 entry
                                 0x02, 0xA0, 3, 0, 1, 0, 0, 0, 64, 0, 0, 0,
                                 0, 0, 0, 0};
    // The segment length counts its own 2 bytes, the 6 of the Exif signature and the TIFF block: 8
    // + 56 = 64. The high byte is fixed at 0, so the block must stay within 247 bytes.
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, 0, (uint8_t)(8 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    // Skips the SOI of jpeg_, since out already starts with one.
    out.insert(out.end(), jpeg_.begin() + 2, jpeg_.end());
    return out;
  }();
  // The closures capture by reference, so they must run while tiffJpeg and the fixture are alive.
  // Bitmaps and streams are made inside them, which puts those allocations under the sweep too.
  const std::vector<Op> ops = {
      {"decode_nv21_scaled", [&] {
         OwnedBitmap b(MPAF_YUV420_VU_SP, 40, 30);
         if (b.result != MOK) return b.result;
         MemStream s(jpeg_);
         // The cast gives all returns of the lambda one type, which return type deduction
         // requires.
         if (!s.s) return (MRESULT)MERR_NO_MEMORY;
         return MdBitmapLoad(ctx_, s.s, 2, &b.b);
       }},
      {"decode_rgba", [&] {
         OwnedBitmap b(MPAF_RGBA8888, 64, 48);
         if (b.result != MOK) return b.result;
         MemStream s(jpeg_);
         if (!s.s) return (MRESULT)MERR_NO_MEMORY;
         return MdBitmapLoad(ctx_, s.s, 2, &b.b);
       }},
      {"encode_from_rgb565", [&] {
         OwnedBitmap b(MPAF_RGB565, 30, 20);
         if (b.result != MOK) return b.result;
         MemStream s;
         if (!s.s) return (MRESULT)MERR_NO_MEMORY;
         return MdBitmapSaveEx(ctx_, s.s, 2, &b.b, 90, MPAF_RGB565);
       }},
      {"postprocess_scale", [&] {
         OwnedBitmap a(MPAF_YUV420_P, 50, 40), b(MPAF_RGB565, 20, 20);
         if (a.result != MOK) return a.result;
         if (b.result != MOK) return b.result;
         CPostProcess pp;
         return pp.DoPostProcess(&a.b, &b.b);
       }},
      {"exif_round_trip", [&] {
         CExifData e;
         e.init(ctx_);
         const MEXIF_FIELDVALUE mod[] = {{0x8827, 100}};
         MRESULT r = e.SetEditLists(nullptr, 0, mod, 1);
         if (r != MOK) return r;
         MemStream in(tiffJpeg);
         if (!in.s) return (MRESULT)MERR_NO_MEMORY;
         r = e.GetExifData(in.s);
         if (r != MOK) return r;
         MemStream out(jpeg_);
         if (!out.s) return (MRESULT)MERR_NO_MEMORY;
         OwnedBitmap b(MPAF_YUV420_P, 8, 8);
         if (b.result != MOK) return b.result;
         return e.SetExifData(out.s, &b.b);
       }},
      {"context", [&] {
         MHandle h = createOMCM();
         if (!h) return (MRESULT)MERR_NO_MEMORY;
         destroyOMCM(h);
         return (MRESULT)MOK;
       }},
  };
  for (const Op& op : ops) Sweep(op);
  // Two modes for each of the six operations, so 12 finished sweeps.
  EXPECT_EQ(sweeps_, 2 * (int)ops.size());
  EXPECT_GT(failures_, 20);
}
