// A stand-in for the generator in the batch tests. It reads its arguments as
// the generator does, records what it was given beside the run log
// ("<run log>.record", key=value lines), and then behaves as the first input
// file's first word tells it:
//
//   (empty), finish  finished run log "Operation OK", cell 100, exit 0
//   warn             finished "Operation finished with warnings", one warning
//   error            finished "Operation failed", one error, exit 0
//   fail37           run log not finished at 37 %, cell 37, exit 0
//   exit3            finished "Operation OK", exit 3
//   abort            no run log; abort()
//   sleep            run log at 10 %, a grandchild in its process group, both
//                    sleep 30 s (SIGTERM ends them)
//   stubborn         as sleep, both ignoring SIGTERM
//   cancellable      leaves the run log as it found it, a grandchild in its
//                    process group; on SIGTERM within 30 s exits 5, as the
//                    generator ends a cancelled run
//   unstoppable      as stubborn, but after 1 s finishes "Operation OK", exit 0
//   orphan           leaves a sleeping grandchild behind, then as finish
//
// Every finished log reports an elapsed time of 3456 ms. Names that vary
// from run to run are masked in the record: the command file's name as
// "tsgcfXXXXXX", a well-formed cell name as "Local_{GUID}"; the raw cell
// name, the process and the grandchild follow as "raw.*" lines.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "cmd/CommandFile.h"
#include "cmd/CommandLine.h"
#include "platform/FileReplacement.h"
#include "platform/ProgressCell.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/Regex.h"
#include "runlog/LoggerInfo.h"
#include "runlog/LoggerInfoFile.h"

namespace {

using Vorpex::Platform::WStringToUtf8;

std::string Narrow(const std::wstring& text) { return WStringToUtf8(text); }

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string MaskCommandFile(const std::string& path) {
  const std::filesystem::path p(path);
  static const std::regex unique("tsgcf[A-Za-z0-9]{6}");
  if (!std::regex_match(p.filename().string(), unique)) return path;
  return (p.parent_path() / "tsgcfXXXXXX").string();
}

std::string MaskCellName(const std::string& name) {
  static const std::regex guid("Local_\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  return std::regex_replace(name, guid, "Local_{GUID}");
}

// What the command file looks like: its mode, its first two bytes, whether a
// CR or LF code unit is in it.
void RecordCommandFile(std::ostringstream& out, const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.st_mode & 07777));
    out << "commandfile.mode=" << mode << "\n";
  }
  const std::string bytes = ReadBytes(path);
  out << "commandfile.bom=" << (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0 ? "FFFE" : "none") << "\n";
  bool lineEnd = false;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    if (bytes[i + 1] == 0 && (bytes[i] == '\n' || bytes[i] == '\r')) lineEnd = true;
  out << "commandfile.lineend=" << (lineEnd ? "yes" : "no") << "\n";
  out << "commandfile.evenlength=" << (bytes.size() % 2 == 0 ? "yes" : "no") << "\n";
  // The tokens, options with their "-".
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    units +=
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  for (const Vorpex::CommandToken& token : Vorpex::TokenizeCommandText(Vorpex::Platform::Utf16ToWString(units)))
    out << "token=" << (token.IsOption ? "-" : "") << MaskCellName(Narrow(token.Text)) << "\n";
}

void RecordProcess(std::ostringstream& out) {
  char target[256] = {};
  const ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
  out << "stdin=" << (n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("closed")) << "\n";
  out << "group=" << (getpgrp() == getpid() ? "own" : "inherited") << "\n";
  std::string inherited;
  for (int fd = 3; fd < 256; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) continue;
    if (!inherited.empty()) inherited += ',';
    inherited += std::to_string(fd);
  }
  out << "descriptors=" << (inherited.empty() ? "none" : inherited) << "\n";
}

void RecordSettings(std::ostringstream& out, const Vorpex::CommandLineParser& parser) {
  const Vorpex::CommandLineSettings& s = parser.Settings;
  out << "state=" << static_cast<int>(parser.State) << "\n";
  out << "default=" << Narrow(s.DefaultParameterFile) << "\n";
  for (const Vorpex::InputSequence& sequence : s.InputSequences) {
    out << "input=" << Narrow(sequence.InputPath) << "\n";
    for (const std::wstring& output : sequence.Outputs) out << "output=" << Narrow(output) << "\n";
    for (const std::wstring& output : sequence.BaseplateOutputs) out << "baseplate=" << Narrow(output) << "\n";
    if (sequence.ReusePoints) out << "reuse=" << Narrow(sequence.ReusePointsPath) << "\n";
    if (sequence.WritePoints) out << "write=" << Narrow(sequence.WritePointsPath) << "\n";
  }
  out << "log=" << (s.LogRequested ? Narrow(s.LogPath) : std::string("(none)")) << "\n";
  out << "mc=" << s.MaxCores << "\n";
  out << "colored=" << (s.ColoredStl ? 1 : 0) << "\n";
  out << "progress=" << (s.ShowProgressWindow ? 1 : 0) << "\n";
  out << "millimetres=" << (s.Millimetres ? 1 : 0) << "\n";
  out << "filemap=" << MaskCellName(Narrow(s.FileMapName)) << "\n";
}

