#pragma once

// The targets' entry points and seed writers, gathered into the table of
// FuzzTargets.h by FuzzTargets.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "fuzz/FuzzTargets.h"

namespace Vorpex::Fuzz::detail {

// Slice format ids as CreateSliceIO takes them.
inline constexpr uint16_t kSlc = 4;
inline constexpr uint16_t kCliLong = 0;
inline constexpr uint16_t kCliShort = 35;
inline constexpr uint16_t kSli = 3;

// The formats byte 0 of a slice-file input chooses from, and the bytes that
// come before the file.
inline const std::vector<uint16_t>& SliceFileFormats() {
  static const std::vector<uint16_t> formats = {kSlc, kCliLong, kCliShort, kSli};
  return formats;
}
inline constexpr size_t kSliceFilePrefix = 6;

int RunStl(const uint8_t* data, size_t size);
int RunSliceFormat(uint16_t formatId, const uint8_t* data, size_t size);
int RunSliceFile(const uint8_t* data, size_t size);
std::vector<Seed> StlSeeds();
std::vector<Seed> SliceFormatSeeds(uint16_t formatId);
std::vector<Seed> SliceFileSeeds();

int RunZipArchive(const uint8_t* data, size_t size);
int RunZipDocument(const uint8_t* data, size_t size);
int RunXmlDocument(const uint8_t* data, size_t size);
int RunSQLiteDocument(const uint8_t* data, size_t size);
int RunLevelHeader(const uint8_t* data, size_t size);
int RunXmlReader(const uint8_t* data, size_t size);
std::vector<Seed> ZipArchiveSeeds();
std::vector<Seed> ZipDocumentSeeds();
std::vector<Seed> XmlDocumentSeeds();
std::vector<Seed> SQLiteDocumentSeeds();
std::vector<Seed> LevelHeaderSeeds();
std::vector<Seed> XmlReaderSeeds();

// The settings file the settings target reads: one application's file in
// the user hive (inside the working folder).
std::filesystem::path SettingsFile();

int RunParameterFile(const uint8_t* data, size_t size);
int RunSettingsIni(const uint8_t* data, size_t size);
int RunRunLog(const uint8_t* data, size_t size);
int RunCommandFile(const uint8_t* data, size_t size);
int RunGuiProfile(const uint8_t* data, size_t size);
std::vector<Seed> ParameterFileSeeds();
std::vector<Seed> SettingsIniSeeds();
std::vector<Seed> RunLogSeeds();
std::vector<Seed> CommandFileSeeds();
std::vector<Seed> GuiProfileSeeds();

}  // namespace Vorpex::Fuzz::detail
