/*
 * Turns short test inputs into files on disk, wide paths and a parsed command line. WideExpand and
 * Parse both go through Expand, which puts the folder's path in place of each "@", and
 * ParameterFile wraps its records in XML and leaves the writing to Write. The methods share the
 * temporary folder and its path, and change only the disk.
 */
#include "cmd/tests/support/SetUpTestSupport.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "cmd/CommandFile.h"
#include "platform/TextConversion.h"

namespace Vorpex::testing {

std::vector<std::wstring> Lines(const std::vector<LogMessage>& messages) {
  std::vector<std::wstring> lines;
  for (const LogMessage& m : messages) {
    std::wstring line = m.Description;
    for (const std::wstring& sub : m.SubInfo) line += L" | " + sub;
    lines.push_back(line);
  }
  return lines;
}

std::string JobFolder::Expand(const std::string& text) const {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += path_;
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring JobFolder::WideExpand(const std::string& text) const {
  return Platform::Utf8ToWString(Expand(text));
}

std::wstring JobFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path path = folder_.Path() / name;
  // The stream creates a file but no folders, so a name such as "a/b.stl" needs "a" made first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // A failed open or write shows only in the stream's state; flushing first brings out errors on
  // buffered bytes too.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return Platform::Utf8ToWString(path.string());
}

std::wstring JobFolder::ParameterFile(const std::string& name, uint32_t version,
                                      const std::string& records) const {
  return Write(name,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile>"
               "<Version><ParameterFileVersion>" +
                   std::to_string(version) + " </ParameterFileVersion></Version>" + records +
                   "</VorpexParameterFile></vyr:ProjectFile>\n");
}

bool JobFolder::Exists(const std::string& name) const {
  std::error_code ec;
  return std::filesystem::exists(folder_.Path() / name, ec);
}

CommandLineParser JobFolder::Parse(const std::vector<std::string>& args) const {
  std::vector<std::string> expanded;
  for (const std::string& a : args) expanded.push_back(Expand(a));
  std::vector<const char*> argv{"VorpexCMD"};
  // Pointers are taken only once expanded is full, since its growth moves the strings and would
  // leave earlier pointers dangling.
  for (const std::string& a : expanded) argv.push_back(a.c_str());
  CommandLineParser parser;
  ParseArguments(parser, static_cast<int>(argv.size()), argv.data());
  return parser;
}

}  // namespace Vorpex::testing
