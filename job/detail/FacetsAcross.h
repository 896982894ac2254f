#pragma once

// The facet across an edge of a closed mesh, for the undersides' measure
// (job/InputMeasures.h).

#include <cstdint>
#include <vector>

#include "job/InputMeasures.h"
#include "job/RunRecords.h"
#include "mesh/StlMesh.h"

namespace Vorpex::detail {

// Finds, for a facet's edge from one vertex to another, the facet that runs
// it the other way: the first such facet in the order the second vertex
// lists its facets (MStlPoint::Triangles). A small fan is scanned; a vertex
// where more facets meet (the centre of a flat bottom made one fan, a pole)
// is looked up in an index of its fan's edges sorted once, where a scan of
// the whole fan for each of its edges would grow with the square of the fan.
class MFacetsAcross {
 public:
  // Fans of more facets than this are indexed.
  static constexpr uint16_t kScannedFan = 32;

  // Indexes the fans of the mesh's vertices of more than kScannedFan facets;
  // the mesh's adjacency is on and stays as it is while Find is used.
  void Index(const MStlBase& mesh);
  // The facet across t's edge from `from` to `to`; null where there is none.
  const MStlTriangleRecord* Find(const MStlTriangleRecord& t, const MStlPoint& from, const MStlPoint& to) {
    ++Asked;
    if (to.TriangleCount > kScannedFan) return FindIndexed(t, from, to);
    for (uint16_t k = 0; k < to.TriangleCount; ++k) {
      ++Visits;
      const MStlTriangleRecord* other = to.Triangles[k];
      if (other == &t) continue;
      for (int c = 0; c < 3; ++c) {
        if (other->Data.Corner[c] == &to && other->Data.Corner[(c + 1) % 3] == &from) return other;
      }
    }
    return nullptr;
  }

  // The calls of Find, and the fan and index entries read and compared so
  // far (the work of Index and Find).
  uint64_t Asked = 0;
  uint64_t Visits = 0;

 private:
  struct Entry {
    const MStlPoint* To;
    const MStlPoint* Next;  // the corner after To in Facet
    uint32_t Position;      // of Facet in To's list
    const MStlTriangleRecord* Facet;
  };
  const MStlTriangleRecord* FindIndexed(const MStlTriangleRecord& t, const MStlPoint& from, const MStlPoint& to);

  // Sorted by To, Next and Position. The order of the addresses decides
  // only where an entry lies, never which facet Find gives.
  std::vector<Entry> entries_;
};

// MeasureUndersides (job/InputMeasures.h), finding the facets across the
// undersides' edges through `across`, which it indexes.
MUndersideProfile MeasureUndersides(MStlBase& mesh, const MMeshBounds& box, int32_t binHeight, MFacetsAcross& across);

}  // namespace Vorpex::detail
