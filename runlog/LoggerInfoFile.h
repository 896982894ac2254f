#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "documents/XMLReader.h"
#include "documents/XMLWriter.h"
#include "runlog/LoggerInfo.h"

namespace Vorpex {

// The run log version this system writes.
inline constexpr uint32_t kRunLogFileVersion = 3;

// Waits the given number of milliseconds between two attempts of a save.
using SaveDelay = std::function<void(uint32_t milliseconds)>;
// The default delay: sleeps the calling thread.
void SleepMilliseconds(uint32_t milliseconds);

// Milliseconds as an ISO-8601 duration: "P", the days with "D" when not 0,
// "T", the hours (two digits) with "H" and the minutes (two digits) with "M"
// when not 0, then always the seconds (two digits), "." and the milliseconds
// (three digits) with "S". 0 gives "PT00.000S", one day "P1DT00.000S".
std::wstring FormatIsoDuration(uint64_t milliseconds);
// The reverse, strict: 0 for any text that is not of the form
// P[nD][T[nH][nM][n.nS]]. The seconds need their fraction ("PT5S" gives 0),
// and the fraction's digits count as milliseconds as written ("PT03.5S" gives
// 3005). Blanks are skipped; a number followed by an unknown designator is
// skipped with it; a total beyond 64 bits gives 0.
uint64_t ParseIsoDuration(const std::wstring& text);

// Writes one run log record as the run log file and reads a run log into one.
//
// The file is UTF-16LE with byte-order mark and XML declaration, without any
// white space, attribute or self-closed element. Numbers never depend on the
// process locale: doubles in fixed notation with four decimals, unsigned
// integers in plain decimal digits, elapsed time as an ISO-8601 duration.
// A character XML does not allow is written as U+FFFD, so saving never raises.
//
// Saving replaces the file whole (platform/FileReplacement.h): a reader, a
// crash or a full disk sees the previous log or the new one, never a part.
// A character device or a pipe at the path is written into instead.
class VyrVorpexLoggerInfoFile : public VyrSAX::IXMLReader {
 public:
  // The record is not owned and must outlive this object.
  explicit VyrVorpexLoggerInfoFile(VyrVorpexLoggerInfo& record, SaveDelay delay = SleepMilliseconds);

  // One SaveOnce, then while it fails up to `retries` more, each after the
  // delay of delayMs; none after an attempt that failed for want of memory
  // (LastError() ENOMEM), which a wait does not bring back while the run
  // that ran short still holds what it took. The result of the last
  // attempt. The path is wide; the file name on disk is its UTF-8 form.
  bool Save(const std::wstring& path, uint64_t retries, uint32_t delayMs);
  // Writes the record to the path; false (the previous file unchanged) when
  // the file cannot be written. The record is not changed.
  bool SaveOnce(const std::wstring& path);
  // Why the last attempt failed: the errno of the write, rename or flush
  // (ENOSPC, EFBIG, EIO, ...), ENOMEM when memory ran out as the text was
  // made; 0 after an attempt that succeeded and before any.
  int LastError() const { return m_LastError; }
  // The element tree below the document start; false when a write failed.
  bool WriteXml(VyrSAX::MXMLWriterBase& writer) const;

  // Reads a run log into the record, which should be fresh: values the file
  // lacks keep what the record holds, and lists are appended to. True when
  // the root element "VorpexLogInfo" was read. An unopenable file gives false
  // with the record untouched; a malformed one false with the record Reset;
  // a document with another root false with nothing stored.
  bool Load(const std::wstring& path);

  bool OnElement(const std::wstring& name, VyrSAX::MXMLReader& reader) override;

 private:
  bool ReadPartElement(const std::wstring& name, const VyrSAX::MXMLReader& reader);
  bool ReadSupportElement(const std::wstring& name, const VyrSAX::MXMLReader& reader);
  bool ReadMessageElement(const std::wstring& name, const std::wstring& text,
                          std::vector<LogMessage>& list);
  // Keeps `error` (EIO for 0) as LastError(); false.
  bool Failed(int error);

  VyrVorpexLoggerInfo& m_Record;
  SaveDelay m_Delay;
  int m_LastError = 0;
  bool m_RootSeen = false;
};

}  // namespace Vorpex
