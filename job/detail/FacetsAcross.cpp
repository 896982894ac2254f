/*
 * Builds and searches a sorted index of the edges around vertices where many facets meet, to give
 * the facet on the other side of an edge. Index must run first and the mesh must then stay
 * unchanged, since the entries point into it; Find sends just the large fans to the index.
 */
#include "job/detail/FacetsAcross.h"

#include <algorithm>
#include <functional>

namespace Vorpex::detail {

namespace {

// Pointers in one total order (std::less, which the built-in < does not
// promise for unrelated objects).
bool Before(const void* a, const void* b) { return std::less<const void*>()(a, b); }

}  // namespace

void MFacetsAcross::Index(const MStlBase& mesh) {
  entries_.clear();
  for (const auto* node = mesh.Points().First; node != nullptr; node = node->Next) {
    const MStlPoint& to = node->Data;
    // A fan of 32 facets is left to Find's scan, one of 33 is indexed.
    if (to.TriangleCount <= kScannedFan || to.Triangles == nullptr) continue;
    for (uint32_t k = 0; k < to.TriangleCount; ++k) {
      const MStlTriangleRecord* facet = to.Triangles[k];
      for (int c = 0; c < 3; ++c) {
        if (facet->Data.Corner[c] == &to) entries_.push_back({&to, facet->Data.Corner[(c + 1) % 3], k, facet});
      }
    }
  }
  Visits += entries_.size();
  uint64_t compared = 0;
  std::sort(entries_.begin(), entries_.end(), [&compared](const Entry& a, const Entry& b) {
    ++compared;
    if (a.To != b.To) return Before(a.To, b.To);
    if (a.Next != b.Next) return Before(a.Next, b.Next);
    // Facets with the same edge keep the order of the vertex's list, so the lookup meets the first
    // of them first, as a scan would.
    return a.Position < b.Position;
  });
  Visits += compared;
}

const MStlTriangleRecord* MFacetsAcross::FindIndexed(const MStlTriangleRecord& t, const MStlPoint& from,
                                                     const MStlPoint& to) {
  uint64_t compared = 0;
  auto entry = std::lower_bound(entries_.begin(), entries_.end(), std::pair{&to, &from},
                                [&compared](const Entry& e, const std::pair<const MStlPoint*, const MStlPoint*>& key) {
                                  ++compared;
                                  if (e.To != key.first) return Before(e.To, key.first);
                                  return Before(e.Next, key.second);
                                });
  Visits += compared;
  for (; entry != entries_.end() && entry->To == &to && entry->Next == &from; ++entry) {
    ++Visits;
    // The facet asked about can itself match when one of its corners repeats, and is passed over.
    if (entry->Facet != &t) return entry->Facet;
  }
  return nullptr;
}

}  // namespace Vorpex::detail
