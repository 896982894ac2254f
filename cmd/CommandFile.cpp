/*
 * Turns program arguments and the text of command files into tokens and hands them one by one to
 * the parser. ParseArguments runs first and may leave a file name in Settings.CommandFile;
 * ReadCommandFiles then loops as long as that field is filled, reading, decoding and tokenizing
 * one file per pass. The parser object carries all state between the two, and its ContinueParsing
 * flag ends either token loop early. Each failure leaves through Fail, so settings from a
 * half-read chain do not survive.
 */
#include "cmd/CommandFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "cmd/detail/TextDecoding.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

// The cast matters where wchar_t is signed: a negative value would otherwise count as a separator.
bool IsSeparator(wchar_t c) { return static_cast<uint32_t>(c) <= 32; }
// Code 31 is skipped before a token but kept inside a plain one.
bool EndsPlainToken(wchar_t c) { return IsSeparator(c) && c != 31; }

using FileIdentity = std::pair<dev_t, ino_t>;

// Sole owner of a descriptor, hence not copyable: a copy would close it twice. A negative value
// means nothing is open.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// False when the read fails or the file holds more than kMaxCommandFileBytes
// (a file may grow while it is read, and some report no size at all).
bool ReadAll(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Tested before appending, so bytes never grows past the limit; a file of exactly the limit
    // passes.
    if (bytes.size() + static_cast<size_t>(got) > kMaxCommandFileBytes) return false;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// Stops with "Wrong number of arguments" and nothing of the files read so far.
CommandFileResult Fail(CommandLineParser& parser, CommandFileStatus status, std::wstring path) {
  ResetCommandLineSettings(parser.Settings);
  parser.State = ParseState::ExpectCommandFile;
  parser.ContinueParsing = false;
  return {status, std::move(path)};
}

}  // namespace

std::vector<CommandToken> TokenizeCommandText(const std::wstring& text) {
  std::vector<CommandToken> tokens;
  const size_t n = text.size();
  size_t pos = 0;
  for (;;) {
    while (pos < n && IsSeparator(text[pos])) ++pos;
    if (pos >= n) break;
    size_t content = pos;  // first character after an opening quote
    CommandToken token;
    if (text[pos] == L'"') {
      content = pos + 1;
      const size_t close = text.find(L'"', content);
      const size_t end = close == std::wstring::npos ? n : close;
      token.Text = text.substr(content, end - content);
      pos = close == std::wstring::npos ? n : close + 1;
    } else {
      size_t end = pos;
      while (end < n && !EndsPlainToken(text[end])) ++end;
      token.Text = text.substr(pos, end - pos);
      pos = end;
    }
    if (!token.Text.empty() && token.Text[0] == L'-') {
      token.IsOption = true;
      token.Text.erase(0, 1);
      ++content;
    }
    // The search starts at content, not pos, because a quoted token may span lines: in "# a(LF)b"
    // c the comment ends at the LF, and b" and c become tokens. An empty quoted token skips both
    // tests and is kept.
    if (!token.Text.empty() && token.Text[0] == L'#') {
      // The comment runs from its "#" to the end of the line, past any quote.
      const size_t eol = text.find_first_of(L"\r\n", content);
      pos = eol == std::wstring::npos ? n : eol;
      continue;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::wstring DecodeArgument(const char* argument) {
  return argument == nullptr ? std::wstring() : Platform::PathBytesToWString(argument);
}

void ParseArguments(CommandLineParser& parser, int argc, const char* const* argv) {
  if (!parser.Settings.CommandFile.empty()) return;
  parser.InCommandFile = false;
  for (int i = 1; i < argc && parser.ContinueParsing; ++i) {
    std::wstring token = DecodeArgument(argv[i]);
    // Quotes and "#" have no special meaning here, unlike in a command file.
    const bool isOption = !token.empty() && token[0] == L'-';
    if (isOption) token.erase(0, 1);
    ParseCommandLineToken(parser, token, isOption);
  }
}

CommandFileResult ReadCommandFiles(CommandLineParser& parser) {
  // Device and inode identify a file, so another spelling of its path or a link to it still counts
  // as the same one.
  std::vector<FileIdentity> chain;
  while (!parser.Settings.CommandFile.empty()) {
    std::wstring path = parser.Settings.CommandFile;
    // Sixteen files can be read; naming a seventeenth fails before it is opened.
    if (chain.size() >= static_cast<size_t>(kMaxCommandFiles)) {
      return Fail(parser, CommandFileStatus::TooDeep, std::move(path));
    }
    std::string narrow;
    Platform::WStringToPathBytes(path, narrow);
    // Without O_NONBLOCK opening a named pipe would wait for a writer.
    FileDescriptor file(narrow.empty() ? -1 : open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // Checks the opened descriptor rather than the path, so the file examined is the one read.
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > kMaxCommandFileBytes) {
      return Fail(parser, CommandFileStatus::Unreadable, std::move(path));
    }
    const FileIdentity identity{info.st_dev, info.st_ino};
    if (std::find(chain.begin(), chain.end(), identity) != chain.end()) {
      return Fail(parser, CommandFileStatus::Cycle, std::move(path));
    }
    std::string bytes;
    if (!ReadAll(file.Get(), bytes)) {
      return Fail(parser, CommandFileStatus::Unreadable, std::move(path));
    }
    chain.push_back(identity);

    // This must empty Settings.CommandFile, or the next pass would meet the same file and report a
    // cycle.
    ResetCommandLineSettings(parser.Settings);
    parser.State = ParseState::ExpectDefaultParameterFile;
    parser.Problem.clear();
    parser.ContinueParsing = true;
    parser.InCommandFile = true;
    for (const CommandToken& token : TokenizeCommandText(detail::DecodeCommandFileBytes(bytes))) {
      if (!parser.ContinueParsing) break;
      ParseCommandLineToken(parser, token.Text, token.IsOption);
    }
  }
  return {};
}

}  // namespace Vorpex
