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
// What Qt's reader skips between lines, and so before a line's first byte:
// '\v' and '\f' are not among them, a line may start with them.
bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// ASCII white space, as QByteArray::trimmed() and strtoll() take it.
bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

std::string_view TrimAsciiSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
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

// The number of a key's %-escape as QByteArray::toInt(base 16) reads its
// bytes: the text ends at a zero byte; white space before and after, a sign
// and a "0x" before hex digits are taken; nothing when no digit is read or
// anything else is left.
std::optional<int32_t> KeyEscapeNumber(std::string_view digits) {
  digits = digits.substr(0, digits.find('\0'));
  std::size_t i = 0;
  while (i < digits.size() && IsAsciiSpace(digits[i])) ++i;
  bool negative = false;
  if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
  if (i + 2 < digits.size() && digits[i] == '0' && (digits[i + 1] == 'x' || digits[i + 1] == 'X') &&
      HexValue(digits[i + 2]) >= 0)
    i += 2;
  const std::size_t first = i;
  int32_t value = 0;
  while (i < digits.size() && HexValue(digits[i]) >= 0) value = value * 16 + HexValue(digits[i++]);
  if (i == first) return std::nullopt;
  while (i < digits.size() && IsAsciiSpace(digits[i])) ++i;
  if (i != digits.size()) return std::nullopt;
  return negative ? -value : value;
}

bool IsContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

// Appends bytes as QTextCodec's UTF-8 decoder reads them in one call: a
// byte-order mark at their start is dropped; each byte that begins no
// valid sequence (overlong, a surrogate, above U+10FFFF, a stray
// continuation) gives U+FFFD, as does a sequence cut off by the end and
// each of its bytes.
void AppendUtf8(std::u16string& out, std::string_view bytes) {
  std::size_t i = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i++]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      continue;
    }
    std::size_t need = 0;
    uint32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead < 0xE0) need = 1, least = 0x80, code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead < 0xF0) need = 2, least = 0x800, code = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead < 0xF5) need = 3, least = 0x10000, code = lead & 0x07u;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    const std::size_t available = bytes.size() - i;
    if (need != 0 && available < need) {
      if (!(available > 0 && !IsContinuationByte(at(0))) && !(available > 1 && !IsContinuationByte(at(1)))) {
        out.append(1 + available, u'\uFFFD');
        return;
      }
      need = 0;
    }
    bool valid = need != 0;
    for (std::size_t k = 0; valid && k < need; ++k) {
      valid = IsContinuationByte(at(k));
      code = (code << 6) | (at(k) & 0x3Fu);
    }
    valid = valid && code >= least && (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
    if (!valid) {
      out += u'\uFFFD';
      continue;
    }
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += need;
  }
}

// One value as Qt reads it: a single text, or a list when an unquoted comma
// separates elements.
struct ValueReading {
  bool isList = false;
  std::u16string text;
  std::vector<std::u16string> list;
};

// Cuts blanks (' ', '\t') from the end of `text`, not before `limit`.
void ChopBlanks(std::u16string& text, std::size_t limit) {
  while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
}

