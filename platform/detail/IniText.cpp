#include "platform/detail/IniText.h"

#include <cstdint>

namespace Vorpex::Platform::detail {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes outside escapes are Latin-1, as Qt 5 reads a file without a codec.
char16_t FromLatin1(char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); }

void AppendHex(std::string& out, uint32_t value, const char* digits, int width) {
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Lower-case hex without leading zeros, as Qt writes \x escapes.
void AppendShortHex(std::string& out, uint32_t value) {
  int width = 1;
  while (width < 8 && (value >> (width * 4)) != 0) ++width;
  AppendHex(out, value, kLowerHex, width);
}

bool IsHexDigit16(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Reads one value into its comma-separated elements. `i` starts after the
// leading blanks; quoted text keeps its blanks, unquoted trailing blanks go.
std::vector<std::u16string> UnescapeValue(std::string_view s) {
  std::vector<std::u16string> elements;
  std::u16string current;
  std::size_t keep = 0;  // length of `current` up to its last significant character
  bool inQuotes = false;
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && IsSpace(s[i])) ++i;
  };
  skipBlanks();
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '\\') {
      if (i >= s.size()) break;
      const char e = s[i++];
      switch (e) {
        case 'a': current += u'\a'; break;
        case 'b': current += u'\b'; break;
        case 'f': current += u'\f'; break;
        case 'n': current += u'\n'; break;
        case 'r': current += u'\r'; break;
        case 't': current += u'\t'; break;
        case 'v': current += u'\v'; break;
        case 'x': {
          uint32_t value = 0;
          std::size_t digits = 0;
          while (i < s.size() && HexValue(s[i]) >= 0) value = (value << 4) | static_cast<uint32_t>(HexValue(s[i++])), ++digits;
          current += digits ? static_cast<char16_t>(value & 0xFFFF) : u'x';
          break;
        }
        case '\n':
        case '\r':  // a line continued on the next physical line
          if (i < s.size() && (s[i] == '\n' || s[i] == '\r') && s[i] != e) ++i;
          continue;
        default:
          if (e >= '0' && e <= '7') {
            uint32_t value = static_cast<uint32_t>(e - '0');
            while (i < s.size() && s[i] >= '0' && s[i] <= '7') value = (value << 3) | static_cast<uint32_t>(s[i++] - '0');
            current += static_cast<char16_t>(value & 0xFFFF);
          } else {
            current += FromLatin1(e);  // \" \' \? \\ and unknown escapes give the character
          }
      }
      keep = current.size();
    } else if (c == '"') {
      inQuotes = !inQuotes;
      keep = current.size();
    } else if (c == ',' && !inQuotes) {
      current.resize(keep);
      elements.push_back(current);
      current.clear();
      keep = 0;
      skipBlanks();
    } else {
      current += FromLatin1(c);
      if (inQuotes || !IsSpace(c)) keep = current.size();
    }
  }
  current.resize(keep);
  elements.push_back(current);
  return elements;
}

bool StartsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string EscapeKey(std::u16string_view key) {
  std::string out;
  for (char16_t ch : key) {
    if (ch == u'/') {
      out += '\\';
    } else if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'_' ||
               ch == u'-' || ch == u'.') {
      out += static_cast<char>(ch);
    } else if (ch <= 0xFF) {
      out += '%';
      AppendHex(out, ch, kUpperHex, 2);
    } else {
      out += "%U";
      AppendHex(out, ch, kUpperHex, 4);
    }
  }
  return out;
}

std::u16string UnescapeKey(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += u'/';
      continue;
    }
    if (c == '%') {
      if (i + 5 < text.size() && text[i + 1] == 'U') {
        uint32_t value = 0;
        bool ok = true;
        for (std::size_t k = 2; k < 6; ++k) ok = ok && HexValue(text[i + k]) >= 0, value = (value << 4) | static_cast<uint32_t>(HexValue(text[i + k]) & 0xF);
        if (ok) {
          out += static_cast<char16_t>(value);
          i += 5;
          continue;
        }
      }
      if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
        out += static_cast<char16_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
        continue;
      }
    }
    out += FromLatin1(c);  // a stray '%' stays as it is
  }
  return out;
}

