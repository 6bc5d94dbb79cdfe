// Engines over model tables built in the tests: sparse and LUT cascades
// whose every stage passes (or rejects) whatever the window holds, or
// random ones, with valid mirrors for yawn60 and Rolln30; pictures of every
// supported format filled with a skin-coloured chroma.
#ifndef KV_TESTS_FACEDETECT_ENGINE_RIG_H
#define KV_TESTS_FACEDETECT_ENGINE_RIG_H

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "facedetect/fd_records.h"
#include "fd_test_util.h"
#include "ofd_interface.h"
#include "platform/mmem.h"

namespace fdrig {

using namespace fdtest;

enum class Mode { PassAll, RejectAll, Random };

struct Models {
  std::vector<uint8_t> lut[5], sparse[5];
  OFD_MODEL_SET set{};
};

inline std::vector<LutStage> lutStages(Mode m, int stages, std::mt19937& g) {
  std::vector<LutStage> v;
  for (int s = 0; s < stages; ++s) {
    LutStage st;
    for (int k : {0, 2, 5}) {
      LutFeat f = randomFeature(k, g);
      if (m != Mode::Random) f.lut.fill(m == Mode::PassAll ? 500 : -500);
      st.feats.push_back(f);
    }
    st.thr = m == Mode::Random ? -300 : 0;
    v.push_back(st);
  }
  return v;
}

inline std::vector<SparseStage> sparseStages(Mode m, int stages, std::mt19937& g) {
  std::vector<SparseStage> v;
  for (int s = 0; s < stages; ++s) {
    SparseStage st = randomSparseStage(g, 3);
    for (auto& w : st.weaks)
      if (m != Mode::Random) w.lut.fill(m == Mode::PassAll ? 2000 : -500);
    st.thr = m == Mode::Random ? -150 : 0;
    v.push_back(st);
  }
  return v;
}

// Tables of every pose; stages of the sparse cascades (frontal gets two more,
// which the engine drops).
inline std::unique_ptr<Models> makeModels(Mode sparse, Mode lut, int stages = 14,
                                          unsigned seed = 7) {
  auto m = std::make_unique<Models>();
  std::mt19937 g(seed);
  for (int p : {0, 1, 3}) {
    auto ls = lutStages(lut, 4, g);
    m->lut[p] = buildLutTable(ls, false);
    if (p != 0) {
      std::vector<LutStage> mirror = ls;
      for (auto& st : mirror)
        for (auto& f : st.feats) f = mirrorFeature(f);
      m->lut[p + 1] = buildLutTable(mirror, true);
    }
    auto ss = sparseStages(sparse, p == 0 ? stages + 2 : stages, g);
    m->sparse[p] = buildSparseTable(ss, false);
    if (p != 0) {
      std::vector<SparseStage> mirror;
      for (const auto& st : ss) mirror.push_back(mirrorSparseStage(st));
      m->sparse[p + 1] = buildSparseTable(mirror, true);
    }
  }
  for (int p = 0; p < 5; ++p) {
    m->set.tLut[p] = {m->lut[p].data(), (MInt32)m->lut[p].size()};
    m->set.tSparse[p] = {m->sparse[p].data(), (MInt32)m->sparse[p].size()};
  }
  return m;
}

// A platform manager over a heap block, destroyed with the block.
struct Manager {
  std::vector<uint8_t> block;
  MHandle h = nullptr;
  explicit Manager(size_t bytes = 24u << 20) : block(bytes) {
    h = MMemMgrCreate(block.data(), (MUInt32)block.size());
  }
  ~Manager() { MMemMgrDestroy(h); }
};

struct Engine {
  Manager mgr;
  OFD_ENGINE* e = nullptr;
  MRESULT init = -1;
  Engine(const OFD_MODEL_SET* set, int prio = 8, int scale = 30, int maxFaces = 10,
         size_t bytes = 24u << 20)
      : mgr(bytes) {
    init = OFD_InitialFaceEngineWithModels(mgr.h, &e, prio, scale, maxFaces, set);
  }
  ~Engine() {
    if (e) OFD_UninitialFaceEngine(mgr.h, e);
  }
};

// Caller-side result record with room for n faces.
struct Result {
  std::vector<MRECT> rc;
  std::vector<MInt32> orient, score, neigh;
  OFD_FACERES r{};
  explicit Result(int n = 10) : rc(n), orient(n), score(n), neigh(n) {
    r.rcFace = rc.data();
    r.lfaceOrient = orient.data();
    r.MinThresholdDiff = score.data();
    r.neighbor_num = neigh.data();
    r.nFace = -7;
  }
};

// Picture of a format with its planes; luma from a plane generator, chroma
// constant (cb, cr).
struct Picture {
  std::vector<uint8_t> buf[3];
  OSVL_OFFSCREEN o{};
};

inline void putPixel(Picture& p, int x, int y, uint8_t Y, uint8_t cb, uint8_t cr) {
  OSVL_OFFSCREEN& o = p.o;
  switch (o.format) {
    case 0x601:
      o.plane[0][(size_t)y * o.pitch[0] + x] = Y;
      o.plane[1][(size_t)(y / 2) * o.pitch[1] + x / 2] = cb;
      o.plane[2][(size_t)(y / 2) * o.pitch[2] + x / 2] = cr;
      break;
    case 0x603:
      o.plane[0][(size_t)y * o.pitch[0] + x] = Y;
      o.plane[1][(size_t)y * o.pitch[1] + x / 2] = cb;
      o.plane[2][(size_t)y * o.pitch[2] + x / 2] = cr;
      break;
    case 0x801:
    case 0x802: {
      o.plane[0][(size_t)y * o.pitch[0] + x] = Y;
      uint8_t* c = o.plane[1] + (size_t)(y / 2) * o.pitch[1] + (x & ~1);
      c[0] = o.format == 0x801 ? cb : cr;
      c[1] = o.format == 0x801 ? cr : cb;
      break;
    }
    case 0x803: {
      o.plane[0][(size_t)y * o.pitch[0] + x] = Y;
      uint8_t* c = o.plane[1] + (size_t)y * o.pitch[1] + (x & ~1);
      c[0] = cb;
      c[1] = cr;
      break;
    }
    case 0x501: {
      uint8_t* q = o.plane[0] + (size_t)y * o.pitch[0] + (x & ~1) * 2;
      q[(x & 1) * 2] = Y;
      q[1] = cb;
      q[3] = cr;
      break;
    }
    case 0x201: {
      // B, G, R of a grey-ish skin tone around Y.
      uint8_t* q = o.plane[0] + (size_t)y * o.pitch[0] + x * 3;
      int r = Y + 40, gg = Y, b = Y - 30;
      q[0] = (uint8_t)(b < 0 ? 0 : b);
      q[1] = (uint8_t)gg;
      q[2] = (uint8_t)(r > 255 ? 255 : r);
      break;
    }
  }
}

// A w x h picture of format fmt with rows padded by pad bytes.
template <class F>
Picture makePicture(MUInt32 fmt, int w, int h, F luma, int pad = 0, uint8_t cb = 110,
                    uint8_t cr = 150) {
  Picture p;
  p.o.format = fmt;
  p.o.width = w;
  p.o.height = h;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  auto alloc = [&](int k, int pitch, int rows) {
    p.buf[k].assign((size_t)pitch * rows, 0);
    p.o.plane[k] = p.buf[k].data();
    p.o.pitch[k] = pitch;
  };
  switch (fmt) {
    case 0x601: alloc(0, w + pad, h); alloc(1, cw + pad, ch); alloc(2, cw + pad, ch); break;
    case 0x603: alloc(0, w + pad, h); alloc(1, cw + pad, h); alloc(2, cw + pad, h); break;
    case 0x801: case 0x802: alloc(0, w + pad, h); alloc(1, 2 * cw + pad, ch); break;
    case 0x803: alloc(0, w + pad, h); alloc(1, 2 * cw + pad, h); break;
    case 0x501: alloc(0, 4 * cw + pad, h); break;
    case 0x201: alloc(0, 3 * w + pad, h); break;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) putPixel(p, x, y, luma(x, y), cb, cr);
  return p;
}

// Sparse stages whose stage j passes a window on level row 0 exactly when
// its top-left level pixel v (against the pixel 19 rows below, kept 0) is
// at least 10 j + 5: with invStd 2^14 the bin is v + 24 - (10 j + 5), and
// bins from 24 on answer +2000, the others -2000.
inline std::vector<SparseStage> thresholdStages(int stages) {
  std::vector<SparseStage> v;
  for (int j = 0; j < stages; ++j) {
    SparseStage st;
    SparseWeak w;
    w.pairs.push_back(fdPointCode(0, 0, 0) | (fdPointCode(0, 19, 0) << 16));
    w.w0 = (24 - (10 * j + 5)) * 16384;
    w.w1 = 1 << 21;
    for (int b = 0; b < 48; ++b) w.lut[b] = b >= 24 ? 2000 : -2000;
    st.weaks.push_back(w);
    st.thr = 0;
    v.push_back(st);
  }
  return v;
}

// Models whose yaw60 (pose 1) sparse cascade is the threshold cascade.
inline std::unique_ptr<Models> thresholdModels(int stages = 14) {
  auto m = makeModels(Mode::Random, Mode::Random, stages);
  auto st = thresholdStages(stages);
  m->sparse[1] = buildSparseTable(st, false);
  std::vector<SparseStage> mirror;
  for (const auto& x : st) mirror.push_back(mirrorSparseStage(x));
  m->sparse[2] = buildSparseTable(mirror, true);
  for (int p = 1; p < 3; ++p)
    m->set.tSparse[p] = {m->sparse[p].data(), (MInt32)m->sparse[p].size()};
  return m;
}

// An engine whose scan sequences exist outside a detection, with a level of
// w x h at scale 1.0 (working size the same) and an all-skin mask.
struct ScanRig {
  std::unique_ptr<Models> models;
  std::unique_ptr<Engine> en;
  OFD_ENGINE_STATE* st = nullptr;
  OFD_FACEINFO* fi = nullptr;
  ovMemStorage* storage = nullptr;
  explicit ScanRig(std::unique_ptr<Models> m, int w = 100, int h = 80, int prio = 3)
      : models(std::move(m)) {
    en = std::make_unique<Engine>(&models->set, prio);
    st = en->e->pState;
    fi = en->e->pFaceInfo;
    storage = fpov_ovCreateMemStorage(0, en->mgr.h);
    ovSeq** all[] = {&st->pRawSeq[0], &st->pRawSeq[1], &st->pRawSeq[2], &st->pRawSeq[3],
                     &st->pRawSeq[4], &st->pGroupSeq[0], &st->pGroupSeq[1], &st->pGroupSeq[2],
                     &st->pGroupSeq[3], &st->pLeftoverSeq, &st->pFoundSeq, &st->pTempSeq};
    for (ovSeq** q : all) *q = fpov_ovCreateSeq(0, sizeof(ovSeq), sizeof(FDDetection), storage, en->mgr.h);
    st->pStorage = storage;
    setLevel(w, h, 1.0);
    st->lRotation = 1;
    st->fInputRatio = 1.0f;
    memset(st->pMask->imageData, 1, (size_t)st->pMask->widthStep * st->pMask->height);
    for (int k = 0; k < 4; ++k)
      memset(st->pLevel[k]->imageData, 0, (size_t)st->pLevel[k]->widthStep * st->pLevel[k]->height);
  }
  void setLevel(int w, int h, double s) {
    st->lWorkWidth = w;
    st->lWorkHeight = h;
    st->pMask->width = w / 2;
    st->pMask->height = h / 2;
    st->dLevelScale = s;
    st->fCurScale = (float)s;
    st->lLevelScaleQ10 = (MInt32)(s * 1024.0);
    st->lLevelWidth = (MInt32)(w / s);
    st->lLevelHeight = (MInt32)(h / s);
    for (int p = 0; p < 5; ++p) ovSetImagesForSparseClassifierCascade(st->pSparse[p], 1.0);
  }
  MHandle h() const { return en->mgr.h; }
  std::vector<FDDetection> seq(const ovSeq* q) const {
    std::vector<FDDetection> v;
    for (MInt32 i = 0; i < q->nTotal; ++i) v.push_back(*(FDDetection*)fpov_ovGetSeqElem(q, i, nullptr));
    return v;
  }
  void push(ovSeq* q, const FDDetection& d) { fpov_ovSeqPush(q, &d, h()); }
  void addFace(MRECT r, MInt32 view, MInt32 verified, MInt32 score = 50, MInt32 neigh = 3) {
    const MInt32 i = fi->nFace++;
    fi->pRect[i] = r;
    fi->pValid[i] = 1;
    fi->pVerified[i] = verified;
    fi->pView[i] = view;
    fi->pScore[i] = score;
    fi->pNeighbor[i] = neigh;
  }
  ~ScanRig() {
    ovSeq** all[] = {&st->pRawSeq[0], &st->pRawSeq[1], &st->pRawSeq[2], &st->pRawSeq[3],
                     &st->pRawSeq[4], &st->pGroupSeq[0], &st->pGroupSeq[1], &st->pGroupSeq[2],
                     &st->pGroupSeq[3], &st->pLeftoverSeq, &st->pFoundSeq, &st->pTempSeq};
    for (ovSeq** q : all) *q = nullptr;
    fpov_ovReleaseMemStorage(&st->pStorage, en->mgr.h);
  }
};

inline FDDetection det(MInt32 x, MInt32 y, MInt32 w, MInt32 view = 15, MInt32 score = 50,
                       MInt32 neigh = 1) {
  return FDDetection{score, view, x, y, w, w, neigh};
}

}  // namespace fdrig

#endif
