// The parsed settings a run hands to the program it starts anew: equal on
// arrival, every field included, and bytes the encoder did not make are
// refused without touching the settings.

#include "cmd/SettingsHandover.h"

#include <gtest/gtest.h>

#include <string>

namespace Vorpex {
namespace {

struct HandoverRow {
  const char* Name = "";
  CommandLineSettings Settings;
};
void PrintTo(const HandoverRow& row, std::ostream* os) { *os << row.Name; }

CommandLineSettings Everything() {
  CommandLineSettings s;
  s.DefaultParameterFile = L"/jobs/run 1/default.vorpex_par";
  InputSequence first;
  first.InputPath = L"/jobs/run 1/part.stl";
  first.Outputs = {L"/jobs/out.stl", L"/jobs/out.slc.zip"};
  first.BaseplateOutputs = {L"/jobs/base.cli"};
  first.ParameterFile = L"/jobs/own.vorpex_par";
  first.ReusePoints = true;
  first.WritePoints = true;
  first.WritePointsPath = L"/jobs/p.vorpex_pnts";
  first.UseNoSupportZone = true;
  first.NoSupportZonePath = L"/jobs/zone.stl";
  first.ReplacedNoSupportZones = {L"/jobs/old zone.stl", L""};
  InputSequence second;
  second.InputPath = L"second.stl";
  second.ReusePointsPath = L"r.vorpex_pnts";
  s.InputSequences = {first, second};
  s.LogRequested = true;
  s.LogPath = L"/jobs/log.xml";
  s.ColoredStl = true;
  s.ShowProgressWindow = true;
  s.Millimetres = false;
  s.MaxCores = 2147483647;
  s.CommandFileFolder = L"/jobs/run 1";
  s.FileMapName = L"Local\\{0F}";
  return s;
}

CommandLineSettings UnusualCharacters() {
  CommandLineSettings s;
  // A Latin-1 character, one beyond 16 bits, a byte kept as itself (0xDC00
  // + byte), a line feed and a quote-free blank.
  s.DefaultParameterFile = std::wstring(L"o\u00FEx\U0001F600") + wchar_t(0xDCFE) + L"\n .vorpex_par";
  InputSequence only;
  only.InputPath = L"in.stl";
  only.Outputs = {L"out.stl"};
  s.InputSequences.push_back(only);
  return s;
}

class SettingsHandover : public ::testing::TestWithParam<HandoverRow> {};

TEST_P(SettingsHandover, ArriveEqual) {
  const CommandLineSettings& sent = GetParam().Settings;
  CommandLineSettings received;
  received.DefaultParameterFile = L"overwritten";
  ASSERT_TRUE(DecodeCommandLineSettings(EncodeCommandLineSettings(sent), received));
  EXPECT_EQ(received, sent);
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsHandover,
                         ::testing::Values(HandoverRow{.Name = "Empty", .Settings = {}}, HandoverRow{"Everything", Everything()},
                                           HandoverRow{"UnusualCharacters", UnusualCharacters()}),
                         [](const ::testing::TestParamInfo<HandoverRow>& info) { return std::string(info.param.Name); });

TEST(SettingsHandoverBytes, CutShortDamagedOrLongerAreRefused) {
  const std::string bytes = EncodeCommandLineSettings(Everything());
  CommandLineSettings untouched;
  untouched.LogPath = L"kept";
  const CommandLineSettings before = untouched;
  for (size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(DecodeCommandLineSettings(bytes.substr(0, length), untouched)) << "cut at " << length;
  }
  EXPECT_FALSE(DecodeCommandLineSettings(bytes + '\0', untouched));
  std::string otherVersion = bytes;
  otherVersion[19] = '2';  // "VorpexCMD settings 2"
  EXPECT_FALSE(DecodeCommandLineSettings(otherVersion, untouched));
  std::string badFlag = EncodeCommandLineSettings(CommandLineSettings{});
  // Millimetres: before MaxCores and three empty texts, four bytes each.
  badFlag[badFlag.size() - 17] = '\2';
  EXPECT_FALSE(DecodeCommandLineSettings(badFlag, untouched));
  EXPECT_EQ(untouched, before);
}

}  // namespace
}  // namespace Vorpex
