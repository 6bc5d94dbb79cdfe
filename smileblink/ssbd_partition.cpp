// Partition of a sequence into classes of an equivalence predicate.
//
// A union-find forest over the elements, built in a child storage of the
// target storage and released before returning: join by rank with path
// compression, then class numbers in the order in which the roots are first
// met.  The predicate is asked for every ordered pair, so it need not be
// symmetric.  Cost: n^2 predicate calls.
#include "ossbd_containers.h"
#include "platform/mmem.h"

namespace ossbd {

namespace {

qovPartitionNode* Root(qovPartitionNode* node) {
  while (node->pParent) node = node->pParent;
  return node;
}

void Compress(qovPartitionNode* node, qovPartitionNode* root) {
  while (node->pParent) {
    qovPartitionNode* next = node->pParent;
    node->pParent = root;
    node = next;
  }
}

}  // namespace

MInt32 OSSBD_qovPartitionSeq(const qovSeq* seq, qovMemStorage* storage, qovSeq** labels,
                             OSSBD_qovCmpFunc isEqual, void* userData, MInt32 isSet,
                             MHandle hMemMgr) {
  if (!labels || !seq || !isEqual) return 0;
  if (!storage) storage = seq->pStorage;
  if (!storage) return 0;

  qovMemStorage* temp = OSSBD_qovCreateChildMemStorage(storage, hMemMgr);
  qovSeq* nodes = temp ? OSSBD_qovCreateSeq(0, sizeof(qovSeq), sizeof(qovPartitionNode), temp,
                                            hMemMgr)
                       : nullptr;
  bool ok = nodes != nullptr;

  // Pass 1: one node per element.
  qovSeqReader reader;
  OSSBD_qovStartReadSeq(seq, &reader);
  for (MInt32 i = 0; ok && i < seq->nTotal; ++i) {
    qovPartitionNode node = {nullptr, reader.pPtr, 0};
    if (isSet) {
      MInt32 first;
      MMemCpy(&first, reader.pPtr, sizeof(first));
      if (first < 0) node.pElement = nullptr;
    }
    ok = OSSBD_qovSeqPush(nodes, &node, hMemMgr) != nullptr;
    OSSBD_qovNextSeqElem(&reader);
  }

  // Pass 2: join the roots of every related pair.
  if (ok) {
    qovSeqReader outer;
    OSSBD_qovStartReadSeq(nodes, &outer);
    for (MInt32 i = 0; i < nodes->nTotal; ++i) {
      qovPartitionNode* node = reinterpret_cast<qovPartitionNode*>(outer.pPtr);
      OSSBD_qovNextSeqElem(&outer);
      if (!node->pElement) continue;
      qovPartitionNode* root = Root(node);
      qovSeqReader inner;
      OSSBD_qovStartReadSeq(nodes, &inner);
      for (MInt32 j = 0; j < nodes->nTotal; ++j) {
        qovPartitionNode* node2 = reinterpret_cast<qovPartitionNode*>(inner.pPtr);
        OSSBD_qovNextSeqElem(&inner);
        if (!node2->pElement || node2 == node || !isEqual(node->pElement, node2->pElement, userData))
          continue;
        qovPartitionNode* root2 = Root(node2);
        if (root2 == root) continue;
        if (root->nRank > root2->nRank) {
          root2->pParent = root;
        } else {
          root->pParent = root2;
          root2->nRank += root->nRank == root2->nRank ? 1 : 0;
          root = root2;
        }
        Compress(node2, root);
        Compress(node, root);
      }
    }
  }

  // Pass 3: class numbers.
  MInt32 classes = 0;
  qovSeq* out = ok ? OSSBD_qovCreateSeq(0, sizeof(qovSeq), sizeof(MInt32), storage, hMemMgr) : nullptr;
  if (out) {
    qovSeqWriter writer;
    OSSBD_qovStartAppendToSeq(out, &writer);
    qovSeqReader nr;
    OSSBD_qovStartReadSeq(nodes, &nr);
    for (MInt32 i = 0; out && i < nodes->nTotal; ++i) {
      qovPartitionNode* node = reinterpret_cast<qovPartitionNode*>(nr.pPtr);
      OSSBD_qovNextSeqElem(&nr);
      MInt32 label = -1;
      if (node->pElement) {
        qovPartitionNode* root = Root(node);
        if (root->nRank >= 0) root->nRank = ~classes++;
        label = ~root->nRank;
      }
      if (!OSSBD_qovWriteSeqElem(&writer, &label, hMemMgr)) out = nullptr;
    }
    if (out) OSSBD_qovEndWriteSeq(&writer);
  }
  OSSBD_qovReleaseMemStorage(&temp, hMemMgr);
  if (!out) {
    *labels = nullptr;
    return 0;
  }
  *labels = out;
  return classes;
}

}  // namespace ossbd
