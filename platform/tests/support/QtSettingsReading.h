#pragma once

// What Qt's own settings reader reads in settings files: tests/qt/
// QtSettingsReader.cpp run as a child process, so that the registry
// stand-in's files are judged by the reader they must agree with. Only in
// test programs built with that helper (VORPEX_QT_SETTINGS_READER).

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Vorpex::Platform::testing {

struct QtReading {
  std::string Status;
  // key -> what it reads as: "text:<UTF-16 units>", "list:|<units>|...",
  // "type:<name>" (see tests/qt/QtSettingsReader.cpp). Keys are UTF-8, or
  // UTF-16 units ("006b 002f 0031") in the readings of ReadEachThroughQt.
  std::map<std::string, std::string> Values;
};

#ifdef VORPEX_QT_SETTINGS_READER
namespace detail {

// The reader's output for `arguments`; nullopt when it did not run or failed.
inline std::optional<std::string> RunQtReader(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = VORPEX_QT_SETTINGS_READER;
  std::vector<std::string> copies = arguments;
  argv.push_back(program.data());
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int output[2];
  if (pipe(output) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(output[1], 1);
    close(output[0]);
    close(output[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      text.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(output[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Splits the reader's lines into readings: with `each`, one per "file="
// line, else one in all.
inline std::vector<QtReading> ParseQtReadings(const std::string& text, bool each) {
  std::vector<QtReading> readings;
  if (!each) readings.emplace_back();
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (each && line.starts_with("file=")) {
      readings.emplace_back();
      continue;
    }
    if (readings.empty()) return {};
    const size_t equals = line.rfind('=');
    if (line.starts_with("status="))
      readings.back().Status = line.substr(7);
    else if (equals != std::string::npos)
      readings.back().Values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return readings;
}

}  // namespace detail

// What QSettings reads in `file`; nullopt when the reader did not run.
inline std::optional<QtReading> ReadThroughQt(const std::filesystem::path& file) {
  const auto text = detail::RunQtReader({file.string()});
  if (!text) return std::nullopt;
  const auto readings = detail::ParseQtReadings(*text, false);
  if (readings.size() != 1) return std::nullopt;
  return readings.front();
}

// What QSettings reads in each of `files`, in one run of the reader (each
// file by its own QSettings, so every path must be read once: Qt keeps
// what it read of a path and reads it again only when its size or time
// changed). Keys as UTF-16 units.
inline std::optional<std::vector<QtReading>> ReadEachThroughQt(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> arguments = {"--each"};
  for (const auto& file : files) arguments.push_back(file.string());
  const auto text = detail::RunQtReader(arguments);
  if (!text) return std::nullopt;
  auto readings = detail::ParseQtReadings(*text, true);
  if (readings.size() != files.size()) return std::nullopt;
  return readings;
}
#endif

}  // namespace Vorpex::Platform::testing
