// The operations of the upward connections: set-up and join level, the leg
// steps with their border tests and depth rules, the updates without border
// test, the wall test and the completion.

#include "lattice/Connections.h"

#include <algorithm>
#include <cmath>

#include "geometry/UnitScale.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/SupportPointFields.h"
#include "lattice/detail/SegmentGeometry.h"

namespace Vorpex {

namespace {

using Leg = MConnectionLeg;
using Connection = MUpwardsConnection;
using detail::ExtentOverlaps;
using detail::MeetsRows;
using detail::PairsOverlap;
using detail::SquaredDistance;
using detail::XAt;

// Shapes upward connections while the layers are gone through from the top down. Initialise fixes
// the contact point and the join level, AdvanceToLayer then moves the stem and legs one layer
// deeper, and Complete brings them to their final depths. Down to the join, LegStep tests a square
// around the leg against the border lines and takes it through contact, margin and widening to
// full width; past the join, UpdateLeg does this by depth alone. Depths count downwards from the
// contact, and the connection's Depth holds the last one handled, so it must be written after the
// legs have run.
constexpr uint8_t kTestBits = Leg::LegTouching | Leg::LegEnclosed | Leg::LegInside;

bool Has(uint8_t flags, uint8_t bit) { return (flags & bit) != 0; }

// Width at g past the start of the widening: from the contact half width to
// the strut half width over the transition height, truncated toward zero.
// A transition height of 0 leaves nothing to widen over: the strut width.
int32_t WidthAt(const Connection& k, int64_t g) {
  if (k.TransitionHeight <= 0) return k.StrutHalfWidth;
  const double grow = static_cast<double>(k.StrutHalfWidth) - k.ContactHalfWidth;
  // A contact half width of 100, a strut half width of 300 and a transition of 400 give 150 at g =
  // 100.
  return TruncateToInt32(k.ContactHalfWidth + grow * (static_cast<double>(g) / k.TransitionHeight));
}

// Where the widening is counted from: TransitionStart when set, else
// MarginEnd (which the callers have checked).
int32_t WideningStart(const Leg& leg) { return IsSet(leg.TransitionStart) ? leg.TransitionStart : leg.MarginEnd; }

// Which of these depths are set tells how far the leg has come, so clearing them sends it back to
// the start.
void Unset(Leg& leg) {
  leg.ContactStart = kUnsetDepth;
  leg.MarginEnd = kUnsetDepth;
  leg.TransitionStart = kUnsetDepth;
  leg.TransitionEnd = kUnsetDepth;
}

void InitialiseLeg(const Connection& k, Leg& leg, int32_t tipTop) {
  leg.HalfWidth = k.ContactHalfWidth;
  Unset(leg);
  leg.TipTop = tipTop;
  leg.TipScore = 0;
  // Bits 1 to 4 are set, bits 0 and 5 are cleared, and bits 6 and 7 keep their earlier value.
  leg.LegFlags = static_cast<uint8_t>((leg.LegFlags & 0xDE) | 0x1E);
  leg.LegMarks &= static_cast<uint8_t>(~0x07);
}

struct Centre {
  int64_t X = 0;
  int64_t Y = 0;
};

// ---- One leg step with border test ----

class LegStep {
 public:
  // Made for a single step and keeps references only. The connection's Depth must still be that of
  // the previous step, because CatchUp measures the gap from it.
  LegStep(Connection& k, Leg& leg, SweepLineIterator first, SweepLineIterator end, PooledDoubleSet& crossings)
      : k_(k), leg_(leg), first_(first), end_(end), crossings_(crossings), g_(LatticeGlobals()) {}

