#pragma once

// Test helpers of the slice output formats: a writer that records what it is
// asked to write, the seventeen of them a split format writes to, segment and
// ring extraction from slices, triangles fed to a format, and the close and
// reopen of a real slice file.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lattice/output/ConvertorOutputFormat.h"
#include "mesh/Slice.h"
#include "mesh/SliceIO.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::testing {

using XY = std::pair<int32_t, int32_t>;
// An undirected segment, smaller end first.
using Segment = std::pair<XY, XY>;

inline Segment Undirected(XY a, XY b) { return a < b ? Segment{a, b} : Segment{b, a}; }

// Every hatch vector and every contour side of a slice, undirected and sorted.
inline std::vector<Segment> SegmentsOf(const M2DSlice& s) {
  std::vector<Segment> out;
  for (const M2DSliceVectorBlock* b = s.Vectors.First; b; b = b->Next) {
    for (const M2DSliceVector& v : b->Items) out.push_back(Undirected({v.X1, v.Y1}, {v.X2, v.Y2}));
  }
  for (const M2DSliceContour* c = s.Contours.FirstContour; c; c = c->Next) {
    const M2DSliceContourPoint* p = c->FirstPoint;
    if (!p) continue;
    do {
      if (p->Next != c->FirstPoint || c->Closed) out.push_back(Undirected({p->X, p->Y}, {p->Next->X, p->Next->Y}));
      p = p->Next;
    } while (p != c->FirstPoint);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The points of every contour of a slice in ring order.
inline std::vector<std::vector<XY>> RingsOf(const M2DSlice& s) {
  std::vector<std::vector<XY>> out;
  for (const M2DSliceContour* c = s.Contours.FirstContour; c; c = c->Next) {
    std::vector<XY>& ring = out.emplace_back();
    if (const M2DSliceContourPoint* p = c->FirstPoint) {
      do {
        ring.emplace_back(p->X, p->Y);
        p = p->Next;
      } while (p != c->FirstPoint);
    }
  }
  return out;
}

// One written layer as recorded.
struct RecordedLayer {
  int32_t Z = 0;
  std::vector<Segment> Segments;
  std::vector<std::vector<XY>> Rings;
  std::vector<uint8_t> Orientations;
  std::vector<int32_t> BlockTypes;
  std::vector<int32_t> BlockLabels;
};

// Records headers, layers and end records instead of writing them. Its file
// (in a scratch folder) is open for writing so that the formats write to it.
class RecordingSliceIO final : public I2DSliceIO {
 public:
  explicit RecordingSliceIO(const Platform::testing::TempFolder& dir, const std::string& name = "recorded")
      : I2DSliceIO(4), Name(name) {
    Open(dir.WideFile(name), 1);
  }

  bool DoFinalize() override { return true; }
  bool DoWriteHeader(const MSliceLayerKinds& kinds) override {
    ++Headers;
    HeaderKinds = kinds.empty() || !kinds.front() ? MSliceLayerKind{} : *kinds.front();
    Events += "H";
    if (SharedLog) *SharedLog += Name + " ";
    return true;
  }
  bool DoWriteLayer(const MSliceLayerKinds&, int32_t z, const std::vector<M2DSlice*>& slices) override {
    RecordedLayer& layer = Layers.emplace_back();
    layer.Z = z;
    for (const M2DSlice* s : slices) {
      const auto segments = SegmentsOf(*s);
      layer.Segments.insert(layer.Segments.end(), segments.begin(), segments.end());
      for (auto& ring : RingsOf(*s)) layer.Rings.push_back(ring);
      for (const M2DSliceContour* c = s->Contours.FirstContour; c; c = c->Next) {
        layer.Orientations.push_back(c->Orientation);
      }
      for (const M2DSliceVectorBlock* b = s->Vectors.First; b; b = b->Next) {
        layer.BlockTypes.push_back(b->TypeId);
        layer.BlockLabels.push_back(b->LabelId);
      }
    }
    Events += "L";
    return true;
  }
  bool DoWriteEnd() override {
    ++Ends;
    Events += "E";
    return true;
  }
  bool DoReadHeader(int32_t) override { return false; }
  bool DoReadLayer(M2DSlice&, bool) override { return false; }
  bool DoScanLayer(MSliceLayerScanRecord&, bool) override { return false; }

  std::string Name;
  std::string* SharedLog = nullptr;  // when set, every header appends Name and a blank
  int Headers = 0;
  int Ends = 0;
  std::string Events;  // H header, L layer, E end, in call order
  MSliceLayerKind HeaderKinds;
  std::vector<RecordedLayer> Layers;
};

// Seventeen recording writers "w0" to "w16" for a multiple format: grid,
// foundation and the fifteen connection files (Connections). Every header
// appends the writer's name to Headers. Not copyable: the writers log into
// Headers.
struct RecordingSplit {
  explicit RecordingSplit(const Platform::testing::TempFolder& dir) {
    for (int i = 0; i < 17; ++i) Writers.push_back(std::make_unique<RecordingSliceIO>(dir, 'w' + std::to_string(i)));
    for (int i = 0; i < 15; ++i) Connections[i] = Writers[2 + i].get();
    for (int i = 16; i >= 0; --i) Writers[i]->SharedLog = &Headers;
  }
  RecordingSplit(const RecordingSplit&) = delete;
  RecordingSplit& operator=(const RecordingSplit&) = delete;

  std::vector<std::unique_ptr<RecordingSliceIO>> Writers;
  I2DSliceIO* Connections[15] = {};
  std::string Headers;
};

// A corner of a triangle, internal units.
struct V3 {
  int32_t X, Y, Z;
};

// Feeds one triangle a, b, c to the format through its three vertex slots.
inline void AddTriangle(IDiamondGridConvertorOutputFormat& f, V3 a, V3 b, V3 c) {
  f.SetVertex(0, a.X, a.Y, a.Z);
  f.SetVertex(1, b.X, b.Y, b.Z);
  f.SetVertex(2, c.X, c.Y, c.Z);
  f.AddTriangle(0, 1, 2);
}

inline constexpr double kIdentity[6] = {1, 0, 0, 0, 1, 0};

// Closes a slice file written through io and finalizes it; fails the test
// when either reports an error (wrap in ASSERT_NO_FATAL_FAILURE).
inline void CloseWritten(I2DSliceIO& io) {
  io.File().Close();
  ASSERT_TRUE(io.DoFinalize());
  ASSERT_EQ(io.File().GetError(), 0);
}

// Opens the slice file at path through in and reads its header; fails the
// test when either does not succeed (wrap in ASSERT_NO_FATAL_FAILURE).
inline void OpenWritten(I2DSliceIO& in, const std::wstring& path) {
  ASSERT_TRUE(in.Open(path, 0));
  ASSERT_TRUE(in.DoReadHeader(0));
}

}  // namespace Vorpex::testing
