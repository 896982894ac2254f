// MDiamondGrid::SetUpLattice: from the parameters to a lattice laid out over
// the platform.
//
// Arithmetic: integer quotients truncate toward zero; trunc() of a double
// goes through TruncateToInt32 (a value outside int32 gives INT32_MIN), with
// the expression inside evaluated in double. Sums and products that may
// pass 32 bits are taken in 64 bits, which gives the 32-bit results wherever
// those do not overflow.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/UnitScale.h"
#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "platform/Abort.h"

namespace Vorpex {

namespace {

constexpr double kMinDiamondAngle = 0.2617993877991494;  // 15 degrees
constexpr double kMaxDiamondAngle = 1.3089969389957472;  // 75 degrees

bool IsSet(int64_t value) { return value != MDiamondGrid::Unset; }

// v rounded up to whole layers: s x ((v + s - 1) / s).
int64_t RoundUpToLayers(int64_t v, int64_t s) { return s * ((v + s - 1) / s); }

// Toward zero into u64, saturating: NaN and values at or below 0 give 0,
// values at or above 2^64 (infinity among them) give all bits set.
uint64_t TruncateToUint64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

struct Box {
  int64_t MinX = INT32_MAX;
  int64_t MaxX = INT32_MIN;
  int64_t MinY = INT32_MAX;
  int64_t MaxY = INT32_MIN;