  // Rule of one step at depth f, for a leg of total depth e that ends at
  // (endX, endY) from the contact.
  void Run(int32_t endX, int32_t endY, int32_t e, int32_t f) {
    if (Has(leg_.LegFlags, Leg::LegClosed)) return;
    f_ = f;
    e_ = e;
    // Above the contact the bare leg is tested; from the contact down, the beam diameter is added
    // as clearance on each side.
    radius_ = f < 0 ? 0 : g_.BeamDiameter;
    // Remember comes first because CatchUp may discard the results it saves; the other way round,
    // results from a distant layer would be taken for those of the layer just above.
    Remember();
    CatchUp();
    // Taken after CatchUp, which may set TransitionEnd and so start the leg on its slant.
    const Centre centre = CentreOf(endX, endY);
    // The second run tests the same layer again with the width that DepthRules has just changed.
    // There the first run's results count as the previous ones.
    for (int run = 0; run < 2; ++run) {
      if (run == 1) Remember();
      crossings_.clear();
      const uint8_t free = TestBorder(centre);
      if (f < 0) {
        TipRules(free);
        break;
      }
      if (!DepthRules() || run == 1) break;
    }
    // With a direct join the leg has nothing left to do once it has its full width.
    if (Has(k_.Flags, Connection::DirectJoin) && IsSet(leg_.TransitionEnd)) leg_.LegFlags |= Leg::LegClosed;
  }

 private:
  int32_t Step() const { return g_.LayerStep; }
  // At the join depth and below, a leg no longer asks for further layers.
  void MarkActive() {
    if (f_ < e_) k_.Flags |= Connection::Active;
  }
  void Close() { leg_.LegFlags |= Leg::LegClosed; }

  void Remember() {
    wasTouching_ = Has(leg_.LegFlags, Leg::LegTouching);
    wasInside_ = Has(leg_.LegFlags, Leg::LegInside);
    leg_.LegFlags &= static_cast<uint8_t>(~kTestBits);
  }

  // Layers skipped before the leg reached its full width: the tip or the
  // width profile is brought to this depth.
  void CatchUp() {
    // With a step of 50 and a previous depth of 100, depth 150 is the next layer and needs
    // nothing, while 250 leaves a gap to fill.
    if (!(int64_t{k_.Depth} + Step() < f_) || IsSet(leg_.TransitionEnd)) return;
    wasTouching_ = false;
    wasInside_ = false;
    if (k_.Depth < 0) {
      leg_.LegFlags |= Leg::LegTipOpen;
      // The tip top goes one step below this depth but not to the contact or past it: with a step
      // of 50, f = -200 gives -150, and f = -50 stays at -50.
      leg_.TipTop = f_ + Step() < 0 ? f_ + Step() : f_;
      return;
    }
    if (!IsSet(leg_.ContactStart)) leg_.ContactStart = k_.Depth;
    // Progress is counted up to the layer above this one, since this layer is not yet tested. With
    // a step of 50, a contact start of 100 and a margin of 200, depth 350 is the first to qualify,
    // and the margin ends at 300.
    if (!IsSet(leg_.MarginEnd) && int64_t{f_} - leg_.ContactStart - Step() >= k_.MarginDepth) {
      leg_.MarginEnd = leg_.ContactStart + k_.MarginDepth;
    }
    if (!IsSet(leg_.MarginEnd)) return;
    const int32_t s = WideningStart(leg_);
    // Again measured to the layer above: a widening that starts at 300 has g = 50 at depth 400
    // with a step of 50.
    const int64_t g = int64_t{f_} - s - Step();
    if (g < k_.TransitionHeight) {
      leg_.HalfWidth = WidthAt(k_, g);
    } else {
      leg_.TransitionEnd = s + k_.TransitionHeight;
      leg_.HalfWidth = k_.StrutHalfWidth;
    }
  }

  // The leg runs down with the stem until it has its full width, then
  // straight to its node.
  Centre CentreOf(int32_t endX, int32_t endY) const {
    const MConnectionPoint& p = k_.Points[0];
    Centre c{p.X, p.Y};
    const int32_t t = leg_.TransitionEnd;
    if (!IsSet(t)) return c;
    const int64_t span = int64_t{e_} - t;
    if (span <= 0) {  // the leg reached its width at the join depth: it stands on its node
      c.X += endX;
      c.Y += endY;
      return c;
    }
    // The shift grows in proportion to the depth gone since full width. With endX 1000, full width
    // at 400 and the join at 900, depth 650 gives 1000 * 250 / 500 = 500.
    const int64_t gone = int64_t{f_} - t;
    c.X += static_cast<int64_t>(endX) * gone / span;
    c.Y += static_cast<int64_t>(endY) * gone / span;
    return c;
  }

