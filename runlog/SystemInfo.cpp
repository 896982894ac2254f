/*
 * Turns what the kernel and the distribution say about the machine into texts and a memory size.
 * The parsing functions work on text passed to them, so they give the same result on any machine.
 * Thin wrappers read os-release, /proc/cpuinfo, uname and sysinfo and hand the content over.
 * ReadSystemFacts runs the wrappers one after the other. A source that cannot be read leaves an
 * empty text, "Unknown" or 0 in its own field and does not disturb the others.
 */
#include "runlog/SystemInfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "documents/TextConversion.h"

namespace Vorpex {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// The result is a view into the caller's text and is valid only as long as that text. A text of
// nothing but white space gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// Runs of blanks and tabs inside the text become one blank.
std::string SingleBlanks(std::string_view text) {
  // A run at either end also shrinks to one blank and is not removed: " a \t b" becomes " a b".
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && inRun) continue;
    out += blank ? ' ' : c;
    inRun = blank;
  }
  return out;
}

std::wstring Wide(std::string_view text) {
  return VyrSAX::Utf8ToWString(text.data(), text.size());
}

// The text is assigned only after a complete read, so a failed call leaves it as it was. An
// existing but empty file counts as read.
bool ReadWholeFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  // Streamed to the end instead of sized first, because files under /proc report a size of 0.
  content << in.rdbuf();
  if (in.bad()) return false;
  text = content.str();
  return true;
}

std::string MachineName() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.machine;
}

// A shell-style value of os-release: double quotes with backslash escapes,
// single quotes taken literally, or a bare word.
std::string OsReleaseValue(std::string_view raw) {
  raw = Trimmed(raw);
  if (raw.empty()) return {};
  const char quote = raw.front();
  // An unquoted value is returned whole, with its backslashes untouched.
  if (quote != '"' && quote != '\'') return std::string(raw);
  std::string value;
  for (size_t i = 1; i < raw.size(); ++i) {
    const char c = raw[i];
    // The closing quote ends the value and what follows is dropped; without one the value runs to
    // the end of the line.
    if (c == quote) break;
    // The escaped character is taken as it is, so "a\"b" in double quotes gives a"b. A backslash
    // that is the last character is kept.
    if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
      continue;
    }
    value += c;
  }
  return value;
}

// "key : value" lines; the first line of each key wins.
std::map<std::string, std::string, std::less<>> CpuInfoFields(const std::string& text) {
  // std::less<> allows lookups by string_view without building a string.
  std::map<std::string, std::string, std::less<>> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    // This passes over the blank lines that separate the processors.
    if (colon == std::string::npos) continue;
    const std::string_view key = Trimmed(std::string_view(line).substr(0, colon));
    if (key.empty()) continue;
    // emplace leaves an existing key alone, which is what keeps the first processor's values when
    // later ones repeat the keys. Only the first colon splits the line, so a value may contain
    // more of them.
    fields.emplace(std::string(key), std::string(Trimmed(std::string_view(line).substr(colon + 1))));
  }
  return fields;
}

// The value of the first of the keys that is present; nullptr when none is.
const std::string* FirstOf(const std::map<std::string, std::string, std::less<>>& fields,
                           std::string_view primary, std::string_view fallback) {
  // Presence decides, not content: a primary key with an empty value still wins over the fallback.
  // The returned pointer refers into the map and must not outlive it.
  for (std::string_view key : {primary, fallback}) {
    const auto found = fields.find(key);
    if (found != fields.end()) return &found->second;
  }
  return nullptr;
}

}  // namespace

std::wstring DescribeOperatingSystem(const std::string& osReleaseText, const std::string& machine) {
  std::string name;
  std::istringstream lines(osReleaseText);
  std::string line;
  constexpr std::string_view kKey = "PRETTY_NAME=";
  // There is no break, so the last PRETTY_NAME line wins, as with repeated assignments in a shell.
  while (std::getline(lines, line)) {
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.substr(0, kKey.size()) != kKey) continue;
    name = OsReleaseValue(trimmed.substr(kKey.size()));
  }
  std::wstring text = Wide(name);  // empty also when the name is not UTF-8
  if (text.empty()) text = L"Unknown";
  if (machine == "x86_64") text += L" x64";
  return text;
}

std::wstring DescribeOperatingSystem() {
  std::string text;
  // When both reads fail the text stays empty, which leads to "Unknown" below.
  if (!ReadWholeFile("/etc/os-release", text)) ReadWholeFile("/usr/lib/os-release", text);
  return DescribeOperatingSystem(text, MachineName());
}

ProcessorDescription ParseProcessorDescription(const std::string& cpuinfoText,
                                               const std::string& machine) {
  const auto fields = CpuInfoFields(cpuinfoText);
  ProcessorDescription description;
  if (const auto found = fields.find("model name"); found != fields.end()) {
    description.ProcessorNameString = Wide(SingleBlanks(found->second));
  }
  if (const auto found = fields.find("vendor_id"); found != fields.end()) {
    description.VendorIdentifier = Wide(found->second);
  }
  // Each pair is looked up on its own. On x86, 6, 44 and 2 give "x86_64 Family 6 Model 44 Stepping
  // 2". Keys match as a whole, so "model" does not pick up "model name".
  const std::string* family = FirstOf(fields, "cpu family", "CPU architecture");
  const std::string* model = FirstOf(fields, "model", "CPU part");
  const std::string* stepping = FirstOf(fields, "stepping", "CPU revision");
  if (family != nullptr && model != nullptr && stepping != nullptr) {
    description.Identifier = Wide(machine + " Family " + *family + " Model " + *model +
                                  " Stepping " + *stepping);
  }
  return description;
}

void DescribeProcessor(ProcessorDescription& description) {
  std::string text;
  // The whole description is replaced, so no earlier content survives a failed read.
  description = ReadWholeFile("/proc/cpuinfo", text)
                    ? ParseProcessorDescription(text, MachineName())
                    : ProcessorDescription{};
}

std::wstring ProcessorText(const ProcessorDescription& description) {
  return description.ProcessorNameString + L" " + description.Identifier;
}

uint64_t TotalPhysicalMemoryBytes() {
  // The word struct is needed because a function has the same name.
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes. Widening before the multiplication keeps the product
  // from overflowing where unsigned long has 32 bits.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

SystemFacts ReadSystemFacts() {
  SystemFacts facts;
  facts.OperatingSystem = DescribeOperatingSystem();
  DescribeProcessor(facts.Processor);
  facts.TotalMemoryBytes = TotalPhysicalMemoryBytes();
  return facts;
}

}  // namespace Vorpex
