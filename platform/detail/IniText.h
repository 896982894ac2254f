#pragma once

// The INI dialect of Qt's settings files (QSettings::IniFormat as Qt 5 writes
// it without a text codec): keys escaped with '%', '/' in keys written as '\',
// values escaped with C-like backslash sequences, non-ASCII characters as
// \x escapes. Texts are UTF-16, as Qt holds them.
//
// Files are read as Qt 5's reader reads them, which is the reference every
// program sharing a file agrees with: a key is found where Qt finds it and a
// value reads as Qt reads it, also in odd or damaged files. A file that
// starts with a UTF-8 byte-order mark has its unescaped value bytes read as
// UTF-8, the others as Latin-1.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vorpex::Platform::detail {

// Key (or section name) escaping: letters, digits, '_', '-' and '.' stay; '/'
// becomes '\'; other characters up to U+00FF become %XX, the rest %UXXXX.
std::string EscapeKey(std::u16string_view key);
// As Qt reads a key or a section name: '\' is '/', '%' takes the two (after
// "%U" four) bytes that follow as a number as QByteArray::toInt reads it in
// base 16 (blanks, a sign and "0x" included); a '%' whose bytes are no such
// number stays. Other bytes are Latin-1. No '/' is dropped or added.
std::u16string UnescapeKey(std::string_view text);

// The stored text of a string value ("@" prefixes and NUL handled as Qt does).
std::string EncodeString(std::u16string_view value);

// A stored value read back (the text after '=' up to the end of its line):
// nullopt when it is not a single text (a list separated by unquoted
// commas, or a typed "@Variant(...)"-like value). `utf8`: the file starts
// with a byte-order mark, its unescaped bytes are UTF-8.
std::optional<std::u16string> DecodeString(std::string_view stored, bool utf8 = false);

// Slash-separated settings key path without empty parts, as Qt makes a key
// it is asked for.
std::u16string NormaliseKeyPath(std::u16string_view path);

// A settings file held as its bytes; edits change only the affected line, so
// comments, unknown values and other groups stay as they were.
class IniDocument {
 public:
  explicit IniDocument(std::string bytes);

  // The stored text (up to the end of its line, for DecodeString) of the
  // entry Qt reads for `keyPath` (slash-separated, normalised), or nullopt
  // when Qt finds none. An entry's key is its section's name, '/' and its
  // own name, as Qt keeps it: one whose key has an empty part (a leading,
  // trailing or doubled '/' or '\' in either name) is never found. Of
  // several entries, the one Qt reads last: its sections are read in the
  // order of their names (UTF-16), each with its lines in file order.
  std::optional<std::string_view> Find(const std::u16string& keyPath) const;
  // Replaces the stored text of the entry Find finds, or adds the entry to
  // the last section named by the first path part of `keyPath` (a new
  // section at the end when the file has none).
  void Set(const std::u16string& keyPath, const std::string& storedValue);
  // Removes the group `groupPath` (normalised; "" is every group) as Qt
  // removes it: each entry whose key is the group or begins with the group
  // and '/', and the sections whose names begin so, each with the rest of
  // its line. False when there was nothing to remove.
  bool RemoveGroup(const std::u16string& groupPath);

  const std::string& Bytes() const { return bytes_; }
  // The file starts with a UTF-8 byte-order mark.
  bool Utf8() const { return utf8_; }

 private:
  struct Entry {
    bool isSection = false;
    std::u16string section;  // the section's name and '/' as Qt keeps it; "" for [General]
    std::u16string path;     // keys: the section's name, '/' and the key's name, unnormalised
    std::size_t begin = 0, end = 0;  // the logical line (keys: up to the end of the value as replaced)
    std::size_t valueBegin = 0;      // keys: first byte after '='
    std::size_t lineEnd = 0;         // keys: the end of the logical line
    bool afterMark = false;          // the key's name begins with the byte-order mark
  };

  // The entry Qt reads for `keyPath`, or nullptr.
  const Entry* Winner(const std::u16string& keyPath) const;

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
  bool utf8_ = false;
};

}  // namespace Vorpex::Platform::detail