void WriteRunLog(const std::wstring& path, bool finished, const wchar_t* info, uint64_t progress) {
  Vorpex::VyrVorpexLoggerInfo record;
  record.Status.Finished = finished;
  record.Status.OperationInfo = info;
  record.Status.Progress = progress;
  record.Status.ElapsedTime = finished ? 3456 : 0;
  if (std::wstring(info) == L"Operation finished with warnings")
    record.Warnings.push_back({L"Support point too close to the platform", {L"(1.0000, 2.0000, 3.0000)"}});
  if (std::wstring(info) == L"Operation failed")
    record.Errors.push_back({L"Input file cannot be read", {L"part.stl", L"second line"}});
  Vorpex::VyrVorpexLoggerInfoFile(record).SaveOnce(path);
}

std::string Behaviour(const std::wstring& inputPath) {
  std::istringstream content(ReadBytes(Narrow(inputPath)));
  std::string word;
  content >> word;
  return word.empty() ? "finish" : word;
}

void SleepSeconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

volatile sig_atomic_t terminationAsked = 0;
void OnTerminate(int) { terminationAsked = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::ostringstream record;
  record << "argv=";
  for (int i = 0; i < argc; ++i) record << (i > 0 ? "|" : "") << (i == 2 ? MaskCommandFile(argv[i]) : argv[i]);
  record << "\n";
  if (argc == 3) RecordCommandFile(record, argv[2]);
  RecordProcess(record);

  Vorpex::CommandLineParser parser;
  Vorpex::ParseArguments(parser, argc, argv);
  const Vorpex::CommandFileResult read = Vorpex::ReadCommandFiles(parser);
  if (read.Status != Vorpex::CommandFileStatus::Read || parser.State != Vorpex::ParseState::ExpectDestinations ||
      !parser.Settings.LogRequested || parser.Settings.InputSequences.empty()) {
    std::fprintf(stderr, "fake_vorpex_cmd: the arguments do not name a run\n");
    return 1;
  }
  RecordSettings(record, parser);
  const Vorpex::CommandLineSettings& settings = parser.Settings;
  std::unique_ptr<Vorpex::Platform::MProgressCell> cell;
  if (!settings.FileMapName.empty()) cell = Vorpex::Platform::MProgressCell::OpenExisting(settings.FileMapName);
  record << "cell=" << (cell ? "opened" : "none") << "\n";
  if (cell) record << "cell.start=" << cell->Load() << "\n";
  record << "raw.filemap=" << Narrow(settings.FileMapName) << "\n";
  record << "raw.pid=" << getpid() << "\n";

  const std::wstring& logPath = settings.LogPath;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(Narrow(logPath)).parent_path(), ec);
  const std::string behaviour = Behaviour(settings.InputSequences.front().InputPath);
  auto store = [&cell](uint16_t percent) {
    if (cell) cell->Store(percent);
  };
  auto writeRecord = [&record, &logPath] {
    Vorpex::Platform::ReplaceFileContents(Narrow(logPath) + ".record", record.str());
  };

  if (behaviour == "sleep" || behaviour == "stubborn" || behaviour == "cancellable" || behaviour == "unstoppable") {
    if (behaviour == "stubborn" || behaviour == "unstoppable") signal(SIGTERM, SIG_IGN);
    if (behaviour == "cancellable") signal(SIGTERM, OnTerminate);
    else WriteRunLog(logPath, false, L"Operation Uninitialised", 10);
    store(10);
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      SleepSeconds(30);
      _exit(0);
    }
    record << "raw.grandchild=" << grandchild << "\n";
    writeRecord();
    if (behaviour == "cancellable") {
      for (int step = 0; step < 600 && terminationAsked == 0; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return terminationAsked != 0 ? 5 : 0;
    }
    if (behaviour == "unstoppable") {
      SleepSeconds(1);
      store(100);
      WriteRunLog(logPath, true, L"Operation OK", 100);
      return 0;
    }
    SleepSeconds(30);
    return 0;
  }

  if (behaviour == "orphan") {
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      SleepSeconds(30);
      _exit(0);
    }
    record << "raw.grandchild=" << grandchild << "\n";
  }
  writeRecord();
  store(37);
  if (behaviour == "abort") abort();
  if (behaviour == "fail37") {
    WriteRunLog(logPath, false, L"Operation Uninitialised", 37);
    return 0;
  }
  store(100);
  if (behaviour == "warn") {
    WriteRunLog(logPath, true, L"Operation finished with warnings", 100);
  } else if (behaviour == "error") {
    WriteRunLog(logPath, true, L"Operation failed", 100);
  } else {
    WriteRunLog(logPath, true, L"Operation OK", 100);
  }
  return behaviour == "exit3" ? 3 : 0;
}
