// Partition of a sequence into the classes of an equivalence predicate: a
// union-find over the elements with union by rank and path compression.
// The predicate is asked for both orders of every pair, so classes are the
// connected components of isEqual(a, b) or isEqual(b, a).  Class numbers
// follow the order in which each class's first element comes.
#include <string.h>

#include "facedetect/fd_seq.h"

namespace {

ovPartitionNode* findRoot(ovPartitionNode* n) {
  while (n->pParent) n = n->pParent;
  return n;
}

void compress(ovPartitionNode* n, ovPartitionNode* root) {
  while (n && n != root) {
    ovPartitionNode* next = n->pParent;
    n->pParent = root;
    n = next;
  }
}

}  // namespace

extern "C++" {

MInt32 fpov_ovPartitionSeq(MHandle h, const ovSeq* seq, ovMemStorage* storage, ovSeq** labels,
                           ovIsEqualFn isEqual, void* userData, MInt32 isSet) {
  if (!labels || !seq || !isEqual) return 0;
  ovMemStorage* target = storage ? storage : seq->pStorage;
  if (!target) return 0;
  *labels = nullptr;
  ovMemStorage* child = fpov_ovCreateChildMemStorage(target, h);
  if (!child) return 0;
  MInt32 classes = 0;
  bool ok = true;
  ovSeq* nodes = fpov_ovCreateSeq(0, sizeof(ovSeq), sizeof(ovPartitionNode), child, h);
  ovSeq* out = nullptr;
  ok = nodes != nullptr;
  // Pass 1: one node per element.
  if (ok) {
    ovSeqWriter w;
    ovSeqReader r;
    fpov_ovStartAppendToSeq(nodes, &w);
    fpov_ovStartReadSeq(seq, &r);
    for (MInt32 i = 0; i < seq->nTotal && ok; ++i, fpov_ovNextSeqElem(&r)) {
      ovPartitionNode n{nullptr, r.pPtr, 0};
      if (isSet) {
        MInt32 first;
        memcpy(&first, r.pPtr, sizeof first);
        if (first < 0) n.pElement = nullptr;
      }
      ok = fpov_ovWriteSeqElem(&w, &n, h) != 0;
    }
    fpov_ovEndWriteSeq(&w);
  }
  // Pass 2: joins.
  if (ok) {
    ovSeqReader ri;
    fpov_ovStartReadSeq(nodes, &ri);
    for (MInt32 i = 0; i < nodes->nTotal; ++i, fpov_ovNextSeqElem(&ri)) {
      ovPartitionNode* ni = (ovPartitionNode*)ri.pPtr;
      if (!ni->pElement) continue;
      ovPartitionNode* rootI = findRoot(ni);
      ovSeqReader rj;
      fpov_ovStartReadSeq(nodes, &rj);
      for (MInt32 j = 0; j < nodes->nTotal; ++j, fpov_ovNextSeqElem(&rj)) {
        ovPartitionNode* nj = (ovPartitionNode*)rj.pPtr;
        if (!nj->pElement || nj == ni || !isEqual(ni->pElement, nj->pElement, userData))
          continue;
        ovPartitionNode* rootJ = findRoot(nj);
        if (rootJ == rootI) continue;
        if (rootI->nRank > rootJ->nRank) {
          rootJ->pParent = rootI;
        } else {
          rootI->pParent = rootJ;
          if (rootI->nRank == rootJ->nRank) rootJ->nRank++;
          rootI = rootJ;
        }
        compress(nj, rootI);
        compress(ni, rootI);
      }
    }
  }
  // Pass 3: class numbers.
  if (ok) {
    out = fpov_ovCreateSeq(0, sizeof(ovSeq), sizeof(MInt32), target, h);
    ok = out != nullptr;
  }
  if (ok) {
    ovSeqWriter w;
    ovSeqReader r;
    fpov_ovStartAppendToSeq(out, &w);
    fpov_ovStartReadSeq(nodes, &r);
    for (MInt32 i = 0; i < nodes->nTotal && ok; ++i, fpov_ovNextSeqElem(&r)) {
      ovPartitionNode* n = (ovPartitionNode*)r.pPtr;
      MInt32 label = -1;
      if (n->pElement) {
        ovPartitionNode* root = findRoot(n);
        if (root->nRank >= 0) root->nRank = ~classes++;
        label = ~root->nRank;
      }
      ok = fpov_ovWriteSeqElem(&w, &label, h) != 0;
    }
    fpov_ovEndWriteSeq(&w);
  }
  fpov_ovReleaseMemStorage(&child, h);
  if (!ok) return 0;
  *labels = out;
  return classes;
}

}  // extern "C++"