// Reads a value's text (from after '=' to the end of its line) step by step
// as Qt's reader does: blanks before an element go; escapes as in C, an
// unknown one (and a "\x" without a digit) stands for nothing; quotes
// switch quoting, and blanks after a closing quote go; an element with no
// quote loses the blanks at its end that follow its last escape or quote,
// unless the text ends in an escape.
ValueReading UnescapeValue(std::string_view s, bool utf8) {
  static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                         {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                         {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  ValueReading reading;
  std::u16string& current = reading.text;
  bool inQuotes = false, quoted = false, chop = true;
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < s.size() && IsBlank(s[i])) ++i;
  };
  skipBlanks();
  std::size_t chopLimit = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      if (++i >= s.size()) {
        chop = false;
        break;
      }
      const char e = s[i++];
      bool simple = false;
      for (const auto& escape : kEscapes)
        if (e == escape[0]) current += FromLatin1(escape[1]), simple = true;
      const bool hex = !simple && e == 'x' && i < s.size() && HexValue(s[i]) >= 0;
      const bool octal = e >= '0' && e <= '7';
      if (hex || octal) {
        uint32_t value = hex ? 0 : static_cast<uint32_t>(e - '0');
        if (hex)
          while (i < s.size() && HexValue(s[i]) >= 0) value = (value << 4) | static_cast<uint32_t>(HexValue(s[i++]));
        else
          while (i < s.size() && s[i] >= '0' && s[i] <= '7') value = (value << 3) | static_cast<uint32_t>(s[i++] - '0');
        current += static_cast<char16_t>(value & 0xFFFF);
        if (i >= s.size()) {
          chop = false;
          break;
        }
      } else if (!simple && e == 'x' && i >= s.size()) {
        chop = false;
        break;
      } else if (e == '\n' || e == '\r') {  // a line continued on the next physical line
        if (i < s.size() && (s[i] == '\n' || s[i] == '\r') && s[i] != e) ++i;
      }
      chopLimit = current.size();
    } else if (c == '"') {
      ++i;
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) {
        skipBlanks();
        chopLimit = current.size();
      }
    } else if (c == ',' && !inQuotes) {
      if (!quoted) ChopBlanks(current, chopLimit);
      reading.isList = true;
      reading.list.push_back(std::move(current));
      current.clear();
      quoted = false;
      ++i;
      skipBlanks();
      chopLimit = 0;
    } else {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '\\' && s[j] != '"' && s[j] != ',') ++j;
      if (utf8) AppendUtf8(current, s.substr(i, j - i));
      else
        for (std::size_t k = i; k < j; ++k) current += FromLatin1(s[k]);
      i = j;
    }
  }
  if (chop && !quoted) ChopBlanks(current, chopLimit);
  if (reading.isList) reading.list.push_back(current);
  return reading;
}

// The number of arguments Qt reads in a typed value "@Name(a b ...)" whose
// '(' is at `open`: one per blank and per ')'.
std::size_t TypedArguments(std::u16string_view s, std::size_t open) {
  std::size_t count = 0;
  for (std::size_t i = open + 1; i < s.size(); ++i) count += s[i] == u' ' || s[i] == u')';
  return count;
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
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      out += u'/';
      ++i;
      continue;
    }
    if (c != '%' || i + 1 == text.size()) {
      out += FromLatin1(c);
      ++i;
      continue;
    }
    const bool wide = text[i + 1] == 'U';
    const std::size_t digitsAt = i + (wide ? 2 : 1), digits = wide ? 4 : 2;
    const auto number =
        digitsAt + digits <= text.size() ? KeyEscapeNumber(text.substr(digitsAt, digits)) : std::nullopt;
    if (!number) {
      out += u'%';  // a stray '%' stays as it is
      ++i;
      continue;
    }
    out += static_cast<char16_t>(static_cast<uint32_t>(*number) & 0xFFFF);
    i = digitsAt + digits;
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