  // The square tests and the inside test; returns the free-square mask.
  uint8_t TestBorder(const Centre& centre) {
    const int64_t p = int64_t{radius_} + leg_.HalfWidth;
    // One square is enough when a tip has the top score and is still more than a step above the
    // contact, or when the margin is done and the widening has not been put off; otherwise eight
    // nested squares are measured.
    const bool single = (f_ < -Step() && leg_.TipScore == 255) ||
                        (IsSet(leg_.MarginEnd) && !IsSet(leg_.TransitionStart));
    int smallestHit = 9;  // squares 1..8; 9 = none hit
    bool inside = false;
    if (single) {
      const int64_t lo = centre.Y - p;
      const int64_t hi = centre.Y + p;
      // Stops at the first touch, which leaves the crossings incomplete; that is why a touch
      // returns below without the inside test.
      for (auto it = first_; it != end_ && !Has(leg_.LegFlags, Leg::LegTouching); ++it) {
        const MLineSweepLine& s = *it;
        if (!MeetsRows(s, lo, hi)) continue;
        if (ExtentOverlaps(s, lo, hi, centre.X - p, centre.X + p)) {
          leg_.LegFlags |= Leg::LegTouching;
        } else if (s.Y0 < lo) {
          // No line touches the square here, so the row at its lower edge gives the same inside
          // answer as the row through its centre.
          crossings_.insert(static_cast<double>(XAt(s, lo)));
        }
      }
      if (Has(leg_.LegFlags, Leg::LegTouching)) return 0;
      inside = PairsOverlap(crossings_, centre.X, centre.X);
    } else {
      int64_t half[9] = {};
      // For p = 800 the half sizes are 100, 200 and so on up to 800.
      for (int k = 1; k <= 8; ++k) half[k] = p * k / 8;
      for (auto it = first_; it != end_; ++it) {
        const MLineSweepLine& s = *it;
        if (!MeetsRows(s, centre.Y - p, centre.Y + p)) continue;
        // Squares at or above the smallest one hit so far cannot lower the result, so they are not
        // tried again.
        for (int k = 1; k < smallestHit; ++k) {
          const int64_t lo = centre.Y - half[k];
          const int64_t hi = centre.Y + half[k];
          if (MeetsRows(s, lo, hi) && ExtentOverlaps(s, lo, hi, centre.X - half[k], centre.X + half[k])) {
            smallestHit = k;
            leg_.LegFlags |= Leg::LegTouching;
            break;
          }
        }
        // The lower end counts and the upper one does not, so two lines meeting on the centre row
        // give one crossing, not two.
        if (s.Y0 <= centre.Y && centre.Y < s.Y1 && s.Y0 != s.Y1) {
          crossings_.insert(static_cast<double>(XAt(s, centre.Y)));
        }
      }
      inside = PairsOverlap(crossings_, centre.X, centre.X);
    }
    // Read before the next line sets the touching bit for a leg inside the part; otherwise an
    // enclosed leg could not be told from one that meets an edge.
    const bool touched = Has(leg_.LegFlags, Leg::LegTouching);
    if (inside) leg_.LegFlags |= Leg::LegInside | Leg::LegTouching;
    if (inside && !touched) leg_.LegFlags |= Leg::LegEnclosed;
    if (single || !inside) return 0;
    // One bit for each free square: a smallest hit of 4 gives 7, no hit gives 255, and a hit on
    // the smallest square gives 0.
    return static_cast<uint8_t>((1u << (smallestHit - 1)) - 1);
  }

  // Above the contact: the tip top follows the leg while it is free and
  // settles where the tip is best held by the part.
  void TipRules(uint8_t free) {
    k_.Flags |= Connection::Active;
    // One step further down than f_. A value of 0 is not stored, as that would leave the tip
    // without height.
    const int32_t above = f_ + Step();
    if (!Has(leg_.LegFlags, Leg::LegTouching)) {
      if (above != 0) leg_.TipTop = above;
      leg_.LegFlags |= Leg::LegTipOpen;
      return;
    }
    // The tip has settled, and further touching layers leave it alone until the leg has been free
    // again.
    if (wasTouching_ && !Has(leg_.LegFlags, Leg::LegTipOpen)) return;
    // No line meets the square and the leg is inside, which is the best hold possible, so the tip
    // gets the top score and settles.
    if (Has(leg_.LegFlags, Leg::LegEnclosed)) {
      leg_.TipScore = 255;
      if (Has(leg_.LegFlags, Leg::LegTipOpen) && above != 0) leg_.TipTop = above;
      leg_.LegFlags &= static_cast<uint8_t>(~Leg::LegTipOpen);
    } else if (leg_.TipScore < free) {
      leg_.TipScore = free;
      if (above != 0) leg_.TipTop = above;
      leg_.LegFlags |= Leg::LegTipOpen;
    }
  }