std::string EncodeString(std::u16string_view value) {
  std::u16string text(value);
  if (text.find(u'\0') != std::u16string::npos)
    text = u"@String(" + text + u")";
  else if (!text.empty() && text.front() == u'@')
    text.insert(text.begin(), u'@');

  std::string out;
  bool needsQuotes = false;
  bool escapeHexDigit = false;  // after a \x or \0 escape a following hex digit must be escaped too
  for (char16_t ch : text) {
    if (ch == u';' || ch == u',' || ch == u'=') needsQuotes = true;
    if (escapeHexDigit && IsHexDigit16(ch)) {
      out += "\\x";
      AppendShortHex(out, ch);
      continue;
    }
    escapeHexDigit = false;
    switch (ch) {
      case u'\0': out += "\\0"; escapeHexDigit = true; break;
      case u'\a': out += "\\a"; break;
      case u'\b': out += "\\b"; break;
      case u'\f': out += "\\f"; break;
      case u'\n': out += "\\n"; break;
      case u'\r': out += "\\r"; break;
      case u'\t': out += "\\t"; break;
      case u'\v': out += "\\v"; break;
      case u'"':
      case u'\\':
        out += '\\';
        out += static_cast<char>(ch);
        break;
      default:
        if (ch <= 0x1F || ch >= 0x7F) {
          out += "\\x";
          AppendShortHex(out, ch);
          escapeHexDigit = true;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) out = '"' + out + '"';
  return out;
}

std::optional<std::u16string> DecodeString(std::string_view stored) {
  std::vector<std::u16string> elements = UnescapeValue(stored);
  if (elements.size() != 1) return std::nullopt;
  std::u16string& s = elements.front();
  if (StartsWith(s, u"@")) {
    if (!s.empty() && s.back() == u')') {
      if (StartsWith(s, u"@ByteArray(")) return s.substr(11, s.size() - 12);
      if (StartsWith(s, u"@String(")) return s.substr(8, s.size() - 9);
      for (std::u16string_view typed : {u"@Variant(", u"@DateTime(", u"@Rect(", u"@Size(", u"@Point("})
        if (StartsWith(s, typed)) return std::nullopt;
      if (s == u"@Invalid()") return std::nullopt;
    }
    if (StartsWith(s, u"@@")) return s.substr(1);
  }
  return std::move(s);
}

std::u16string NormaliseKeyPath(std::u16string_view path) {
  std::u16string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char16_t c = path[i] == u'\\' ? u'/' : path[i];
    if (c == u'/' && (out.empty() || out.back() == u'/')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == u'/') out.pop_back();
  return out;
}

IniDocument::IniDocument(std::string bytes) : bytes_(std::move(bytes)) { Scan(); }

// Splits the bytes into logical lines as Qt's reader does: a line ends at a
// newline or at a ';' outside quotes; a ';' that starts a line begins a
// comment up to the end of its physical line; a backslash protects the next
// byte (backslash-newline continues a line); quotes may span newlines.
void IniDocument::Scan() {
  entries_.clear();
  const std::string_view text(bytes_);
  std::u16string section;
  std::size_t pos = 0;
  while (pos < text.size()) {
    tail_ = OpenTail{};
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos >= text.size()) break;
    if (text[pos] == ';') {
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
      continue;
    }
    const std::size_t begin = pos;
    std::size_t equals = std::string_view::npos;
    bool inQuotes = false;
    std::size_t lastEscape = std::string_view::npos;  // where the line's last escape begins
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '=' && !inQuotes && equals == std::string_view::npos) {
        equals = pos;
      } else if ((c == '\n' || c == '\r' || c == ';') && !inQuotes) {
        break;
      } else if (c == '\\') {
        lastEscape = pos;
        ++pos;
        if (pos + 1 < text.size() && (text[pos] == '\n' || text[pos] == '\r') &&
            (text[pos + 1] == '\n' || text[pos + 1] == '\r') && text[pos + 1] != text[pos])
          ++pos;
      } else if (c == '"') {
        inQuotes = !inQuotes;
      }
      ++pos;
    }
    if (pos >= text.size()) {
      tail_.open = true;
      tail_.inQuote = inQuotes;
      const bool escaped = lastEscape != std::string_view::npos;
      tail_.pendingEscape = escaped && lastEscape + 1 == text.size();
      tail_.escapedReturn = escaped && lastEscape + 2 == text.size() && text.back() == '\r';
      tail_.bracketless = text[begin] == '[' && text.find(']', begin) == std::string_view::npos;
    }
    pos = std::min(pos, text.size());
    const std::string_view line = text.substr(begin, pos - begin);
    Entry entry;
    entry.begin = begin;
    entry.end = pos;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string_view name = TrimBlanks(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      if (EqualsIgnoringAsciiCase(name, "general"))
        section.clear();
      else if (EqualsIgnoringAsciiCase(name, "%general"))
        section = UnescapeKey(name.substr(1));
      else
        section = NormaliseKeyPath(UnescapeKey(name));
      entry.isSection = true;
      entry.path = section;
    } else if (equals != std::string_view::npos) {
      std::size_t keyEnd = equals;
      while (keyEnd > begin && IsBlank(text[keyEnd - 1])) --keyEnd;
      const std::u16string key = UnescapeKey(text.substr(begin, keyEnd - begin));
      entry.path = NormaliseKeyPath(section.empty() ? key : section + u"/" + key);
      entry.valueBegin = equals + 1;
      // Unquoted trailing blanks are not part of the value (a replaced value
      // keeps them), unless a backslash protects the first of them. Those of
      // a line the file's end leaves inside a quote are quoted.
      std::size_t end = pos;
      while (!inQuotes && end > entry.valueBegin && IsBlank(text[end - 1])) --end;
      std::size_t backslashes = 0;
      while (end - backslashes > entry.valueBegin && text[end - backslashes - 1] == '\\') ++backslashes;
      entry.end = backslashes % 2 == 1 && end < pos ? end + 1 : end;
    } else {
      continue;  // neither a section nor a key: Qt skips it, and so do edits
    }
    entries_.push_back(std::move(entry));
  }
}

