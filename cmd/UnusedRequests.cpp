#include "cmd/UnusedRequests.h"

#include <string>

namespace Vorpex {
namespace {

constexpr wchar_t kBaseplateDestinationUnused[] =
    L"Baseplate destination not written: the foundation type is not Baseplate";
constexpr wchar_t kLaterDestination[] =
    L"Destination not written: the job writes the destinations of its first input only";
constexpr wchar_t kNoBaseplateDestination[] =
    L"Baseplate not written: the foundation type is Baseplate, but no baseplate destination (-ob:) was given";
constexpr wchar_t kZoneReplaced[] = L"No-support zone not used: a later -ns: of the same input replaces it";

}  // namespace

void WarnUnusedRequests(const CommandLineSettings& settings, const VyrVorpexParameters& parameters,
                        VorpexLogger& logger) {
  if (settings.InputSequences.empty()) return;
  const bool baseplate =
      parameters.Grid.FoundationType.Value == static_cast<int32_t>(FoundationType::Baseplate);
  const InputSequence& first = settings.InputSequences.front();
  if (!baseplate) {
    for (const std::wstring& path : first.BaseplateOutputs) logger.AddWarning(kBaseplateDestinationUnused, path);
  } else if (first.BaseplateOutputs.empty()) {
    logger.AddWarning(kNoBaseplateDestination);
  }
  for (size_t i = 1; i < settings.InputSequences.size(); ++i) {
    const InputSequence& later = settings.InputSequences[i];
    for (const std::wstring& path : later.Outputs) logger.AddWarning(kLaterDestination, path);
    for (const std::wstring& path : later.BaseplateOutputs) logger.AddWarning(kLaterDestination, path);
  }
  for (const InputSequence& sequence : settings.InputSequences) {
    for (const std::wstring& path : sequence.ReplacedNoSupportZones) logger.AddWarning(kZoneReplaced, path);
  }
}

}  // namespace Vorpex