  // Below the contact: contact, margin and widening. True when the step is
  // to run again with the new width.
  bool DepthRules() {
    const int32_t ls = Step();
    const bool inside = Has(leg_.LegFlags, Leg::LegInside);
    if (!Has(leg_.LegFlags, Leg::LegTouching)) {
      FreeLeg();
      return false;
    }
    // The leg has not yet come free below the contact. It is given up when it goes from merely
    // touching to inside more than one step down; otherwise it may go on.
    if (!IsSet(leg_.ContactStart)) {
      if (!inside || f_ <= ls || !wasTouching_ || wasInside_) {
        MarkActive();
      } else {
        Close();
      }
      return false;
    }
    if (!IsSet(leg_.MarginEnd)) {
      // Within the margin one light touch is forgiven. Being inside, or touching twice in a row,
      // ends the leg.
      if (inside || wasTouching_) {
        Close();
      } else {
        leg_.ContactStart += ls;  // the part pushes the contact one layer down
        MarkActive();
      }
      return false;
    }
    // A touch after the margin puts off the widening: the first time to one step below the margin
    // end, then by a further step each time, unless the leg is inside.
    if (!IsSet(leg_.TransitionStart)) {
      leg_.TransitionStart = leg_.MarginEnd + ls;
    } else if (!inside) {
      leg_.TransitionStart += ls;
    } else {
      Close();
      return false;
    }
    const int32_t th = k_.TransitionHeight;
    // A start that would already be complete is moved so that the widening ends one step below.
    // With depth 900, a step of 50 and a height of 200, a start of 600 becomes 750.
    if (int64_t{f_} - leg_.TransitionStart > th) leg_.TransitionStart = f_ + ls - th;
    // The delay may not exceed the transition height: with the margin end at 500 and a height of
    // 200, a start past 700 closes the leg.
    if (f_ < leg_.TransitionStart || int64_t{leg_.TransitionStart} - leg_.MarginEnd > th) {
      Close();
      return false;
    }
    MarkActive();
    const int64_t g = int64_t{f_} - leg_.TransitionStart;
    if (g == th) {
      leg_.TransitionEnd = leg_.TransitionStart + th;
      leg_.HalfWidth = k_.StrutHalfWidth;
    } else {
      leg_.HalfWidth = WidthAt(k_, g);
    }
    // Active belongs to the connection, so a mark from the stem or another leg on this layer also
    // brings the second run.
    return Has(k_.Flags, Connection::Active);
  }

  // Advances at most one phase per call. MarkActive comes first because the last check reads the
  // flag.
  void FreeLeg() {
    MarkActive();
    if (!IsSet(leg_.ContactStart)) {
      // The contact started on the layer above, the last one before the leg came free.
      leg_.ContactStart = f_ - Step();
    } else if (!IsSet(leg_.MarginEnd)) {
      if (int64_t{f_} - leg_.ContactStart >= k_.MarginDepth) {
        leg_.MarginEnd = f_;
        // Equal widths leave nothing to widen, so the leg is at full width straight away.
        if (k_.ContactHalfWidth == k_.StrutHalfWidth) leg_.TransitionEnd = f_;
      }
    } else if (!IsSet(leg_.TransitionEnd)) {
      const int32_t s = WideningStart(leg_);
      const int64_t g = int64_t{f_} - s;
      if (g == k_.TransitionHeight) {
        leg_.TransitionEnd = s + k_.TransitionHeight;
        leg_.HalfWidth = k_.StrutHalfWidth;
      } else {
        leg_.HalfWidth = WidthAt(k_, g);
      }
    }
    // The join is reached without full width, so the leg is closed and its margin end is
    // withdrawn.
    if (!Has(k_.Flags, Connection::Active) && !IsSet(leg_.TransitionEnd)) {
      Close();
      leg_.MarginEnd = kUnsetDepth;
      leg_.ContactStart = std::min(leg_.ContactStart, k_.MarginDepth);
    }
  }

