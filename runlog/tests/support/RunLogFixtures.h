/*
 * Shared helpers for tests that save and load run logs. DelayLog supplies the delay callback that
 * a VyrVorpexLoggerInfoFile is constructed with, so retries can be counted without waiting.
 * FilledRecord builds a populated record that a test may adjust before saving it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runlog/LoggerInfo.h"
#include "runlog/LoggerInfoFile.h"

namespace Vorpex::testing {

// Records the delays a save asks for instead of sleeping.
struct DelayLog {
  // Milliseconds, one entry per requested delay in the order of the requests.
  std::vector<uint32_t> Calls;
  SaveDelay Delay() {
    // Captures this, so the DelayLog must stay in place and outlive every file object that holds
    // the callback.
    return [this](uint32_t milliseconds) { Calls.push_back(milliseconds); };
  }
};

// A record as a finished run leaves it: every member away from its initial
// value, every list with more than one entry, every connection group set.
inline VyrVorpexLoggerInfo FilledRecord() {
  VyrVorpexLoggerInfo r;
  r.Version.LogFileVersion = 3;
  r.Version.ApplicationVersion = L"7.3.0.176";
  r.System = {L"Debian GNU/Linux 12 (bookworm) x64", L"Intel(R) Xeon(R) x86_64 Family 6", 16384, 8, 16};
  r.General = {L"2024-05-06T07:08:09", 4};

  LogPartInfo first;
  // The ampersand and angle brackets need escaping in XML.
  first.InputFileName = L"/data/bracket & <hinge>.stl";
  first.ParameterFileName = L"/data/resin.vorpex_par";
  first.NoSupportVolumeInputFileName = L"/data/keep-out.stl";
  first.PointCalculationsReused = true;
  first.Properties = {1234.5678, 987.25, 0.125, 2, 35000};
  first.Dimensions = {-10.5, 10.5, -20.25, 20.25, 0.0, 42.0};
  LogPartInfo second;
  // U+1F600 lies outside the basic plane and takes a surrogate pair in UTF-16, unlike the accented
  // letters.
  second.InputFileName = L"/data/\u00e9t\u00e9 \U0001F600.cli";
  second.ParameterFileName = L"/data/powder.vorpex_par";
  second.Properties.Volume = 3.5;
  // Copies both parts, so later changes to first or second would not reach the record. The decimal
  // comma test relies on there being exactly two.
  r.Platform.Parts = {first, second};

  LogSupportInfo& s = r.Platform.Support;
  s.OutputFileName = {L"/out/supports_1.stl", L"/out/supports_2.stl"};
  s.Properties = {55.5, 66.75, 77.0625, 3, 123456};
  s.Dimensions = {-11.0, 11.0, -21.0, 21.0, -5.0, 0.5};
  // The numbers run from 1 to 13 across the three groups without repeating, so swapped fields show
  // up in a comparison.
  s.Connections.NormalConnections = {1, 2, 3, 4, 5};
  s.Connections.BalancingReinforcementConnections = {6, 7, 8, 9};
  s.Connections.SuctionReinforcementConnections = {10, 11, 12, 13};

  r.Status = {true, L"Operation finished with warnings", 100, 3723004};
  r.Warnings = {{L"Thin wall", {L"part 1", L"layer 12"}}, {L"Overhang \"left\"", {L"part 2", L"it's steep"}}};
  // The second error has no details, which covers an empty list inside a filled one.
  r.Errors = {{L"Output folder missing", {L"/out"}}, {L"Second error", {}}};
  r.InternalInfo = {true, L"/opt/vorpex/VorpexCMD", L"VorpexCMD -log", L"/opt/vorpex/config.xml",
                    L"slicing 1.5 s", true};
  return r;
}

}  // namespace Vorpex::testing
