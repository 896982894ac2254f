/*
 * Binds each target's name to the function that runs an input and the one that makes its seeds.
 * Callers walk the table or look up one entry by name; both see the same static table, built on
 * first use.
 */
#include "fuzz/FuzzTargets.h"

#include "fuzz/detail/Targets.h"

namespace Vorpex::Fuzz {
namespace {

using namespace detail;

// The table holds plain function pointers, which cannot carry a format id, so each id gets its own
// instantiation.
template <uint16_t FormatId>
int RunFormat(const uint8_t* data, size_t size) {
  return RunSliceFormat(FormatId, data, size);
}

template <uint16_t FormatId>
std::vector<Seed> FormatSeeds() {
  return SliceFormatSeeds(FormatId);
}

}  // namespace

const std::vector<FuzzTarget>& FuzzTargets() {
  static const std::vector<FuzzTarget> targets = {
      {"stl", RunStl, StlSeeds},
      {"slc", RunFormat<kSlc>, FormatSeeds<kSlc>},
      {"cli_long", RunFormat<kCliLong>, FormatSeeds<kCliLong>},
      {"cli_short", RunFormat<kCliShort>, FormatSeeds<kCliShort>},
      {"sli", RunFormat<kSli>, FormatSeeds<kSli>},
      {"slice_file", RunSliceFile, SliceFileSeeds},
      {"zip_archive", RunZipArchive, ZipArchiveSeeds},
      {"zip_document", RunZipDocument, ZipDocumentSeeds},
      {"xml_document", RunXmlDocument, XmlDocumentSeeds},
      {"sqlite_document", RunSQLiteDocument, SQLiteDocumentSeeds},
      {"level_header", RunLevelHeader, LevelHeaderSeeds},
      {"xml_reader", RunXmlReader, XmlReaderSeeds},
      {"parameter_file", RunParameterFile, ParameterFileSeeds},
      {"settings_ini", RunSettingsIni, SettingsIniSeeds},
      {"run_log", RunRunLog, RunLogSeeds},
      {"command_file", RunCommandFile, CommandFileSeeds},
      {"gui_profile", RunGuiProfile, GuiProfileSeeds},
  };
  return targets;
}

const FuzzTarget* FindFuzzTarget(std::string_view name) {
  for (const FuzzTarget& target : FuzzTargets()) {
    // Compares characters, not pointers, and needs the whole name: "cli" finds neither "cli_long"
    // nor "cli_short". The returned pointer stays valid because the table never changes.
    if (name == target.Name) return &target;
  }
  return nullptr;
}

}  // namespace Vorpex::Fuzz
