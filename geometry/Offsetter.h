#pragma once

// The polygon offsetter: every side of every contour moves along its right-
// hand normal (ux, uy) -> (uy, -ux) by a signed distance in internal units,
// corners get miter points, square cuts or arcs, and the moved contours are
// united into a clean border. In the engine's regions (outer contours
// clockwise, x right, y up) a positive distance shrinks material and a
// negative one grows it. Computed points are truncated toward zero.
//
// Coordinates stay within +-kMaxCoordinate (geometry/CoordinateLimit.h): an
// input beyond it, or an offset that would move a point beyond it, is
// refused in every build, and nothing is written.

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "geometry/Border.h"
#include "geometry/MemoryPool.h"

namespace Vorpex {

class M2dBoolean;

// 0: the offsetter unites closed contours on Boolean2D; any other value: on
// the graph boolean. 1 at program start; the job sets it to 0 at the start of
// every run (SetEngineSwitchesForRun, geometry/EngineSwitches.h). Open
// contours, z info and an external graph always take the graph.
std::atomic<uint8_t>& UseGraphBooleanForOffsets();

// Sets the switch for a scope (tests) and restores the previous value.
class ScopedGraphBooleanForOffsets {
 public:
  explicit ScopedGraphBooleanForOffsets(uint8_t value) : Saved(UseGraphBooleanForOffsets().exchange(value)) {}
  ~ScopedGraphBooleanForOffsets() { UseGraphBooleanForOffsets().store(Saved); }
  ScopedGraphBooleanForOffsets(const ScopedGraphBooleanForOffsets&) = delete;
  ScopedGraphBooleanForOffsets& operator=(const ScopedGraphBooleanForOffsets&) = delete;

 private:
  uint8_t Saved;
};

// Options of OffsetBorder. JoinParameter DBL_MIN means "not given" (then
// MiterLimit serves as JoinParameter). ArcTolerance is read only with
// RoundJoins, MiterLimit only without.
struct OffsetOptions {
  uint8_t RoundJoins = 0;
  uint8_t NoUserPointerCopy = 0;
  double JoinParameter = DBL_MIN;
  int32_t ArcTolerance = 1000;
  double MiterLimit = 2.0;
};

enum CornerKind : uint8_t { ConcaveMiter = 0, Straight = 1, ConvexJoin = 2, CutJoin = 3, ConcaveSplit = 4 };

// Most offset points one vertex holds: one block of the coordinate source.
// Arcs that would need more chords are drawn with this many points (their
// tolerance grows accordingly) rather than dropped.
inline constexpr uint16_t kMaxPointsPerVertex = 1024;

// The geometric constructions at one corner P with predecessor V0 and
// successor V2. u1 = unit(P - V0), u2 = unit(V2 - P); a zero-length side
// leaves its vector zero and the constructions that need it write nothing.
struct JoinGeometry {
  // Loads the corner.
  void SetCorner(const BorderPoint& p, const BorderPoint& v0, const BorderPoint& v2);

  // Angle between the sides on the right-hand side of travel, [0, 2pi).
  double OffsetSideAngle() const;
  // 0 (right U-turn) .. 2 (straight) .. 4 (left U-turn) at b between a and d.
  static double TurnMeasure(const BorderPoint& a, const BorderPoint& b, const BorderPoint& d);

  // Each returns false (and leaves x, y alone) when it has no point.
  bool OffsetAlongPrevious(double d, int32_t& x, int32_t& y) const;
  bool OffsetAlongNext(double d, int32_t& x, int32_t& y) const;
  bool ExtendSide(double m, bool backwards, int32_t& x, int32_t& y) const;
  bool BisectorPoint(double d, int32_t& x, int32_t& y) const;
  bool MiterPoint(double d, int32_t& x, int32_t& y) const;
  // Two points into x[0..1], y[0..1].
  bool SquareCut(double d, double phi, int32_t* x, int32_t* y) const;
  // Chords of an arc of angle alpha, radius |d|, within tol; at most
  // kMaxPointsPerVertex - 1.
  static int ArcSegmentCount(double alpha, double d, int32_t tol);
  // n >= 2 points from the previous side's offset point to the next side's.
  void ArcPoints(int n, double d, int32_t* x, int32_t* y) const;

  // Current corner.
  double Px = 0, Py = 0, V0x = 0, V0y = 0, V2x = 0, V2y = 0;
  double U1x = 0, U1y = 0, U2x = 0, U2y = 0, L1 = 0, L2 = 0;
  bool Reverses = false;  // V2 has V0's coordinates