  void Add(int64_t x, int64_t y) {
    MinX = std::min(MinX, x);
    MaxX = std::max(MaxX, x);
    MinY = std::min(MinY, y);
    MaxY = std::max(MaxY, y);
  }
};

// Step 2: every required value present and in range, in this order.
bool ParametersComplete(const MDiamondGrid& g, const MMultipleSharedDataWrapper& parts) {
  if (parts.LayerStep() == 0) return false;
  if (!IsSet(g.BeamDiameter) || !IsSet(g.EnvelopeMinZ) || !IsSet(g.EnvelopeMaxZ)) return false;
  if (g.RectangularPlatform) {
    if (!IsSet(g.PlatformMinX) || !IsSet(g.PlatformMinY) || !IsSet(g.PlatformMaxX) || !IsSet(g.PlatformMaxY)) {
      return false;
    }
  } else if (!IsSet(g.PlatformRadius) || !IsSet(g.PlatformCenterX) || !IsSet(g.PlatformCenterY)) {
    return false;
  }
  for (int32_t v : {g.TopPenetration, g.HalfBorderContactWidth, g.HalfInteriorContactWidth, g.TopContactMargin,
                    g.HalfTopWidth, g.CloseToPartWidth, g.BottomPenetration, g.HalfBottomContactWidth,
                    g.BottomContactMargin, g.HalfBottomWidth, g.HalfDiamondWidth}) {
    if (!IsSet(v)) return false;
  }
  if (g.DiamondAngle < kMinDiamondAngle || g.DiamondAngle > kMaxDiamondAngle) return false;
  if (!IsSet(g.EdgeWidth)) return false;
  // A layer step of 0 would divide by zero below; the job always sets the
  // parts' positive step here.
  if (g.LayerStep <= 0) return false;
  // The half rise of a strut must span more than one layer: a coarser layer
  // step is a parameter error, not a clamp. (A NaN angle fails here.)
  if (!(g.LayerStep < 0.5 * std::tan(g.DiamondAngle) * g.HalfDiamondWidth)) return false;
  if (g.ColumnHeightToWidthRatio < 5) return false;
  if (g.InnerHullReduction >= 8 || g.HullReduction >= 8) return false;
  if (!IsSet(g.MarginToPart)) return false;
  if (g.MaxOffsetAroundPart > uint64_t{MDiamondGrid::Unset}) return false;
  if (!IsSet(g.MaxFoundationHeight)) return false;
  return g.AllowableStress != 0.0;
}

// Step 3: the parts' box strictly inside the platform (a circle's bounding
// square), their layers within the envelope's z range.
bool InsideEnvelope(const MDiamondGrid& g, const MMultipleSharedDataWrapper& parts) {
  const int64_t minX = parts.MinX(), maxX = parts.MaxX(), minY = parts.MinY(), maxY = parts.MaxY();
  bool inside;
  if (g.RectangularPlatform) {
    inside = g.PlatformMinX < minX && maxX < g.PlatformMaxX && g.PlatformMinY < minY && maxY < g.PlatformMaxY;
  } else {
    const int64_t r = g.PlatformRadius;
    inside = g.PlatformCenterX - r < minX && maxX < g.PlatformCenterX + r && g.PlatformCenterY - r < minY &&
             maxY < g.PlatformCenterY + r;
  }
  const int64_t firstZ = parts.FirstZ();
  const int64_t lastZ = firstZ + int64_t{parts.LayerStep()} * (static_cast<int64_t>(parts.LayerCount()) - 1);
  return inside && g.EnvelopeMinZ <= firstZ && lastZ <= g.EnvelopeMaxZ;
}

// Step 6: pitch and strut geometry from the diamond angle and width.
void DeriveStrutGeometry(MDiamondGrid& g) {
  const int64_t w = g.HalfDiamondWidth;
  const int64_t s = g.LayerStep;
  const double dw = static_cast<double>(w);
  g.LayersPerPitch = static_cast<uint64_t>((TruncateToInt32(std::tan(g.DiamondAngle) * dw) + s - 1) / s);
  const int64_t p = static_cast<int64_t>(g.LayersPerPitch) * s;
  g.VerticalPitch = static_cast<int32_t>(p);
  const double dp = static_cast<double>(p);
  const double e = std::sin(std::atan(dp / dw));  // the strut's elevation
  g.StrutHalfSpan = TruncateToInt32(g.HalfEdgeWidth / e);
  if (2 * int64_t{g.StrutHalfSpan} > w) {
    g.StrutHalfSpan = static_cast<int32_t>(w / 2);
    g.HalfEdgeWidth = TruncateToInt32(g.StrutHalfSpan * e);
    g.EdgeWidth = 2 * g.HalfEdgeWidth;
  }
  g.NodeHalfHeight = TruncateToInt32((double(g.StrutHalfSpan) + double(g.HalfEdgeWidth)) * dp / dw);
  if (2 * int64_t{g.NodeHalfHeight} > p) {
    g.NodeHalfHeight = static_cast<int32_t>(p / 2);
    const double f = g.NodeHalfHeight * dw / dp;
    const double span = g.StrutHalfSpan;
    g.StrutHalfSpan = TruncateToInt32(span / (span + double(g.HalfEdgeWidth)) * f);
    g.HalfEdgeWidth = TruncateToInt32(f) - g.StrutHalfSpan;
    g.EdgeWidth = 2 * g.HalfEdgeWidth;
  }
  g.HalfEdgeThickness = std::min(g.HalfEdgeThickness, g.HalfEdgeWidth);
  g.StrutRise = TruncateToInt32(double(g.StrutHalfSpan) * dp / dw);
}

// Step 9: z of level 0. 0 when it fits, else the result code.
int32_t PlaceLatticeBottom(MDiamondGrid& g) {
  const int64_t s = g.LayerStep;
  const int64_t minZ = g.EnvelopeMinZ;
  if (!g.GridFoundation) {
    g.LatticeBottomZ = static_cast<int32_t>(RoundUpToLayers(minZ, s));
    return LatticeResultOk;
  }
  int64_t z = s * ((g.MaxFoundationHeight + s + minZ - 1) / s);
  if (z - minZ < 2 * int64_t{g.EdgeWidth}) return LatticeResultBadParameters;
  z = std::min(z, int64_t{g.FirstLayerZ} - g.TopContactMargin);
  if (z - minZ < 2 * int64_t{g.EdgeWidth}) return LatticeResultNoSpaceBelowPart;
  g.LatticeBottomZ = static_cast<int32_t>(z);
  return LatticeResultOk;
}

// Step 10 for a rotated lattice: the box of every point of every layer's
// merged border, mapped into the lattice frame. Reads through a wrapper
// copy of its own. False when an abort was requested meanwhile.
bool RotatedPartsBox(const MDiamondGrid& g, const MMultipleSharedDataWrapper& parts, Box& box) {
  MMultipleSharedDataWrapper reader(parts);
  Border border;
  for (uint64_t layer = 0; layer < reader.LayerCount(); ++layer) {
    if (AbortRequested().load() != 0) return false;
    reader.GetMergedBorder(border, layer);
    for (const BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
      const BorderPoint* p = c->FirstPoint;
      for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) {
        int32_t x = 0, y = 0;
        g.Rotation.ToLattice(p->X, p->Y, x, y);
        box.Add(x, y);
      }
    }
  }
  return true;
}

// Step 12: the usable platform in the lattice frame, shrunk by HalfEdgeWidth.
Box UsablePlatform(const MDiamondGrid& g) {
  const int64_t h = g.HalfEdgeWidth;
  Box box;
  if (!g.RectangularPlatform) {
    int32_t cx = g.PlatformCenterX, cy = g.PlatformCenterY;
    if (g.Rotated) g.Rotation.ToLattice(g.PlatformCenterX, g.PlatformCenterY, cx, cy);
    const int64_t r = int64_t{g.PlatformRadius} - h;
    box.Add(cx - r, cy - r);
    box.Add(cx + r, cy + r);
    return box;
  }
  const int64_t x0 = g.PlatformMinX + h, x1 = g.PlatformMaxX - h;
  const int64_t y0 = g.PlatformMinY + h, y1 = g.PlatformMaxY - h;
  if (!g.Rotated) {
    box.Add(x0, y0);
    box.Add(x1, y1);
    return box;
  }
  const int64_t corners[4][2] = {{x0, y0}, {x1, y1}, {x0, y1}, {x1, y0}};
  for (const auto& corner : corners) {
    int32_t x = 0, y = 0;
    g.Rotation.ToLattice(static_cast<int32_t>(corner[0]), static_cast<int32_t>(corner[1]), x, y);
    box.Add(x, y);
  }
  return box;
}

struct AxisLayout {
  int64_t Origin = 0;
  int64_t Count = 0;
};

// Step 14 for one axis: the nodes over the box [lo, hi] with k offset nodes
// on each side, within the usable platform [pLo, pHi]; pitch w.
AxisLayout SizeAxis(int64_t lo, int64_t hi, int64_t pLo, int64_t pHi, int64_t w, int64_t k) {
  const int64_t d = w * k;
  const int64_t a = (hi - lo + w - 1) / w + 1;       // nodes that cover the box
  const int64_t b = hi - ((a - 1) * w + hi - lo) / 2;  // node 0 when they are centred on the box
  const int64_t e = b + (a - 1) * w;                   // the last of them
  const int64_t f = b - d;
  AxisLayout out;
  if (f >= pLo && e + d <= pHi) {  // the box with its full offset fits
    out.Count = a + 2 * k;
    out.Origin = f;
  } else if (f >= pLo) {  // the offset leaves the platform at the high end
    out.Origin = (pHi - hi) / w > (pHi - e) / w ? pHi - w * ((pHi - lo + w - 1) / w) - d : f;
    out.Count = (pHi - out.Origin) / w + 1;
  } else if (e + d <= pHi) {  // it leaves at the low end
    out.Origin = (lo - pLo) / w > (b - pLo) / w ? pLo : b - w * ((b - pLo) / w);
    out.Count = (hi - out.Origin + w - 1) / w + 1 + k;
  } else {  // it leaves at both ends: nodes centred on the platform
    const int64_t n = (pHi - pLo) / w + 1;
    out.Count = n;
    out.Origin = pHi - ((n - 1) * w + pHi - pLo) / 2;
    if (b < pLo) {
      ++out.Count;
      out.Origin -= w;
    }
    if (e > pHi) ++out.Count;
  }
  return out;
}

// Steps 17 to 19: the column limits and the lattice globals.
void PublishGlobals(MDiamondGrid& g) {
  MLatticeGlobals& globals = LatticeGlobals();
  globals.ColumnRatio = g.ColumnHeightToWidthRatio;
  const int64_t contactSum = int64_t{g.HalfBorderContactWidth} + g.HalfInteriorContactWidth;
  // A sum of 0 (possible at the parameters' minimum) makes q infinite; the
  // limits then saturate.
  const double q = 2.0 * g.HalfEdgeWidth / static_cast<double>(contactSum);
  const uint64_t hull = uint64_t{1} << g.HullReduction;
  const uint64_t inner = uint64_t{1} << g.InnerHullReduction;
  for (uint64_t i = 0; i < 5; ++i) {
    uint64_t n = i < hull ? 4 : 4 * (i - hull + 2);
    if (i + 1 >= inner) {
      const uint64_t d = 2 * i + 3 - 2 * inner;
      n += 1 + d * d / 2;
    }
    globals.ColumnStepLimits[i] = TruncateToUint64(static_cast<double>(n) * q);
  }

  const int64_t p = g.VerticalPitch;
  const int64_t levelsBelowTop = g.EnvelopeMaxZ / p - 2;
  const uint64_t bound = static_cast<uint64_t>(levelsBelowTop) / g.ColumnHeightToWidthRatio * 2 + 2;
  g.ColumnWidthLimit = g.MaxOffsetAroundPart < bound ? std::max<uint64_t>(g.MaxOffsetAroundPart / 2, 2) : UINT64_MAX;

  const int64_t s = g.LayerStep;
  globals.BeamDiameter = g.BeamDiameter;
  globals.Penetration = g.TopPenetration;
  globals.HalfWidth = g.HalfDiamondWidth;
  globals.VerticalPitch = g.VerticalPitch;
  globals.JoinStepBack = 1;
  globals.LevelCount = 1;
  globals.LayerStep = g.LayerStep;
  const double rise = std::tan(g.MinimumSelfSupportAngle) * g.HalfBorderContactWidth / static_cast<double>(s);
  globals.BorderSelfSupportRise = static_cast<int32_t>(s * TruncateToInt32(std::ceil(rise)));
}

}  // namespace

