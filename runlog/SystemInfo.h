#pragma once

#include <cstdint>
#include <string>

// Texts that describe the machine a run happened on, for the System block of
// the run log and the usage telemetry. Nothing here fails: what cannot be
// read gives the fallback text named below.
namespace Vorpex {

// The first processor of the machine, from /proc/cpuinfo.
struct ProcessorDescription {
  std::wstring ProcessorNameString;  // "model name", trimmed, blank runs reduced to one blank
  std::wstring VendorIdentifier;     // "vendor_id"
  std::wstring Identifier;           // "<machine> Family F Model M Stepping S"
  bool operator==(const ProcessorDescription&) const = default;
};

// PRETTY_NAME of an os-release file's text, or "Unknown" when it has none,
// followed by " x64" when the machine (uname's machine text) is "x86_64".
std::wstring DescribeOperatingSystem(const std::string& osReleaseText, const std::string& machine);
// The same for this machine (/etc/os-release, else /usr/lib/os-release).
std::wstring DescribeOperatingSystem();

// The description of the first processor in a /proc/cpuinfo text. The
// identifier needs the family, model and stepping: "cpu family", "model",
// "stepping" where the kernel lists them (x86), else "CPU architecture",
// "CPU part", "CPU revision" (ARM); without all three it is empty. A missing
// name or vendor stays empty.
ProcessorDescription ParseProcessorDescription(const std::string& cpuinfoText,
                                               const std::string& machine);
// The same for this machine; every text empty when /proc/cpuinfo cannot be read.
void DescribeProcessor(ProcessorDescription& description);

// The processor text of the run log: the name, one blank, the identifier
// (a single blank when neither is known).
std::wstring ProcessorText(const ProcessorDescription& description);

// Total physical memory in bytes (sysinfo); 0 when it cannot be read.
uint64_t TotalPhysicalMemoryBytes();

// What CollectSystemInfo puts into the run log record, gathered apart so that
// a record can be filled from any machine's facts.
struct SystemFacts {
  std::wstring OperatingSystem;
  ProcessorDescription Processor;
  uint64_t TotalMemoryBytes = 0;
};

// The facts of the running machine.
SystemFacts ReadSystemFacts();

}  // namespace Vorpex