  double CutoffAngle = 5.0 * M_PI / 3.0;  // radians, 2pi - 2 asin(1 / MiterLimit)
  double ConcaveAngle = M_PI / 3.0;
  double StraightTolerance = M_PI / 1800.0;
  double MiterLimit = 2.0;  // effective limit, at least 1.1
  uint8_t RoundJoins = 0;
  int32_t ArcTolerance = 1000;
  double JoinParameter = 3.0;
};

// Offset points of one vertex. While a contour is processed the vertex's user
// value points here and SavedUserPointer holds the vertex's own.
struct M2dSinglePointOffset {
  uint8_t Kind = ConcaveMiter;
  // Points in X/Y. Wider than a byte: a fine arc at a large distance needs
  // more than 127 points.
  uint16_t Count = 0;
  uint16_t Capacity = 0;
  uint8_t Inverted = 0;
  int32_t* X = nullptr;
  int32_t* Y = nullptr;
  int32_t Distance = 0;
  void* SavedUserPointer = nullptr;
  M2dSinglePointOffset* Next = nullptr;
  MMemorySource<int32_t>* Source = nullptr;

  // n points (1 .. kMaxPointsPerVertex), all at (x, y).
  void Reserve(int n, int32_t x, int32_t y);
  void Compute(BorderPoint& p, const BorderContour& contour, JoinGeometry& join);
};

class M2dOffsetter;

// The per-contour machine of M2dOffsetter.
class MContourOffset {
 public:
  MContourOffset();
  ~MContourOffset();
  MContourOffset(const MContourOffset&) = delete;
  MContourOffset& operator=(const MContourOffset&) = delete;

  void RemoveDegeneratePoints(int32_t d, bool removeSpikes);
  void PreSimplify(int32_t t);
  void CreatePointOffsets();
  void ComputeAll();
  void MarkInvertedEdges();
  void SplitInvertedConcaveCorners();
  void WriteBack();

  static M2dSinglePointOffset* RecordOf(const BorderPoint* p) { return static_cast<M2dSinglePointOffset*>(p->User); }

  BorderContour* Contour = nullptr;
  int32_t Distance = 0;
  uint8_t PerPointDistance = 0;
  M2dSinglePointOffset* Records = nullptr;
  JoinGeometry Join;
  int32_t CopyUserPointers = 1;
  uint8_t PartialByAttribute = 0;
  MCyclicMemoryPool<M2dSinglePointOffset> RecordPool{64};
  MMemorySource<int32_t> Coordinates{1024};

 private:
  void FreeRecords();
  bool IsEnd(const BorderPoint* p) const;
};

// Offsets every contour of a border and unites the results. One thread at a
// time. The caller's input is copied by SetInput; Output is replaced by each
// Offset (left alone when an external graph receives a closed-only union).
class M2dOffsetter {
 public:
  M2dOffsetter();
  virtual ~M2dOffsetter();
  M2dOffsetter(const M2dOffsetter&) = delete;
  M2dOffsetter& operator=(const M2dOffsetter&) = delete;

  void SetInput(const Border& border);
  // False, with the output (or the external graph) untouched, when the input
  // or a moved point lies beyond the coordinate limit.
  bool Offset(int32_t distance);
  virtual void Reset();
  // After a contour's offset points are computed, before they are written back.
  virtual void OnContourOffset(BorderContour& /*contour*/) {}

  void OffsetContour(BorderContour& contour);
  void RemoveVanishingContours();
  void UniteResults();

  int32_t Distance = 0;
  int32_t ArcTolerance = 1000;  // internal units
  uint8_t PerPointDistance = 0;  // distance from the low 32 bits of each point's user value
  uint8_t WithZInfo = 0;         // z from the low 32 bits of each point's user value
  uint8_t RoundJoins = 0;
  uint8_t BandResult = 0;
  uint8_t OffsetCopies = 0;     // derived by Offset
  uint8_t HasOpenContours = 0;  // derived by Offset
  uint8_t NoPreSimplify = 0;
  double PreSimplifyFactor = 0.05;
  Border Input;
  Border Work;
  Border DefaultOutput;
  Border* Output = &DefaultOutput;
  M2dBoolean* ExternalGraph = nullptr;  // owned by the caller
  double MiterLimit = 2.0;              // Offset uses max(MiterLimit, 1.1)
  uint8_t RemoveSpikes = 0;
  uint8_t NoUserPointerCopy = 0;
  uint8_t PartialByAttribute = 0;
  uint8_t WriteBack = 1;
  // Set by a caller whose result an abort discards (the baseplate's
  // layers): a union on Boolean2D stops at the abort flag
  // (platform/Abort.h) within a fraction of a second, and the output then
  // holds nothing. The graph boolean's union does not look at the flag.
  uint8_t WatchAbort = 0;
  double JoinParameter = 3.0;
  MContourOffset ContourOffset;

 private:
  void UniteOnBoolean2D();
  void UniteOnGraph();
  void UniteOpenOnGraph(M2dBoolean& graph);
};

// One-call form; in and out may be the same border. False, with out
// untouched, when the offsetter refuses (see M2dOffsetter::Offset).
bool OffsetBorder(const Border& in, Border& out, int32_t distance, const OffsetOptions* options = nullptr);

}  // namespace Vorpex