bool MDiamondGrid::SetUpLattice(const MMultipleSharedDataWrapper& parts) {
  if (State != LatticeStateConstructed) return State > LatticeStateConstructed;
  Result = LatticeResultOk;
  if (!ParametersComplete(*this, parts)) {
    Result = LatticeResultBadParameters;
    return false;
  }
  if (!InsideEnvelope(*this, parts)) {
    Result = LatticeResultOutsideEnvelope;
    return false;
  }
  if (Rotated) {
    RotationShiftX = static_cast<int32_t>(-((int64_t{parts.MinX()} + parts.MaxX()) / 2));
    RotationShiftY = static_cast<int32_t>(-((int64_t{parts.MinY()} + parts.MaxY()) / 2));
    Rotation = MGridRotation::FromAngleAndShift(RotationAngle, RotationShiftX, RotationShiftY);
  }
  if (parts.LayerCount() < 2) {
    Result = LatticeResultEmptyInput;
    return false;
  }

  DeriveStrutGeometry(*this);
  const int64_t s = LayerStep;
  TopContactMargin = static_cast<int32_t>(RoundUpToLayers(TopContactMargin, s));
  BottomContactMargin = static_cast<int32_t>(RoundUpToLayers(BottomContactMargin, s));
  TopPenetration = static_cast<int32_t>(RoundUpToLayers(TopPenetration, s));
  BottomPenetration = static_cast<int32_t>(RoundUpToLayers(BottomPenetration, s));
  FirstLayerZ = parts.FirstZ();
  if (const int32_t code = PlaceLatticeBottom(*this); code != LatticeResultOk) {
    Result = code;
    return false;
  }

  Box partsBox;
  if (!Rotated) {
    partsBox.Add(parts.MinX(), parts.MinY());
    partsBox.Add(parts.MaxX(), parts.MaxY());
  } else if (!RotatedPartsBox(*this, parts, partsBox)) {
    Result = LatticeResultAborted;
    return false;
  }

  const int64_t p = VerticalPitch;
  const int64_t aboveBottom = int64_t{FirstLayerZ} - LatticeBottomZ;
  const int64_t toLastLayer = (static_cast<int64_t>(parts.LayerCount()) - 1) * s + aboveBottom;
  LevelCount = std::max(static_cast<uint64_t>(toLastLayer / p), static_cast<uint64_t>((aboveBottom + p - 1) / p));

  const Box platform = UsablePlatform(*this);
  const uint64_t ratio = ColumnHeightToWidthRatio;
  MaxOffsetAroundPart = std::min(MaxOffsetAroundPart, (LevelCount + ratio - 1) / ratio + 3);

  const int64_t w = HalfDiamondWidth;
  const int64_t k = static_cast<int64_t>(MaxOffsetAroundPart);
  const AxisLayout rows = SizeAxis(partsBox.MinY, partsBox.MaxY, platform.MinY, platform.MaxY, w, k);
  const AxisLayout columns = SizeAxis(partsBox.MinX, partsBox.MaxX, platform.MinX, platform.MaxX, w, k);
  RowCount = static_cast<uint64_t>(rows.Count);
  RowOriginY = static_cast<int32_t>(rows.Origin);
  CellsPerRow = static_cast<uint64_t>(columns.Count);
  ColumnOriginX = static_cast<int32_t>(columns.Origin);
  CellsPerLevel = RowCount * CellsPerRow;

  GridUpwardsToPartFaults.clear();
  GussetUpwardsToPartFaults.clear();
  GussetDownwardsToPartFaults.clear();

  if (MinimizePerforations) FoundationNotchHeight = 0;
  const int64_t room = int64_t{LatticeBottomZ} - EnvelopeMinZ;
  if (room < int64_t{FoundationNotchHeight} + 2 * int64_t{EdgeWidth}) {
    FoundationNotchHeight = static_cast<int32_t>(room - 2 * int64_t{EdgeWidth});
  }

  PublishGlobals(*this);
  State = LatticeStateSetUp;
  return true;
}

}  // namespace Vorpex
