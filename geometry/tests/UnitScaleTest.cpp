#include "geometry/UnitScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace Vorpex {
namespace {

TEST(UnitScale, StartsInMillimetres) {
  const UnitScale* s = UnitScale::Instance();
  EXPECT_EQ(s->UnitsPerMm, 10000.0);
  EXPECT_EQ(s->UnitsPerInputUnit, 10000.0);
  EXPECT_EQ(s->InputUnitInMm, 1.0);
  EXPECT_EQ(MaxCoordinateMm(), 214748.3647);
  EXPECT_EQ(UnitScale::Instance(), s);
}

TEST(UnitScale, InchRunThenMillimetreRunRestoresMillimetres) {
  UnitScale* s = UnitScale::Instance();
  s->SetInputUnit(1);
  EXPECT_EQ(s->InputUnitInMm, 25.4);
  EXPECT_EQ(s->UnitsPerInputUnit, 254000.0);
  EXPECT_EQ(s->UnitsPerMm, 10000.0);
  s->SetInputUnit(0);
  EXPECT_EQ(s->InputUnitInMm, 1.0);
  EXPECT_EQ(s->UnitsPerInputUnit, 10000.0);
}

TEST(UnitScale, LargestCoordinateFitsInt32) {
  // Rounded conversion as the engine does it: add 0.5 and truncate.
  const double units = MaxCoordinateMm() * UnitScale::Instance()->UnitsPerMm + 0.5;
  EXPECT_EQ(static_cast<int64_t>(units), std::numeric_limits<int32_t>::max());
  const double longer = (MaxCoordinateMm() + 0.0001) * UnitScale::Instance()->UnitsPerMm + 0.5;
  EXPECT_GT(longer, static_cast<double>(std::numeric_limits<int32_t>::max()));
}

}  // namespace
}  // namespace Vorpex
