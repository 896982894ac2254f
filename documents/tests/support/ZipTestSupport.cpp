/*
 * Helps zip tests run shell tools, write and read archives through MZipArchive, and make
 * repeatable data. HaveTool builds on ShellQuote and RunQuiet.
 */
#include "documents/tests/support/ZipTestSupport.h"

#include <cstdlib>

namespace VyrSAX::testing {

bool HaveTool(const std::string& name) {
  return RunQuiet("command -v " + ShellQuote(name)) == 0;
}

int RunQuiet(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  // -1 means that no child could be started; otherwise the exit code is taken out of the wait
  // status.
  return status == -1 ? -1 : WEXITSTATUS(status);
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote cannot stand inside single quotes, so the text is closed, an escaped quote added,
      // and the text reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool WriteArchive(const std::wstring& path,
                  const std::vector<std::pair<std::string, std::string>>& entries, int level,
                  bool alternativeSignatures) {
  MZipArchive archive(alternativeSignatures);
  if (!archive.OpenWrite(path.c_str())) return false;
  for (const auto& [name, bytes] : entries) {
    MZipEntryHandle entry = archive.CreateEntry(name.c_str(), level);
    archive.WriteToEntry(entry, bytes.data(), static_cast<int>(bytes.size()));
  }
  return archive.Close();
}

std::string ReadEntry(MZipArchive& archive, const std::string& name) {
  MZipEntryHandle entry = archive.OpenEntry(name.c_str());
  std::string out;
  char buffer[7000];
  for (int n; (n = archive.ReadFromEntry(entry, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  archive.CloseEntry(entry);
  return out;
}

std::string PatchSignaturesToPK(std::string bytes) {
  // Only QZ followed by one of these pairs is changed, so most other uses of the two letters stay.
  // Lengths are equal, so offsets stored in the archive still hold.
  for (const char* tail : {"\x03\x04", "\x01\x02", "\x05\x06"}) {
    const std::string from = std::string("QZ") + tail;
    const std::string to = std::string("PK") + tail;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 4)) {
      bytes.replace(at, 4, to);
    }
  }
  return bytes;
}

std::string TestBytes(size_t size, uint32_t seed, bool text) {
  std::string out(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  static const char kWords[] = "lattice support diamond column gusset ";
  for (size_t i = 0; i < size; ++i) {
    // The state wraps modulo 2^32, so a seed gives the same bytes on every run. The high bits are
    // used because the low bits of such a generator repeat quickly.
    state = state * 1664525u + 1013904223u;
    out[i] = text ? kWords[(i + (state >> 28)) % (sizeof kWords - 1)]
                  : static_cast<char>(state >> 24);
  }
  return out;
}

}  // namespace VyrSAX::testing