std::optional<std::string_view> IniDocument::Find(const std::u16string& keyPath) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (!it->isSection && it->path == keyPath)
      return std::string_view(bytes_).substr(it->valueBegin, it->end - it->valueBegin);
  return std::nullopt;
}

std::size_t IniDocument::EndOfPhysicalLine(std::size_t pos) const {
  while (pos < bytes_.size() && bytes_[pos] != '\n' && bytes_[pos] != '\r') ++pos;
  if (pos < bytes_.size() && bytes_[pos] == '\r') ++pos;
  if (pos < bytes_.size() && bytes_[pos] == '\n') ++pos;
  return pos;
}

void IniDocument::CloseOpenTail() {
  if (!tail_.open) return;
  // A backslash with nothing to take takes an LF, and one that took a lone
  // CR the LF it would take anyway: each a continued line, which reads as
  // nothing, in a value and in Qt's reader alike.
  if (tail_.pendingEscape || tail_.escapedReturn) bytes_ += '\n';
  if (tail_.inQuote) {
    // A quote closed inside a section header's brackets would become part
    // of its name: the header gets its ']' first (Qt takes the name up to
    // the first one, blanks at its ends dropped).
    if (tail_.bracketless) bytes_ += ']';
    bytes_ += '"';
  }
  // The line's end: no escape is left to take it, and an LF is no partner
  // of an LF an escape took.
  bytes_ += '\n';
  Scan();
}

void IniDocument::Set(const std::u16string& keyPath, const std::string& storedValue) {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!it->isSection && it->path == keyPath) {
      bytes_.replace(it->valueBegin, it->end - it->valueBegin, storedValue);
      Scan();
      return;
    }
  }
  // As Qt lays keys out: the first path part is the section, the rest the key.
  const std::size_t slash = keyPath.find(u'/');
  const std::u16string section = slash == std::u16string::npos ? u"" : keyPath.substr(0, slash);
  const std::string line =
      EscapeKey(slash == std::u16string::npos ? keyPath : keyPath.substr(slash + 1)) + "=" + storedValue + "\n";

  std::size_t header = entries_.size();
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].isSection && entries_[i].path == section) header = i;
  std::size_t last = header;
  while (last + 1 < entries_.size() && !entries_[last + 1].isSection) ++last;
  std::size_t at = header == entries_.size() ? bytes_.size() : EndOfPhysicalLine(entries_[last].end);
  // A line added at the end must not become part of a last line left open.
  if (at == bytes_.size()) {
    CloseOpenTail();
    at = bytes_.size();
  }
  if (header == entries_.size()) {
    if (!bytes_.empty() && bytes_.back() != '\n' && bytes_.back() != '\r') bytes_ += '\n';
    if (!bytes_.empty()) bytes_ += '\n';
    std::string name = section.empty() ? "General" : EscapeKey(section);
    if (EqualsIgnoringAsciiCase(name, "general") && !section.empty()) name = "%" + name;
    bytes_ += "[" + name + "]\n" + line;
  } else {
    std::string insert = line;
    if (at == bytes_.size() && at > 0 && bytes_.back() != '\n' && bytes_.back() != '\r') insert = "\n" + insert;
    bytes_.insert(at, insert);
  }
  Scan();
}

bool IniDocument::RemoveGroup(const std::u16string& groupPath) {
  const auto inGroup = [&](const std::u16string& path) {
    return groupPath.empty() || path == groupPath ||
           (path.size() > groupPath.size() && path[groupPath.size()] == u'/' && StartsWith(path, groupPath));
  };
  bool removed = false;
  // From the back, so that the offsets of the entries before stay valid.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!inGroup(it->path)) continue;
    bytes_.erase(it->begin, EndOfPhysicalLine(it->end) - it->begin);
    removed = true;
  }
  if (removed) Scan();
  return removed;
}

}  // namespace Vorpex::Platform::detail
