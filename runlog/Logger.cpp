/*
 * Collects errors, warnings and machine facts in the run log record and decides when that record
 * is saved. The Add methods record only while IsLogging, which AttachLogFile turns on for
 * VorpexCMDLogger, and otherwise call the hooks. AttachLogFile also settles whether WriteLog saves
 * during the run or the file waits for the last save, made by SaveFinal or else by the destructor.
 */
#include "runlog/Logger.h"

#include <filesystem>
#include <system_error>

#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

constexpr uint64_t kBytesPerMiB = 1048576;
constexpr uint64_t kFinalSaveRetries = 10;
constexpr uint32_t kFinalSaveDelayMs = 1000;

void AddMessage(std::vector<LogMessage>& list, const std::wstring& text) {
  list.push_back(LogMessage{text, {}});
}

// Without a message to belong to, the sub-line is dropped.
void AddSubLine(std::vector<LogMessage>& list, const std::wstring& text) {
  if (!list.empty()) list.back().SubInfo.push_back(text);
}

}  // namespace

void VorpexLogger::AddError(const std::wstring& text) {
  if (!IsLogging()) {
    OnErrorNotRecorded(text);
    return;
  }
  AddMessage(Errors, text);
  Status.Finished = true;
}

void VorpexLogger::AddError(const std::wstring& text, const std::wstring& subLine) {
  if (!IsLogging()) {
    OnErrorNotRecorded(text);
    OnErrorSubInfoNotRecorded(subLine);
    return;
  }
  AddMessage(Errors, text);
  AddErrorSubInfo(subLine);
  Status.Finished = true;
}

void VorpexLogger::AddErrorSubInfo(const std::wstring& text) {
  if (IsLogging()) {
    AddSubLine(Errors, text);
  } else {
    OnErrorSubInfoNotRecorded(text);
  }
}

void VorpexLogger::AddWarning(const std::wstring& text) {
  if (IsLogging()) {
    AddMessage(Warnings, text);
  } else {
    OnWarningNotRecorded(text);
  }
}

void VorpexLogger::AddWarning(const std::wstring& text, const std::wstring& subLine) {
  // Both calls test IsLogging themselves, so the text and the sub-line reach either the list or
  // their hooks.
  AddWarning(text);
  AddWarningSubInfo(subLine);
}

void VorpexLogger::AddWarningSubInfo(const std::wstring& text) {
  if (IsLogging()) {
    AddSubLine(Warnings, text);
  } else {
    OnWarningSubInfoNotRecorded(text);
  }
}

void VorpexLogger::CollectSystemInfo() { CollectSystemInfo(ReadSystemFacts()); }

void VorpexLogger::CollectSystemInfo(const SystemFacts& facts) {
  System.OperatingSystem = facts.OperatingSystem;
  System.Processor = ProcessorText(facts.Processor);
  System.Ram = facts.TotalMemoryBytes / kBytesPerMiB;
}

// An empty delay is replaced, so the writer is given one it can call.
VorpexCMDLogger::VorpexCMDLogger(SaveDelay delay)
    : m_Delay(delay ? std::move(delay) : SaveDelay(SleepMilliseconds)) {}

VorpexCMDLogger::~VorpexCMDLogger() {
  if (m_Writer && !m_FinalSaveDone) SaveLast();
}

void VorpexCMDLogger::AttachLogFile(const std::wstring& path) {
  m_Writer = std::make_unique<VyrVorpexLoggerInfoFile>(*this, m_Delay);
  m_Path = path;
  const std::filesystem::path target = Platform::ToFileSystemPath(path);
  std::error_code ec;
  // Asked now because the first WriteLog may create the file, after which a new log would look
  // like a previous one. An error counts as no file instead of throwing.
  m_WrittenAtTheEnd = std::filesystem::exists(target, ec);
  m_StreamTarget = Platform::IsStreamTarget(target);
}

bool VorpexCMDLogger::IsLogging() const { return m_Writer != nullptr; }

void VorpexCMDLogger::WriteLog(uint64_t retries, uint32_t delayMs) {
  if (m_Writer && !m_WrittenAtTheEnd) {
    // After a failure the next call makes a single attempt; if that succeeds, later calls get
    // their full retries back.
    m_LastWriteSucceeded = m_Writer->Save(m_Path, m_LastWriteSucceeded ? retries : 0, delayMs);
  }
}

bool VorpexCMDLogger::SaveLast() {
  // A device or pipe holds no previous log to keep, so it is still written. Both callers check
  // m_Writer first, as the line below needs it.
  if (m_KeepPrevious && m_WrittenAtTheEnd && !m_StreamTarget) return true;
  return m_Writer->Save(m_Path, kFinalSaveRetries, kFinalSaveDelayMs);
}

bool VorpexCMDLogger::SaveFinal() {
  if (!m_Writer) return true;
  // Set whatever the save's result, so the destructor does not go through all the retries a second
  // time.
  m_FinalSaveDone = true;
  m_LastWriteSucceeded = SaveLast();
  return m_LastWriteSucceeded;
}

}  // namespace Vorpex
