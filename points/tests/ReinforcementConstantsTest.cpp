// The values the reinforcement checks derive once per part: the contact
// capacities the job computes per contact type, and the fourteen constants.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "points/ReinforcementAnalysis.h"

namespace Vorpex {
namespace {

struct CapacityRow {
  const char* Name;
  int32_t Width, EdgeThickness, Beam;
  double Stress;
  double Moment, Area;  // worked by hand
};

class ContactCapacityTable : public ::testing::TestWithParam<CapacityRow> {};

TEST_P(ContactCapacityTable, MomentIsTheSmallerOfBendingAndShearAndAreaTheContactRing) {
  const CapacityRow& row = GetParam();
  const MContactCapacity c = ComputeContactCapacity(row.Width, row.Stress, row.EdgeThickness, row.Beam);
  EXPECT_NEAR(c.MomentCapacity, row.Moment, row.Moment * 1e-9);
  EXPECT_NEAR(c.Area, row.Area, row.Area * 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ContactCapacityTable,
    ::testing::Values(
        // x = 0.5 mm on a 1 mm edge: m = x; shear (0.35 / sqrt 2) is the smaller.
        CapacityRow{"anchor_on_edge", 5000, 10000, 2000, 8.4, 2474.873734152916, 2.0e7},
        // x = 2.5 mm, no edge thickness: the 0.2 mm beam stands for it; bending 2.8182 is the smaller.
        CapacityRow{"wide_on_beam", 25000, 0, 2000, 8.4, 28182.0, 7.68e7},
        // x = f = 1 mm: bending 2.1, shear 2.8 / sqrt 2.
        CapacityRow{"width_equals_edge", 10000, 10000, 3000, 8.4, 19798.98987322333, 8.0e7}),
    [](const auto& info) { return std::string(info.param.Name); });

struct ConstantsRow {
  const char* Name;
  double Liquid, Solid;
  int32_t Step;
  double Expected[ReinforcementConstants::Count];  // worked by hand
};

MReinforcementAnalysisInput TableInput(const ConstantsRow& row) {
  MReinforcementAnalysisInput input;
  input.DensityLiquidPhase = row.Liquid;
  input.DensitySolidPhase = row.Solid;
  input.AllowableStress = 8.4;
  input.AnchorContactArea = 4.0e7;
  input.BorderContactArea = 1.0e7;
  input.InteriorContactArea = 5.0e6;
  input.AnchorMomentCapacity = 300;
  input.BorderMomentCapacity = 200;
  input.InteriorMomentCapacity = 100;
  input.BorderPointInfluenceRegion = 15000;
  input.RecoaterLoad = 5e-7;
  input.SuctionLoad = 1e-10;
  return input;
}

class ConstantsTable : public ::testing::TestWithParam<ConstantsRow> {};

TEST_P(ConstantsTable, EveryConstantFromTheRecord) {
  const ConstantsRow& row = GetParam();
  const ReinforcementConstants c = MakeReinforcementConstants(TableInput(row), row.Step);
  for (int i = 0; i < ReinforcementConstants::Count; ++i) {
    SCOPED_TRACE("constant " + std::to_string(i));
    EXPECT_NEAR(c[i], row.Expected[i], std::fabs(row.Expected[i]) * 1e-12);
  }
}

// Areas 4e7 / 1e7 / 5e6 unit^2 (anchor, border, interior), stress 8.4 MPa,
// moments 300 / 200 / 100, influence 15000, recoater 5e-7, suction 1e-10.
// Layer weight: (solid - liquid) x 9.81 / 1e6 / 10000^3 x step.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConstantsTable,
    ::testing::Values(
        ConstantsRow{"resin", 1.12, 1.3, 1250,
                     {2.20725e-15, 2.0, 1.0, 0.5, 1.68, 0.42, 0.21, 300, 200, 100, 1e7, 15000, 5e-7, 1e-10}},
        ConstantsRow{"thinner_layers", 1.12, 1.3, 500,
                     {8.829e-16, 2.0, 1.0, 0.5, 1.68, 0.42, 0.21, 300, 200, 100, 1e7, 15000, 5e-7, 1e-10}},
        // The part weighs nothing in the liquid: no layer load at all.
        ConstantsRow{"equal_densities", 1.2, 1.2, 1250,
                     {0.0, 2.0, 1.0, 0.5, 1.68, 0.42, 0.21, 300, 200, 100, 1e7, 15000, 5e-7, 1e-10}},
        // Lighter than the liquid: the load is never negative.
        ConstantsRow{"solid_lighter", 1.12, 1.0, 1250,
                     {0.0, 2.0, 1.0, 0.5, 1.68, 0.42, 0.21, 300, 200, 100, 1e7, 15000, 5e-7, 1e-10}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