std::optional<std::u16string> DecodeString(std::string_view stored, bool utf8) {
  ValueReading reading = UnescapeValue(stored, utf8);
  if (reading.isList) return std::nullopt;
  std::u16string& s = reading.text;
  // Qt's typed values; one whose name Qt knows but whose arguments it does
  // not take stays a text.
  if (StartsWith(s, u"@")) {
    if (s.back() == u')') {
      if (StartsWith(s, u"@ByteArray(")) return s.substr(11, s.size() - 12);
      if (StartsWith(s, u"@String(")) return s.substr(8, s.size() - 9);
      if (StartsWith(s, u"@Variant(") || StartsWith(s, u"@DateTime(")) return std::nullopt;
      if (StartsWith(s, u"@Rect(")) {
        if (TypedArguments(s, 5) == 4) return std::nullopt;
      } else if (StartsWith(s, u"@Size(")) {
        if (TypedArguments(s, 5) == 2) return std::nullopt;
      } else if (StartsWith(s, u"@Point(")) {
        if (TypedArguments(s, 6) == 2) return std::nullopt;
      } else if (s == u"@Invalid()") {
        return std::nullopt;
      }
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

// Splits the bytes into logical lines as Qt's reader does: lines are
// separated by blanks, CRs and LFs (not by '\v' or '\f'); a line ends at a
// newline or at a ';' outside quotes; a ';' that starts a line begins a
// comment up to the end of its physical line; a backslash protects the next
// byte (backslash-newline continues a line); quotes may span newlines. A
// byte-order mark at the file's start is no part of a section header, but
// Qt reads the keys before the first section from the file's first byte:
// a key on the mark's line (blanks between) has the mark's three bytes, as
// Latin-1, at the start of its name.
void IniDocument::Scan() {
  entries_.clear();
  const std::string_view text(bytes_);
  utf8_ = text.starts_with(kByteOrderMark);
  std::u16string section;
  std::size_t pos = utf8_ ? kByteOrderMark.size() : 0;
  bool firstLine = true;
  while (pos < text.size()) {
    tail_ = OpenTail{};
    const std::size_t from = pos;
    while (pos < text.size() && IsLineSpace(text[pos])) ++pos;
    if (pos >= text.size()) break;
    const bool onTheMarksLine =
        utf8_ && firstLine && text.find_first_of("\n\r", from) >= pos && text[pos] != '[' && text[pos] != ';';
    firstLine = false;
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
      // The name up to the first ']', white space at its ends dropped;
      // "General" in any case is the top level, "%General" a group of that
      // name. Nothing else is changed: "[a\]" is the group "a/".
      const std::size_t close = line.find(']');
      const std::string_view name =
          TrimAsciiSpace(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      if (EqualsIgnoringAsciiCase(name, "general"))
        section.clear();
      else if (EqualsIgnoringAsciiCase(name, "%general"))
        section = UnescapeKey(name.substr(1)) + u"/";
      else
        section = UnescapeKey(name) + u"/";
      entry.isSection = true;
      entry.section = section;
    } else if (equals != std::string_view::npos) {
      const std::size_t keyBegin = onTheMarksLine ? 0 : begin;
      std::size_t keyEnd = equals;
      while (keyEnd > keyBegin && IsBlank(text[keyEnd - 1])) --keyEnd;
      entry.section = section;
      entry.path = section + UnescapeKey(text.substr(keyBegin, keyEnd - keyBegin));
      entry.afterMark = onTheMarksLine;
      entry.valueBegin = equals + 1;
      entry.lineEnd = pos;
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

const IniDocument::Entry* IniDocument::Winner(const std::u16string& keyPath) const {
  // Qt reads the sections in the order of their names, the lines of each
  // (wherever its headers stand) in file order; the last entry read holds.
  const Entry* winner = nullptr;
  for (const Entry& entry : entries_)
    if (!entry.isSection && entry.path == keyPath && (winner == nullptr || !(entry.section < winner->section)))
      winner = &entry;
  return winner;
}

std::optional<std::string_view> IniDocument::Find(const std::u16string& keyPath) const {
  const Entry* entry = Winner(keyPath);
  if (entry == nullptr) return std::nullopt;
  return std::string_view(bytes_).substr(entry->valueBegin, entry->lineEnd - entry->valueBegin);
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
  if (const Entry* entry = Winner(keyPath)) {
    bytes_.replace(entry->valueBegin, entry->end - entry->valueBegin, storedValue);
    Scan();
    return;
  }
  // As Qt lays keys out: the first path part is the section, the rest the key.
  const std::size_t slash = keyPath.find(u'/');
  const std::u16string section = slash == std::u16string::npos ? u"" : keyPath.substr(0, slash);
  const std::u16string sectionKey = slash == std::u16string::npos ? u"" : keyPath.substr(0, slash + 1);
  const std::string line =
      EscapeKey(slash == std::u16string::npos ? keyPath : keyPath.substr(slash + 1)) + "=" + storedValue + "\n";

  std::size_t header = entries_.size();
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].isSection && entries_[i].section == sectionKey) header = i;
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
  const std::u16string prefix = groupPath + u"/";
  const auto inGroup = [&](const Entry& entry) {
    if (groupPath.empty()) return true;
    if (entry.isSection) return StartsWith(entry.section, prefix);
    return entry.path == groupPath || StartsWith(entry.path, prefix);
  };
  bool removed = false;
  // From the back, so that the offsets of the entries before stay valid.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!inGroup(*it)) continue;
    std::size_t stop = EndOfPhysicalLine(it->end);
    // The line break of the mark's line stays, so that the next line does
    // not come to begin with the mark.
    if (it->afterMark) stop = std::min(stop, bytes_.find_first_of("\n\r", it->end));
    bytes_.erase(it->begin, stop - it->begin);
    removed = true;
  }
  if (removed) Scan();
  return removed;
}

}  // namespace Vorpex::Platform::detail
