// The short form of bench/stl_ascii_forms: every form that writers give
// ASCII STL files reads to the facets the generator wrote, and each word of
// a few facets and every word between facets of the single-choice forms,
// damaged one at a time, refuses the file naming the damaged line (showing
// the word as written) or, where the file is still sound, reads every facet.
// The verdicts come from the words written, never from a read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/tests/support/StlAsciiForms.h"

namespace Vorpex {
namespace {

using test::StlAsciiForm;

// A form's faults, each line one fault, the first few of them.
std::string Listed(const std::vector<std::string>& faults) {
  std::string text;
  for (std::size_t i = 0; i < faults.size() && i < 12; ++i) text += faults[i] + "\n";
  return text;
}

class StlAsciiFormsRead : public ::testing::TestWithParam<StlAsciiForm> {};

TEST_P(StlAsciiFormsRead, ToTheFacetsWritten) {
  const test::StlAsciiFile file = test::WriteStlAsciiForm(GetParam());
  const std::vector<std::string> faults = test::JudgeSoundForm(file, test::ReadStlForJudging(file.Bytes));
  EXPECT_TRUE(faults.empty()) << Listed(faults);
}

INSTANTIATE_TEST_SUITE_P(Forms, StlAsciiFormsRead, ::testing::ValuesIn(test::StlAsciiForms()),
                         [](const auto& info) { return std::to_string(info.index) + "_" + info.param.Label(); });

// The single-choice forms come first in the list, up to the mixed ones.
std::vector<StlAsciiForm> SingleChoiceForms() {
  std::vector<StlAsciiForm> forms = test::StlAsciiForms();
  forms.resize(forms.size() - 48);
  return forms;
}

class StlAsciiFormsDamaged : public ::testing::TestWithParam<StlAsciiForm> {};

TEST_P(StlAsciiFormsDamaged, RefusedAtTheDamageOrReadWhole) {
  const StlAsciiForm& form = GetParam();
  const test::StlAsciiFile file = test::WriteStlAsciiForm(form);
  std::vector<std::string> faults;
  std::size_t refused = 0;
  const std::vector<test::StlDamageCase> damages = test::StlDamages(file, false);
  for (const test::StlDamageCase& damage : damages) {
    const test::StlReadOutcome outcome = test::ReadStlForJudging(test::Damaged(form, file, damage.Damage));
    refused += outcome.Ok ? 0 : 1;
    for (std::string& fault : test::JudgeDamage(file, damage, outcome)) faults.push_back(std::move(fault));
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << damages.size() << " damaged files:\n" << Listed(faults);
  // The damages are real: most of them are refused.
  EXPECT_GT(refused, damages.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Forms, StlAsciiFormsDamaged, ::testing::ValuesIn(SingleChoiceForms()),
                         [](const auto& info) { return std::to_string(info.index) + "_" + info.param.Label(); });

// The generator's own counts: the cube's twelve facets, the two cubes' 24,
// however they are split into solids.
TEST(StlAsciiFormsGenerator, WritesTheFacetsOfItsCubes) {
  for (const StlAsciiForm& form : test::StlAsciiForms()) {
    SCOPED_TRACE(form.Label());
    const test::StlAsciiFile file = test::WriteStlAsciiForm(form);
    ASSERT_EQ(file.Facets.size(), form.TwoCubes ? 24u : 12u);
    EXPECT_EQ(file.Facets[0], (std::array<std::array<int32_t, 3>, 3>{{{500000, 500000, 50000},
                                                                      {500000, 600000, 50000},
                                                                      {600000, 600000, 50000}}}));
  }
}

}  // namespace
}  // namespace Vorpex
