#pragma once

// The INI dialect of Qt's settings files (QSettings::IniFormat as Qt 5 writes
// it without a text codec): keys escaped with '%', '/' in keys written as '\',
// values escaped with C-like backslash sequences, non-ASCII characters as
// \x escapes. Texts are UTF-16, as Qt holds them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vorpex::Platform::detail {

// Key (or section name) escaping: letters, digits, '_', '-' and '.' stay; '/'
// becomes '\'; other characters up to U+00FF become %XX, the rest %UXXXX.
std::string EscapeKey(std::u16string_view key);
std::u16string UnescapeKey(std::string_view text);

// The stored text of a string value ("@" prefixes and NUL handled as Qt does).
std::string EncodeString(std::u16string_view value);

// A stored value read back: nullopt when it is not a single text (a list
// separated by unquoted commas, or a typed "@Variant(...)"-like value).
std::optional<std::u16string> DecodeString(std::string_view stored);

// Slash-separated settings key path without empty parts.
std::u16string NormaliseKeyPath(std::u16string_view path);

// A settings file held as its bytes; edits change only the affected line, so
// comments, unknown values and other groups stay as they were.
class IniDocument {
 public:
  explicit IniDocument(std::string bytes);

  // The stored text of the last entry for `keyPath` (slash-separated,
  // normalised), or nullopt when there is none.
  std::optional<std::string_view> Find(const std::u16string& keyPath) const;
  // Replaces the stored text of the last entry for `keyPath`, or adds the
  // entry to the group of its first path part (a new section at the end when
  // the file has none).
  void Set(const std::u16string& keyPath, const std::string& storedValue);
  // Removes the group `groupPath` (normalised; "" is every group): each
  // entry whose key path is the group or lies below it, and the sections of
  // the group and of its sub groups, each with the rest of its line. False
  // when there was nothing to remove.
  bool RemoveGroup(const std::u16string& groupPath);

  const std::string& Bytes() const { return bytes_; }

 private:
  struct Entry {
    bool isSection = false;
    std::u16string path;  // section: its group ("" for [General]); key: the full key path
    std::size_t begin = 0, end = 0;  // the logical line
    std::size_t valueBegin = 0;      // keys: first byte after '='
  };

  // How the last line ends when it runs to the end of the bytes.
  struct OpenTail {
    bool open = false;           // the last line runs to the end of the bytes
    bool inQuote = false;        // ... inside a quote
    bool pendingEscape = false;  // ... with a backslash that has taken nothing yet
    bool escapedReturn = false;  // ... with a backslash that took a lone CR (it would take an LF too)
    bool bracketless = false;    // ... and is a section header without its ']'
  };

  void Scan();
  std::size_t EndOfPhysicalLine(std::size_t pos) const;
  // Ends a last line that runs to the end of the bytes (inside a quote, or
  // with an escape that would take the next line break), which would
  // swallow a line added after it. Only bytes are added, each read as
  // nothing or as the end of what was open, so every value and section
  // name reads as it did.
  void CloseOpenTail();

  std::string bytes_;
  std::vector<Entry> entries_;
  OpenTail tail_;
};

}  // namespace Vorpex::Platform::detail
