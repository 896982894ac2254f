#pragma once

// Island classification: every layer of a part split into islands (one
// outer contour with the holes inside it), each linked to the islands of the
// layers below and above that it overlaps or comes close to.

#include <cstdint>

namespace Vorpex {

class MSharedData;

class MIslandClassifier {
 public:
  // How the layers are cut into chunks of consecutive layers, each
  // classified by one thread. Chunk k covers layers k * ChunkSize up to
  // min(ItemCount, (k + 1) * ChunkSize) - 1.
  struct MPartition {
    uint64_t ItemCount = 0;    // layers
    uint64_t ChunkSize = 0;    // 8 to 16 layers with several threads; all layers with one
    uint64_t ChunkCount = 0;
    uint64_t ThreadCount = 0;  // min(ChunkCount, threads)
  };

  // The partition for `threads` worker threads (0 counts as 1) and `layers`
  // layers.
  static MPartition Partition(uint64_t threads, uint64_t layers);

  // Classifies every layer record of part (which has its slice file open and
  // its layer grid set). Per layer it fills the contour map (one entry per
  // contour of the layer's border, in border order: an outer contour's
  // island index, for a hole the index of the island enclosing it, -1 for a
  // hole that no outer contour encloses) and one island record per outer
  // contour in border order, with Below and Above: the lowest index of the
  // joined islands of the layer below and above, -1 for none. Then it sets
  // the layer's islands mark (ReadyIslands), so the point stages may take a
  // layer while later ones are still being classified.
  //
  // Islands of adjacent layers are joined when they share area, when their
  // contours cross, or when an outline drawn contactDistance (internal units,
  // 0 for none; the job passes half the laser beam diameter) outside one
  // comes across the other or its outline.
  //
  // Runs on the calling thread and up to workers - 1 threads of its own
  // (workers 0: the hardware threads), each reading the part's layers
  // through a map copy of its own, released at its end. The links and
  // contour maps are the same for any worker count.
  //
  // True when every layer is classified and marked. False when
  // AbortRequested() was raised: classification stops between layers, and
  // layers may be left unmarked (the job then marks every layer). Throws
  // only std::bad_alloc, after all its threads have ended.
  static bool Classify(MSharedData& part, int32_t contactDistance, uint32_t workers = 0);
};

}  // namespace Vorpex
