/*
 * Compares the parsed command line with the job's parameters and gathers warnings for requests the
 * run passes over. Nothing is changed or written: the caller gets the messages in two lists. The
 * first input is the measure, as its destinations are the ones the job writes; later inputs are
 * checked against it through WrittenAnyway.
 */
#include "cmd/UnusedRequests.h"

#include <algorithm>
#include <string>

#include "cmd/SameFileCheck.h"

namespace Vorpex {
namespace {

constexpr wchar_t kBaseplateDestinationUnused[] =
    L"Baseplate destination not written: the foundation type is not Baseplate";
constexpr wchar_t kLaterDestination[] =
    L"Destination not written: the job writes the destinations of its first input only";
constexpr wchar_t kNoBaseplateDestination[] =
    L"Baseplate not written: the foundation type is Baseplate, but no baseplate destination (-ob:) was given";
constexpr wchar_t kZoneReplaced[] = L"No-support zone not used: a later -ns: of the same input replaces it";

// A later input's destination that the first input names too is written
// (the front end repeats the destinations after every input of a platform).
bool WrittenAnyway(const std::wstring& path, const InputSequence& first) {
  const auto same = [&](const std::wstring& other) { return NameSameFile(path, other); };
  return std::any_of(first.Outputs.begin(), first.Outputs.end(), same) ||
         std::any_of(first.BaseplateOutputs.begin(), first.BaseplateOutputs.end(), same);
}

}  // namespace

UnusedRequests FindUnusedRequests(const CommandLineSettings& settings, const VyrVorpexParameters& parameters) {
  UnusedRequests unused;
  // front() below needs at least one input.
  if (settings.InputSequences.empty()) return unused;
  const bool baseplate = parameters.Grid.FoundationType.Value == static_cast<int32_t>(FoundationType::Baseplate);
  const InputSequence& first = settings.InputSequences.front();
  if (!baseplate) {
    for (const std::wstring& path : first.BaseplateOutputs) {
      unused.ShownOnly.push_back({kBaseplateDestinationUnused, {path}});
    }
  } else if (first.BaseplateOutputs.empty()) {
    // Only the first input's list counts: with -ob: given on the second input alone, both this
    // warning and the one for a later destination are logged.
    unused.Logged.push_back({kNoBaseplateDestination, {}});
  }
  for (size_t i = 1; i < settings.InputSequences.size(); ++i) {
    const InputSequence& later = settings.InputSequences[i];
    for (const auto* list : {&later.Outputs, &later.BaseplateOutputs}) {
      for (const std::wstring& path : *list) {
        // A path named by two later inputs and not by the first is reported twice.
        if (!WrittenAnyway(path, first)) unused.Logged.push_back({kLaterDestination, {path}});
      }
    }
  }
  // Zones are replaced within one input, so this loop includes the first input, unlike the one
  // above.
  for (const InputSequence& sequence : settings.InputSequences) {
    for (const std::wstring& path : sequence.ReplacedNoSupportZones) unused.Logged.push_back({kZoneReplaced, {path}});
  }
  return unused;
}

}  // namespace Vorpex