  Connection& k_;
  Leg& leg_;
  SweepLineIterator first_;
  SweepLineIterator end_;
  PooledDoubleSet& crossings_;
  const MLatticeGlobals& g_;
  // Depth of the current step, with e_ the leg's whole depth; Run sets both before the helpers
  // that read them.
  int32_t f_ = 0;
  int32_t e_ = 0;
  int32_t radius_ = 0;
  // Results of the previous test, which is the layer above or, in a second run, the first run on
  // this layer.
  bool wasTouching_ = false;
  bool wasInside_ = false;
};

// ---- Update without border test ----

// Brings a leg to depth a from the previous depth b (the connection's
// Depth) past the join; returns Flags2 as it was before.
uint8_t UpdateLeg(Connection& k, Leg& leg, int32_t a, int32_t b) {
  // The flags are saved first because NearWall may be raised below.
  const uint8_t before = k.Flags2;
  const int32_t ls = LatticeGlobals().LayerStep;
  const int32_t th = k.TransitionHeight;
  if (!Has(leg.LegFlags, Leg::LegClosed)) {
    if (k.Depth < 0 && a != 0) k.Depth = 0;
    const bool touching = Has(leg.LegFlags, Leg::LegTouching);
    // No depth is left to cover, so a leg still touching without a contact start has no way to
    // come free.
    if (a == b) {
      if (touching && !IsSet(leg.ContactStart)) leg.LegFlags |= Leg::LegClosed;
    } else {
      if (!IsSet(leg.ContactStart)) leg.ContactStart = k.Depth;
      // Puts off the widening by the touch from the last tested layer, within the same limit as in
      // DepthRules.
      if (IsSet(leg.MarginEnd) && touching) {
        if (!IsSet(leg.TransitionStart)) {
          leg.TransitionStart = leg.MarginEnd + ls;
        } else if (!Has(leg.LegFlags, Leg::LegInside)) {
          leg.TransitionStart += ls;
        }
        if (int64_t{leg.TransitionStart} - leg.MarginEnd > th) leg.LegFlags |= Leg::LegClosed;
      }
      if (!IsSet(leg.MarginEnd) && int64_t{a} - leg.ContactStart - ls >= k.MarginDepth) {
        leg.MarginEnd = leg.ContactStart + k.MarginDepth;
      }
    }
    if (a != b && IsSet(leg.MarginEnd) && !IsSet(leg.TransitionEnd)) {
      const int32_t s = WideningStart(leg);
      const int64_t m = int64_t{a} - s - ls;
      // The widening must be complete one step above a. With a start of 500, a height of 400 and a
      // step of 50, a = 900 gives 350 and closes the leg, while 950 gives 400 and is enough if the
      // margin end allows it.
      const bool narrow = m < th;
      leg.HalfWidth = narrow ? WidthAt(k, m) : k.StrutHalfWidth;
      if (narrow || int64_t{a} < int64_t{leg.MarginEnd} + th) {
        leg.LegFlags |= Leg::LegClosed;
        leg.MarginEnd = kUnsetDepth;
        leg.ContactStart = kUnsetDepth;
      } else {
        leg.TransitionEnd = s + th;
      }
    }
    if (Has(k.Flags, Connection::DirectJoin)) {
      if (IsSet(leg.TransitionEnd)) leg.LegFlags |= Leg::LegClosed;
      if (Has(k.Flags, Connection::ClearBelow)) {
        leg.LegFlags |= Leg::LegClosed;
        if (IsSet(leg.ContactStart)) leg.ContactStart = std::min(leg.ContactStart, k.MarginDepth);
      }
    }
  }
  // Outside the block above, so a leg closed on an earlier layer marks the connection too.
  if (Has(leg.LegFlags, Leg::LegClosed)) k.Flags2 |= Connection::NearWall;
  // A connection with an offset starts at depth 0; this gives its tip one layer of height.
  if (leg.TipTop == 0) leg.TipTop = -ls;
  return before;
}

}  // namespace

// ---- Both kinds ----

void MUpwardsConnection::InitialiseCommon(const MConnectionPoint& point, int32_t originX, int32_t originY,
                                          int32_t bottomZ, int32_t joinAllowance, uint8_t category, bool offset,
                                          MSupportPoint* supportPoint) {
  const MLatticeGlobals& g = LatticeGlobals();
  Flags2 = static_cast<uint8_t>(Flags2 & ~(UnderDownward | NearWall | Offset));
  if (offset) Flags2 |= Offset;
  Category = category;
  Kind = Unclassified;
  Flags |= Active;
  // Drops the path of an earlier use and leaves the contact as the only point.
  Points.assign(1, point);
  Flags &= 0xE2;

  const int32_t hw = g.HalfWidth;
  // The remainder takes the sign of the distance, so a point on the low side of the origin gets a
  // negative offset. With a half width of 1000 and a distance of 2300 the offset is 300.
  CellOffsetX = static_cast<int32_t>((int64_t{point.X} - originX) % hw);
  CellOffsetY = static_cast<int32_t>((int64_t{point.Y} - originY) % hw);

  const int64_t pitch = g.VerticalPitch;
  const int64_t r = int64_t{point.Z} - TransitionHeight - bottomZ - joinAllowance;
  // The join goes to the grid plane below the available height, and one lower unless at least 7/8
  // of a pitch is left over. With a pitch of 800, r = 2500 leaves 100 and gives level 2, while
  // 3150 leaves 750 and gives level 3.
  int64_t t = r / pitch;
  if ((r % pitch) * 8 < pitch * 7) --t;
  JoinZ = static_cast<int32_t>(bottomZ + pitch * t);

  SupportPoint = supportPoint;
  if (Type == ConnectionVertical) {
    uint8_t levels = 1;
    if (supportPoint != nullptr) {
      // A reference, so taking a level away also changes the support point. At least one level is
      // kept.
      uint8_t& count = PartToPartLevelCount(*supportPoint);
      if ((int64_t{point.Z} - bottomZ) % pitch < int64_t{joinAllowance} + TransitionHeight && count > 1) --count;
      levels = count;
    }
    LevelSpan = static_cast<int8_t>(levels);
    // With three levels and a pitch of 800 the join moves down by 1600.
    JoinZ = static_cast<int32_t>(JoinZ - pitch * (LevelSpan - 1));
  }

  // Starts above the contact by the penetration, so the first steps look for the tip top there; an
  // offset connection skips that search.
  Depth = offset ? 0 : -g.Penetration;
  InitialiseLeg(*this, Stem, Depth);
  Flags2 |= Pending;
}

// ---- Regular connections ----

void MUpwardsRegularConnection::Initialise(const MConnectionPoint& point, int32_t originX, int32_t originY,
                                           int32_t bottomZ, int32_t joinAllowance, uint8_t category, bool offset,
                                           MSupportPoint* supportPoint, int32_t offsetX, int32_t offsetY,
                                           uint32_t horizontalHalfHeight) {
  // Type is set before InitialiseCommon, which reads it to decide whether the join is lowered by
  // further levels.
  Type = ConnectionRegular;
  LevelSpan = 1;
  MConnectionPoint contact = point;
  OffsetX = offset ? offsetX : 0;
  OffsetY = offset ? offsetY : 0;
  contact.X -= OffsetX;
  contact.Y -= OffsetY;
  InitialiseCommon(contact, originX, originY, bottomZ, joinAllowance, category, offset, supportPoint);
  HorizontalHalfHeight = horizontalHalfHeight;
  // Runs after InitialiseCommon because the legs take their tip top from Depth. Legs is null until
  // AttachLegs has been called.
  if (Legs != nullptr) {
    for (int32_t i = 0; i < LegLevels * 4; ++i) InitialiseLeg(*this, Legs[i], Depth);
  }
  // Starts low and grows by one step for each free layer. With a contact width of 100, a strut
  // width of 300, a margin of 200 and a step of 50 it starts at -400, and the wall test begins
  // after eleven such layers.
  WallRadius = ContactHalfWidth - StrutHalfWidth - MarginDepth;
  LevelSpanLeft = LevelSpan;
}

// The store owns the legs and the connection keeps a pointer into it, so the store must outlive
// the connection.
void MUpwardsRegularConnection::AttachLegs(ConnectionLegStore& store) {
  store.emplace_front();
  Legs = store.front().data();
}

void MUpwardsRegularConnection::AdvanceToLayer(SweepLineIterator first, SweepLineIterator end,
                                               PooledDoubleSet& crossings, int32_t z) {
  const MLatticeGlobals& g = LatticeGlobals();
  // Cleared once per layer; a single leg that still has depth to cover raises it again for the
  // whole connection.
  Flags &= static_cast<uint8_t>(~Active);
  const int32_t e = Points[0].Z - JoinZ;
  const int32_t f = Points[0].Z - z;
  if (z < JoinZ) {
    for (int32_t level = 0; level < LegLevels; ++level) {
      const int32_t depth = e + level * g.VerticalPitch;
      // A level whose end depth was passed on an earlier layer has had its update and is left
      // alone.
      if (!(Depth < depth)) continue;
      if (level == 0) UpdateLeg(*this, Stem, depth, Depth);
      for (int j = 0; j < 4; ++j) UpdateLeg(*this, Legs[level * 4 + j], depth, Depth);
    }
  } else {
    LegStep(*this, Stem, first, end, crossings).Run(0, 0, e, f);
    if (!Has(Stem.LegFlags, Leg::LegTouching)) WallRadius += g.LayerStep;
    if (IsSet(Stem.TransitionEnd)) {
      const int32_t hw = g.HalfWidth;
      // Offsets from the contact to the four corners of its cell. With a half width of 1000 and
      // cell offsets of 300 and 400 they are (-300, -400), (700, -400), (-300, 600) and (700,
      // 600).
      const int32_t ends[4][2] = {{-CellOffsetX, -CellOffsetY},
                                  {hw - CellOffsetX, -CellOffsetY},
                                  {-CellOffsetX, hw - CellOffsetY},
                                  {hw - CellOffsetX, hw - CellOffsetY}};
      for (int32_t level = 0; level < LegLevels; ++level) {
        for (int j = 0; j < 4; ++j) {
          LegStep(*this, Legs[level * 4 + j], first, end, crossings)
              .Run(ends[j][0], ends[j][1], e + level * g.VerticalPitch, f);
        }
      }
    } else {
      // Until the stem has its full width the legs are copies of it, so they branch off with its
      // state.
      for (int32_t i = 0; i < LegLevels * 4; ++i) Legs[i] = Stem;
    }
  }
  Depth = f;
}

void MUpwardsRegularConnection::SkipLayer() {
  if (IsSet(Stem.MarginEnd)) WallRadius += LatticeGlobals().LayerStep;
}

void MUpwardsRegularConnection::CheckWallDistance(SweepLineIterator first, SweepLineIterator end,
                                                  PooledDoubleSet& crossings) {
  // A radius no wider than the contact, or beyond half the cell's half width, is not tested, and a
  // mark already set stays.
  if (Has(Flags2, NearWall) || WallRadius <= ContactHalfWidth || WallRadius > LatticeGlobals().HalfWidth / 2) return;
  const int64_t r = WallRadius;
  const int64_t x = Points[0].X;
  const int64_t y = Points[0].Y;
  crossings.clear();
  bool near = false;
  // A cheap square test first: if no line overlaps the square and it does not lie inside the part,
  // the distances need not be computed.
  for (auto it = first; it != end && !near; ++it) {
    if (!MeetsRows(*it, y - r, y + r)) continue;
    near = ExtentOverlaps(*it, y - r, y + r, x - r, x + r);
    if (!near && it->Y0 < y - r) crossings.insert(static_cast<double>(XAt(*it, y - r)));
  }
  if (!near && !PairsOverlap(crossings, x - r, x + r)) return;
  const double limit = static_cast<double>(r) * static_cast<double>(r);
  for (auto it = first; it != end; ++it) {
    if (MeetsRows(*it, y - r, y + r) &&
        limit >= SquaredDistance(*it, static_cast<double>(x), static_cast<double>(y))) {
      Flags2 |= NearWall;
      return;
    }
  }
  Flags2 &= static_cast<uint8_t>(~NearWall);
}

// The lowest leg level ends LegLevels - 1 pitches below the join, and at that height the
// connection stops. The flag is only lowered here; raising it is up to the steps.
bool MUpwardsRegularConnection::UpdateActive(int32_t z) {
  if (int64_t{JoinZ} - int64_t{LegLevels - 1} * LatticeGlobals().VerticalPitch >= z) {
    Flags &= static_cast<uint8_t>(~Active);
  }
  return Has(Flags, Active);
}

// Brings the stem and the legs of each level to their end depths without border tests. Legs must
// be attached before, as they are used without a null check.
void MUpwardsRegularConnection::Complete() {
  const int32_t pitch = LatticeGlobals().VerticalPitch;
  const int32_t a = Points[0].Z - JoinZ;
  UpdateLeg(*this, Stem, a, Depth);
  for (int32_t level = 0; level < LegLevels; ++level) {
    for (int j = 0; j < 4; ++j) UpdateLeg(*this, Legs[level * 4 + j], a + level * pitch, Depth);
  }
  Depth = a + LegLevels * pitch;
}

// ---- Vertical connections ----

void MUpwardsVerticalConnection::Initialise(const MConnectionPoint& point, int32_t originX, int32_t originY,
                                            int32_t bottomZ, int32_t joinAllowance, uint8_t category, bool offset,
                                            MSupportPoint* supportPoint, int32_t, int32_t, uint32_t) {
  Type = ConnectionVertical;
  InitialiseCommon(point, originX, originY, bottomZ, joinAllowance, category, offset, supportPoint);
  // The lowest int8 value stands here until Complete computes the levels.
  LevelSpanLeft = -128;
}

// A vertical connection has its stem alone, so there are no legs to store.
void MUpwardsVerticalConnection::AttachLegs(ConnectionLegStore&) {}

void MUpwardsVerticalConnection::AdvanceToLayer(SweepLineIterator first, SweepLineIterator end,
                                                PooledDoubleSet& crossings, int32_t z) {
  Flags &= static_cast<uint8_t>(~Active);
  const int32_t e = Points[0].Z - JoinZ;
  const int32_t f = Points[0].Z - z;
  if (z < JoinZ) {
    // Runs on the first layer below the join; after that Depth is past e.
    if (Depth < e) UpdateLeg(*this, Stem, e, Depth);
  } else {
    LegStep(*this, Stem, first, end, crossings).Run(0, 0, e, f);
  }
  Depth = f;
  if (Has(Stem.LegFlags, Leg::LegClosed)) {
    // Below an obstacle the stem widens again from the contact width.
    Stem.TransitionStart = f;
    // A closed stem does not end the connection: it stays active and starts over at the contact
    // width, until UpdateActive stops it at the join.
    Flags |= Active;
    Stem.LegFlags &= static_cast<uint8_t>(~0x0F);
    Stem.HalfWidth = ContactHalfWidth;
    Stem.TransitionEnd = kUnsetDepth;
  }
}

void MUpwardsVerticalConnection::SkipLayer() {}

void MUpwardsVerticalConnection::CheckWallDistance(SweepLineIterator, SweepLineIterator, PooledDoubleSet&) {}

bool MUpwardsVerticalConnection::UpdateActive(int32_t z) {
  if (JoinZ >= z) Flags &= static_cast<uint8_t>(~Active);
  return Has(Flags, Active);
}

void MUpwardsVerticalConnection::Complete() {
  const int32_t pitch = LatticeGlobals().VerticalPitch;
  const int32_t a = Points[0].Z - JoinZ;
  UpdateLeg(*this, Stem, a, Depth);
  LevelSpanLeft = LevelSpan;
  Depth = a + pitch;
  if (IsSet(Stem.TransitionEnd)) {
    // Takes off the whole pitches between full width and the join. With the contact at 5000, full
    // width at depth 600, the join at 2400 and a pitch of 800, 2000 / 800 gives 2, so a span of 3
    // leaves 1.
    LevelSpanLeft = static_cast<int8_t>(LevelSpan - (int64_t{Points[0].Z} - Stem.TransitionEnd - JoinZ) / pitch);
  }
}

}  // namespace Vorpex
