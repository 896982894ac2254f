#pragma once

// Helpers of the job set-up tests: a logger that keeps its messages, and a
// folder of small job files written by the test.

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/CommandLine.h"
#include "platform/tests/support/TempFolder.h"
#include "runlog/Logger.h"

namespace Vorpex::testing {

// Logs into its record and writes nowhere.
class MemoryLogger : public VorpexLogger {
 public:
  bool IsLogging() const override { return true; }
  void WriteLog(uint64_t, uint32_t) override {}
};

// Each message as one line: the description, then " | " and each sub-line.
std::vector<std::wstring> Lines(const std::vector<LogMessage>& messages);

// A temporary folder for job files. In texts handed to Expand, "@" stands
// for the folder.
class JobFolder {
 public:
  std::string Expand(const std::string& text) const;
  std::wstring WideExpand(const std::string& text) const;
  // Writes `bytes` to the folder-relative `name`; returns the wide path.
  std::wstring Write(const std::string& name,
                     const std::string& bytes = "solid x\nendsolid x\n") const;
  // A parameter file of the given version holding `records` (document
  // content, e.g. "<Grid><DiamondWidth>5</DiamondWidth></Grid>").
  std::wstring ParameterFile(const std::string& name, uint32_t version,
                             const std::string& records = "") const;
  bool Exists(const std::string& name) const;

  // The arguments (after the program path, "@" expanded) parsed as a command line.
  CommandLineParser Parse(const std::vector<std::string>& args) const;

  const std::string& Path() const { return path_; }

 private:
  Platform::testing::TempFolder folder_;
  std::string path_ = folder_.Path().string();
};

}  // namespace Vorpex::testing
