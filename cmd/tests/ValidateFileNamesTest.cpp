/*
 * Checks which file names in the settings of a command line are refused before a run. A row puts
 * one path into one field of settings that are otherwise good, then asks ValidateFileNames whether
 * a bad name is there and FirstBadFileName which one it is. ValidateFileNames returns true for a
 * bad name, not for a good one. Since a row spoils at most one path, the order in which several
 * bad names would be reported is not tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cmd/CommandLine.h"

namespace Vorpex {
namespace {

// Where the name under test is placed in otherwise good settings.
enum class Field { Default, Log, Input, Parameters, Output, Baseplate, Reuse, Write, Zone, ReplacedZone };

struct NameRow {
  const char* Name;
  Field Where;
  const wchar_t* Path;
  bool RequestOn;  // for the point and zone paths
  bool Bad;
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.Name; }

// Two sequences with two outputs apiece, so that a row can spoil a later entry and leave the ones
// before it good. A check that stopped at the first sequence or the first output would then miss
// it.
CommandLineSettings GoodSettings() {
  CommandLineSettings s;
  s.DefaultParameterFile = L"/jobs/def.vorpex_par";
  for (int k = 0; k < 2; ++k) {
    InputSequence q;
    q.InputPath = L"/jobs/in.stl";
    q.Outputs = {L"/out/a.stl", L"/out/b.slc"};
    q.BaseplateOutputs = {L"/out/base.stl"};
    s.InputSequences.push_back(q);
  }
  return s;
}

class ValidateTable : public ::testing::TestWithParam<NameRow> {};

TEST_P(ValidateTable, FindsBadNames) {
  const NameRow& row = GetParam();
  CommandLineSettings s = GoodSettings();
  // The settings must pass before the row's path goes in, or a true result below could come from
  // another field.
  ASSERT_FALSE(ValidateFileNames(s));
  // The second sequence carries the name, so every sequence is looked at.
  InputSequence& q = s.InputSequences[1];
  switch (row.Where) {
    case Field::Default:
      s.DefaultParameterFile = row.Path;
      break;
    case Field::Log:
      // The log is always requested here; RequestOn has no effect on this field.
      s.LogRequested = true, s.LogPath = row.Path;
      break;
    case Field::Input:
      q.InputPath = row.Path;
      break;
    case Field::Parameters:
      q.ParameterFile = row.Path;
      break;
    case Field::Output:
      q.Outputs.back() = row.Path;
      break;
    case Field::Baseplate:
      q.BaseplateOutputs.push_back(row.Path);
      break;
    case Field::Reuse:
      // The flag and the path are set together: the same path with a double quote is bad when the
      // request is on and passes when it is off.
      q.ReusePoints = row.RequestOn, q.ReusePointsPath = row.Path;
      break;
    case Field::Write:
      q.WritePoints = row.RequestOn, q.WritePointsPath = row.Path;
      break;
    case Field::Zone:
      q.UseNoSupportZone = row.RequestOn, q.NoSupportZonePath = row.Path;
      break;
    case Field::ReplacedZone:  // as "-ns:<path> -ns:/z/b.stl" leaves it
      q.UseNoSupportZone = true, q.NoSupportZonePath = L"/z/b.stl";
      // The zone in use and the first replaced one are good, so only a look through the whole list
      // of replaced zones finds the row's path.
      q.ReplacedNoSupportZones = {L"/z/a.stl", row.Path};
      break;
  }
  EXPECT_EQ(ValidateFileNames(s), row.Bad);
  // The bad path comes back exactly as it was given, quote included; an empty string means that
  // none was found.
  EXPECT_EQ(FirstBadFileName(s), row.Bad ? row.Path : L"");
}

// Any character Linux allows in a path passes but the double quote, which
// ends a quoted path in a command file.
const NameRow kNameRows[] = {
    {"ForwardSlashesPass", Field::Input, L"/a/b/c.stl", true, false},
    {"BackslashesPass", Field::Input, L"a\\b.stl", true, false},
    {"ColonsPass", Field::Output, L"run:1/parts:a/s.stl", true, false},
    {"WindowsReservedCharactersPass", Field::Baseplate, L"/out/?<>*|^ a.stl", true, false},
    {"ControlCharactersPass", Field::Log, L"/logs/run\tlog\n.xml", true, false},
    {"NonAsciiPasses", Field::Output, L"/out/\u00FCber teil.stl", true, false},
    {"DoubleQuoteInDefault", Field::Default, L"/jobs/\"d.vorpex_par", true, true},
    {"DoubleQuoteInLog", Field::Log, L"/logs/run\".xml", true, true},
    {"DoubleQuoteInInput", Field::Input, L"/jobs/a\"b.stl", true, true},
    {"DoubleQuoteInParameters", Field::Parameters, L"/jobs/p\".vorpex_par", true, true},
    {"DoubleQuoteInOutput", Field::Output, L"/out/\"a\".stl", true, true},
    {"DoubleQuoteInBaseplate", Field::Baseplate, L"/out/b\".stl", true, true},
    {"ReusePathChecked", Field::Reuse, L"/p/a\".vorpex_pnts", true, true},
    {"ReusePathIgnoredWhenOff", Field::Reuse, L"/p/a\".vorpex_pnts", false, false},
    {"WritePathChecked", Field::Write, L"/p/b\".vorpex_pnts", true, true},
    {"WritePathIgnoredWhenOff", Field::Write, L"/p/b\".vorpex_pnts", false, false},
    {"ZonePathChecked", Field::Zone, L"/z/a\".stl", true, true},
    {"ZonePathIgnoredWhenOff", Field::Zone, L"/z/a\".stl", false, false},
    {"ReplacedZonePathChecked", Field::ReplacedZone, L"/z/a\".stl", true, true},
    {"ReplacedZonePathPasses", Field::ReplacedZone, L"/z/a b.stl", true, false},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Names, ValidateTable, ::testing::ValuesIn(kNameRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
