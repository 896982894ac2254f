/*
 * Turns a run record into the XML run log and back. Saving builds the complete text in memory, a
 * TreeWriter driving a StringXMLWriter, and only then passes the bytes to the platform layer; each
 * attempt leaves an error code that the retry loop looks at. Loading registers the object as the
 * parser's handler, and OnElement routes what it is given by its ancestors to the reader of that
 * block. Element names appear once in the writing half and once in the reading half, so a change
 * to one needs the same change in the other; the two duration functions are tied in the same way.
 */
#include "runlog/LoggerInfoFile.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <string_view>
#include <thread>
#include <tuple>

#include "documents/TextConversion.h"
#include "documents/ValueText.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

using VyrSAX::FormatValueText;
using VyrSAX::MXMLWriterBase;

// The units are 64-bit like the elapsed time, so products and remainders keep the full width; a
// day comes to 86,400,000.
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr uint64_t kMsPerHour = 60 * kMsPerMinute;
constexpr uint64_t kMsPerDay = 24 * kMsPerHour;

// Stands for any character XML does not allow (a control character in a
// file name), so that a save never fails on a text.
constexpr wchar_t kReplacementChar = 0xFFFD;

// A wide path that names no bytes becomes empty, which every file operation refuses.
std::filesystem::path NativePath(const std::wstring& path) { return Vorpex::Platform::ToFileSystemPath(path); }

// Collects the document in memory; it reaches the disk whole or not at all.
class StringXMLWriter : public MXMLWriterBase {
 public:
  StringXMLWriter() : MXMLWriterBase(kUtf16) { SetReplacementChar(kReplacementChar); }
  // Reports success each time: running out of memory shows up as an exception from append, which
  // SaveOnce turns into an error code. The explicit count keeps the zero bytes that UTF-16 text
  // contains.
  bool WriteBytes(const void* bytes, size_t count) override {
    Bytes.append(static_cast<const char*>(bytes), count);
    return true;
  }
  std::string Bytes;
};

// Element writing that keeps going after a failure and remembers it.
class TreeWriter {
 public:
  explicit TreeWriter(MXMLWriterBase& writer) : m_Writer(writer) {}

  // Nothing here checks the nesting, so each Open needs a Close with the same name on the same
  // path through the caller.
  void Open(const wchar_t* name) { Track(m_Writer.StartElement(name)); }
  void Close(const wchar_t* name) { Track(m_Writer.EndElement(name)); }
  void Text(const wchar_t* name, const std::wstring& text) { Track(m_Writer.WriteElement(name, text)); }
  // The overloads match the record's field types exactly. A plain int argument would be ambiguous
  // between them, and so would a bool, which is why Bool has its own name.
  void Number(const wchar_t* name, uint64_t value) { Text(name, FormatValueText(value)); }
  void Number(const wchar_t* name, uint32_t value) { Text(name, FormatValueText(value)); }
  void Number(const wchar_t* name, double value) { Text(name, FormatValueText(value, 4, true)); }
  void Bool(const wchar_t* name, bool value) { Text(name, FormatValueText(value)); }
  // A zero is left out because a fresh record already holds 0 there, so reading the log back gives
  // the same value.
  void NonZero(const wchar_t* name, uint64_t value) {
    if (value != 0) Number(name, value);
  }
  // The test sees the unrounded value: 0.00001 still gets its element, although four decimals
  // cannot show it.
  void NonZero(const wchar_t* name, double value) {
    if (value != 0) Number(name, value);  // a NaN is written
  }
  bool Ok() const { return m_Ok; }

 private:
  // The write has already run as the argument by the time this is called, so an earlier failure
  // does not stop later writes, and a later success cannot clear the failure.
  void Track(bool ok) { m_Ok = ok && m_Ok; }

  MXMLWriterBase& m_Writer;
  bool m_Ok = true;
};

// The Properties element itself is written even when all its values are zero; only the children
// are optional.
void WriteProperties(TreeWriter& out, const LogProperties& p) {
  out.Open(L"Properties");
  out.NonZero(L"Volume", p.Volume);
  out.NonZero(L"SurfaceArea", p.SurfaceArea);
  out.NonZero(L"ContourLength", p.ContourLength);
  out.NonZero(L"NumberOfShells", p.NumberOfShells);
  out.NonZero(L"NumberOfTriangles", p.NumberOfTriangles);
  out.Close(L"Properties");
}

// One changed value is enough for all six to be written. A box left out stays at its markers when
// the log is read into a fresh record.
void WriteDimensions(TreeWriter& out, const LogDimensions& d) {
  if (d.IsEmpty()) return;
  const std::array<std::tuple<const wchar_t*, double, double>, 3> axes = {
      {{L"X", d.MinX, d.MaxX}, {L"Y", d.MinY, d.MaxY}, {L"Z", d.MinZ, d.MaxZ}}};
  out.Open(L"Dimensions");
  for (const auto& [axis, min, max] : axes) {
    out.Open(axis);
    out.Number(L"Min", min);
    out.Number(L"Max", max);
    out.Close(axis);
  }
  out.Close(L"Dimensions");
}

void WriteReinforcement(TreeWriter& out, const wchar_t* group, const LogReinforcementConnections& c) {
  // A group equal to a default-constructed one has only zero counters and would give an empty
  // element.
  if (c == LogReinforcementConnections{}) return;
  out.Open(group);
  out.NonZero(L"NUGr2P", c.NUGr2P);
  out.NonZero(L"NUF2P", c.NUF2P);
  out.NonZero(L"NUGu2P", c.NUGu2P);
  out.NonZero(L"NP2P", c.NP2P);
  out.Close(group);
}

// The outer comparison covers all three groups, so once Connections is opened at least one group
// inside it has something to write.
void WriteConnections(TreeWriter& out, const LogConnectionCounts& c) {
  if (c == LogConnectionCounts{}) return;
  out.Open(L"Connections");
  if (c.NormalConnections != LogNormalConnections{}) {
    const LogNormalConnections& n = c.NormalConnections;
    out.Open(L"NormalConnections");
    out.NonZero(L"NUGr2P", n.NUGr2P);
    out.NonZero(L"NUF2P", n.NUF2P);
    out.NonZero(L"NUGu2P", n.NUGu2P);
    out.NonZero(L"NDGu2P", n.NDGu2P);
    out.NonZero(L"NP2P", n.NP2P);
    out.Close(L"NormalConnections");
  }
  WriteReinforcement(out, L"BalancingReinforcementConnections", c.BalancingReinforcementConnections);
  WriteReinforcement(out, L"SuctionReinforcementConnections", c.SuctionReinforcementConnections);
  out.Close(L"Connections");
}

// Platform and Support are written even for a run without parts. Parts go out in list order, which
// matters because the reading side appends them as they come.
void WritePlatform(TreeWriter& out, const LogPlatformInfo& platform) {
  out.Open(L"Platform");
  for (const LogPartInfo& part : platform.Parts) {
    out.Open(L"Part");
    out.Text(L"InputFileName", part.InputFileName);
    out.Text(L"ParameterFileName", part.ParameterFileName);
    // Leaving the element out stands for the empty name, which is what a fresh part holds.
    if (!part.NoSupportVolumeInputFileName.empty()) {
      out.Text(L"NoSupportVolumeInputFileName", part.NoSupportVolumeInputFileName);
    }
    out.Bool(L"PointCalculationsReused", part.PointCalculationsReused);
    WriteProperties(out, part.Properties);
    WriteDimensions(out, part.Dimensions);
    out.Close(L"Part");
  }
  const LogSupportInfo& support = platform.Support;
  out.Open(L"Support");
  for (const std::wstring& name : support.OutputFileName) out.Text(L"OutputFileName", name);
  WriteProperties(out, support.Properties);
  WriteDimensions(out, support.Dimensions);
  WriteConnections(out, support.Connections);
  out.Close(L"Support");
  out.Close(L"Platform");
}

void WriteMessages(TreeWriter& out, const wchar_t* list, const wchar_t* item,
                   const std::vector<LogMessage>& messages) {
  if (messages.empty()) return;
  out.Open(list);
  for (const LogMessage& message : messages) {
    out.Open(item);
    // Description has to come before the SubInfo lines: ReadMessageElement starts a new message at
    // each Description and adds sub-lines to the latest one.
    out.Text(L"Description", message.Description);
    for (const std::wstring& line : message.SubInfo) out.Text(L"SubInfo", line);
    out.Close(item);
  }
  out.Close(list);
}

// --- Reading ---------------------------------------------------------------

bool IsContainer(const std::wstring& name) {
  // Elements that only group others and store nothing themselves. The root, Part and Support are
  // not listed because OnElement treats them separately: the root sets a flag and a Part adds a
  // list entry. Names match at any depth, without a look at the parent.
  static constexpr std::array<std::wstring_view, 19> kContainers = {
      L"Version",    L"System",
      L"General",    L"Status",
      L"Platform",   L"Warnings",
      L"Warning",    L"Errors",
      L"Error",      L"Properties",
      L"Dimensions", L"X",
      L"Y",          L"Z",
      L"Connections", L"NormalConnections",
      L"BalancingReinforcementConnections", L"SuctionReinforcementConnections",
      L"InternalInfo"};
  for (std::wstring_view container : kContainers) {
    if (name == container) return true;
  }
  return false;
}

bool HasToken(const std::wstring& text) {
  return text.find_first_not_of(L" \t\r\n\v\f") != std::wstring::npos;
}

// Stores nothing for a text without a number, a negative one or one that
// does not fit the width.
template <class T>
bool ReadUnsigned(const std::wstring& text, T& value) {
  // The sign is tested by hand because standard streams accept "-1" for an unsigned type and wrap
  // it to a huge value. Searching for the first non-blank character catches "  -1" as well.
  const size_t first = text.find_first_not_of(L" \t\r\n\v\f");
  if (first == std::wstring::npos || text[first] == L'-') return false;
  VyrSAX::MStreamTextIn in(text);
  // Extraction goes into a local, since a failed one may still write to its target; the caller's
  // value changes only on success.
  T read{};
  if (!(in >> read)) return false;
  value = read;
  return true;
}

bool ReadDouble(const std::wstring& text, double& value) {
  // A blank text returns before the extraction, so the field keeps what it held.
  if (!HasToken(text)) return false;
  VyrSAX::MStreamTextIn in(text);
  VyrSAX::ExtractDouble(in, value);
  return true;
}

bool ReadBool(const std::wstring& text, bool& value) {
  VyrSAX::MStreamTextIn in(text);
  VyrSAX::ExtractBool(in, value);
  return true;
}

// Serves both the parts and the support; the caller picks the target by the ancestors. An unknown
// name gives false and changes nothing.
bool ReadProperty(const std::wstring& name, const std::wstring& text, LogProperties& p) {
  if (name == L"Volume") return ReadDouble(text, p.Volume);
  if (name == L"SurfaceArea") return ReadDouble(text, p.SurfaceArea);
  if (name == L"ContourLength") return ReadDouble(text, p.ContourLength);
  if (name == L"NumberOfShells") return ReadUnsigned(text, p.NumberOfShells);
  if (name == L"NumberOfTriangles") return ReadUnsigned(text, p.NumberOfTriangles);
  return false;
}

bool ReadBoxValue(const std::wstring& axis, const std::wstring& name, const std::wstring& text,
                  LogDimensions& d) {
  // Both pointers are chosen by the same axis test, so they are null together and one check covers
  // both. Axis "Y" with name "Max" ends in d.MaxY.
  double* min = axis == L"X" ? &d.MinX : axis == L"Y" ? &d.MinY : axis == L"Z" ? &d.MinZ : nullptr;
  double* max = axis == L"X" ? &d.MaxX : axis == L"Y" ? &d.MaxY : axis == L"Z" ? &d.MaxZ : nullptr;
  if (min == nullptr) return false;
  if (name == L"Min") return ReadDouble(text, *min);
  if (name == L"Max") return ReadDouble(text, *max);
  return false;
}

bool ReadConnection(const std::wstring& group, const std::wstring& name, const std::wstring& text,
                    LogConnectionCounts& c) {
  if (group == L"NormalConnections") {
    LogNormalConnections& n = c.NormalConnections;
    // Handled apart from the shared counters because only the normal group has this field.
    if (name == L"NDGu2P") return ReadUnsigned(text, n.NDGu2P);
    uint64_t* counter = name == L"NUGr2P" ? &n.NUGr2P : name == L"NUF2P" ? &n.NUF2P
                      : name == L"NUGu2P" ? &n.NUGu2P : name == L"NP2P"  ? &n.NP2P : nullptr;
    // An unknown name leaves the pointer null, and the && then stops before it is dereferenced.
    return counter != nullptr && ReadUnsigned(text, *counter);
  }
  LogReinforcementConnections* r = group == L"BalancingReinforcementConnections"
                                       ? &c.BalancingReinforcementConnections
                                   : group == L"SuctionReinforcementConnections"
                                       ? &c.SuctionReinforcementConnections
                                       : nullptr;
  if (r == nullptr) return false;
  uint64_t* counter = name == L"NUGr2P" ? &r->NUGr2P : name == L"NUF2P" ? &r->NUF2P
                    : name == L"NUGu2P" ? &r->NUGu2P : name == L"NP2P"  ? &r->NP2P : nullptr;
  return counter != nullptr && ReadUnsigned(text, *counter);
}

// Takes the elements one level below a header block. Known texts are stored as they stand, even
// when empty. InstructionSet has no field in the record and falls through to false.
bool ReadHeaderElement(const std::wstring& parent, const std::wstring& name,
                       const std::wstring& text, VyrVorpexLoggerInfo& r) {
  if (parent == L"Version") {
    if (name == L"LogFileVersion") return ReadUnsigned(text, r.Version.LogFileVersion);
    // The comma expression assigns first and then yields true; the same form is used for the text
    // fields below.
    if (name == L"ApplicationVersion") return r.Version.ApplicationVersion = text, true;
  } else if (parent == L"System") {
    if (name == L"OperatingSystem") return r.System.OperatingSystem = text, true;
    if (name == L"Processor") return r.System.Processor = text, true;
    if (name == L"Ram") return ReadUnsigned(text, r.System.Ram);
    if (name == L"NumPhysicalCores") return ReadUnsigned(text, r.System.NumPhysicalCores);
    if (name == L"NumLogicalCores") return ReadUnsigned(text, r.System.NumLogicalCores);
  } else if (parent == L"General") {
    if (name == L"StartTime") return r.General.StartTime = text, true;
    if (name == L"NumCoresLimit") return ReadUnsigned(text, r.General.NumCoresLimit);
  } else if (parent == L"Status") {
    if (name == L"Finished") return ReadBool(text, r.Status.Finished);
    if (name == L"OperationInfo") return r.Status.OperationInfo = text, true;
    if (name == L"Progress") return ReadUnsigned(text, r.Status.Progress);
    // A malformed duration is stored as 0, and the element still counts as read.
    if (name == L"ElapsedTime") return r.Status.ElapsedTime = ParseIsoDuration(text), true;
  } else if (parent == L"InternalInfo") {
    if (name == L"ApplicationPath") return r.InternalInfo.ApplicationPath = text, true;
    if (name == L"CMDLine") return r.InternalInfo.CMDLine = text, true;
    if (name == L"ConfigFile") return r.InternalInfo.ConfigFile = text, true;
    if (name == L"TimeInfo") return r.InternalInfo.TimeInfo = text, true;
  }
  return false;
}

// Adds value × unit to total; false when the sum leaves 64 bits.
bool AddScaled(uint64_t& total, uint64_t value, uint64_t unit) {
  // Dividing the limit keeps the check itself from overflowing; the unit must not be 0. For days
  // the largest value that passes is 213,503,982,334.
  if (value > std::numeric_limits<uint64_t>::max() / unit) return false;
  const uint64_t scaled = value * unit;
  // Compares with the room left rather than adding first, because an unsigned sum would wrap
  // unnoticed. The total stays unchanged on failure.
  if (scaled > std::numeric_limits<uint64_t>::max() - total) return false;
  total += scaled;
  return true;
}

// Pads to at least two digits and never cuts: 7 gives "07", 120 stays "120".
std::wstring TwoDigits(uint64_t value) {
  return (value < 10 ? L"0" : L"") + FormatValueText(value);
}

}  // namespace

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Each remainder drops the larger units before the division. 93,784,005 ms splits into 1 day, 2
// hours, 3 minutes, 4 seconds and 5 ms and gives "P1DT02H03M04.005S".
std::wstring FormatIsoDuration(uint64_t milliseconds) {
  const uint64_t days = milliseconds / kMsPerDay;
  const uint64_t hours = milliseconds % kMsPerDay / kMsPerHour;
  const uint64_t minutes = milliseconds % kMsPerHour / kMsPerMinute;
  const uint64_t seconds = milliseconds % kMsPerMinute / kMsPerSecond;
  const uint64_t millis = milliseconds % kMsPerSecond;
  std::wstring text = L"P";
  if (days != 0) text += FormatValueText(days) + L"D";
  // Written even when hours and minutes are missing, since the parser accepts seconds only after a
  // "T".
  text += L"T";
  if (hours != 0) text += TwoDigits(hours) + L"H";
  if (minutes != 0) text += TwoDigits(minutes) + L"M";
  text += TwoDigits(seconds) + L".";
  // One zero here plus the padding of TwoDigits makes three digits: 5 gives "005", 45 gives "045",
  // 250 stays. The parser counts these digits as whole milliseconds, so dropping a leading zero is
  // harmless to it but not to other ISO readers.
  text += (millis < 100 ? L"0" : L"") + TwoDigits(millis) + L"S";
  return text;
}

uint64_t ParseIsoDuration(const std::wstring& text) {
  if (text.empty() || text[0] != L'P') return 0;
  uint64_t total = 0;
  bool timePart = false;
  bool fraction = false;
  // The loop header has no step: each branch moves i past what it consumed or returns.
  for (size_t i = 1; i < text.size();) {
    const wchar_t c = text[i];
    if (c == L' ') {
      ++i;
    } else if (c >= L'0' && c <= L'9') {
      uint64_t number = 0;
      for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - L'0');
        // Tests whether number * 10 + digit still fits before computing it. 18446744073709551615
        // passes; with a final 6 the limit falls to 1844674407370955160, which the number already
        // exceeds, so the result is 0.
        if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
        number = number * 10 + digit;
      }
      // Digits at the very end have no designator, which also keeps the next read inside the text.
      if (i == text.size()) return 0;
      const wchar_t designator = text[i++];
      bool ok = true;
      // Hours, minutes and seconds count only after "T", so an "M" in the date part, a month in
      // ISO terms, is refused. The "." closes the whole seconds and allows the "S" that follows to
      // add milliseconds: "PT01M02.250S" sums 60,000 + 2,000 + 250 to 62,250.
      switch (designator) {
        case L'D': ok = AddScaled(total, number, kMsPerDay); break;
        case L'H': ok = timePart && AddScaled(total, number, kMsPerHour); break;
        case L'M': ok = timePart && AddScaled(total, number, kMsPerMinute); break;
        case L'.':
          ok = timePart && AddScaled(total, number, kMsPerSecond);
          fraction = true;
          break;
        case L'S': ok = fraction && AddScaled(total, number, 1); break;
        default: break;  // an unknown designator is skipped with its number
      }
      // A refused field discards the sum so far, so no partial duration is returned.
      if (!ok) return 0;
    } else if (c == L'T') {
      timePart = true;
      ++i;
    } else {
      return 0;
    }
  }
  return total;
}

// An empty delay is replaced by the sleeping default, because calling an empty std::function
// throws, and Save calls it outside any try block.
VyrVorpexLoggerInfoFile::VyrVorpexLoggerInfoFile(VyrVorpexLoggerInfo& record, SaveDelay delay)
    : m_Record(record), m_Delay(delay ? std::move(delay) : SaveDelay(SleepMilliseconds)) {}

bool VyrVorpexLoggerInfoFile::Save(const std::wstring& path, uint64_t retries, uint32_t delayMs) {
  bool saved = SaveOnce(path);
  // Only ENOMEM ends the loop early; other errors use up the retries. With retries 3 and lasting
  // failure there are four attempts and three delays.
  for (uint64_t retry = 0; !saved && retry < retries && m_LastError != ENOMEM; ++retry) {
    m_Delay(delayMs);
    // Each attempt builds the text anew, so a retry writes the record as it is then, not as it was
    // at the first attempt.
    saved = SaveOnce(path);
  }
  return saved;
}

bool VyrVorpexLoggerInfoFile::SaveOnce(const std::wstring& path) {
  // A log is written from destructors and worker threads: nothing may
  // escape, the making of its path included.
  m_LastError = 0;
  try {
    const std::filesystem::path target = NativePath(path);
    // Stops before any text is made; the error is the one for a path that does not exist.
    if (target.empty()) return Failed(ENOENT);
    StringXMLWriter writer;
    // The text is complete before the target is touched, so a failure here leaves the previous
    // file as it was. EILSEQ stands for any failure the writer reports.
    if (!writer.StartDocument() || !WriteXml(writer)) return Failed(EILSEQ);
    // A device or a pipe is written into, never replaced; a pipe without a
    // reader is not waited for.
    if (Platform::IsStreamTarget(target)) {
      // The right side runs only after a failed write, so errno is read straight after the call
      // that set it, and a success leaves the error at 0.
      return Platform::WriteIntoStream(target, writer.Bytes) || Failed(errno);
    }
    int error = 0;
    return Platform::ReplaceFileContents(target, writer.Bytes, 0666, &error) || Failed(error);
  } catch (const std::bad_alloc&) {
    // This code is what tells Save not to try again.
    return Failed(ENOMEM);
  } catch (...) {
    return Failed(EIO);
  }
}

bool VyrVorpexLoggerInfoFile::Failed(int error) {
  // A 0 would read as success in LastError(), so an unexplained failure is kept as EIO. The
  // constant false lets callers return the call directly.
  m_LastError = error != 0 ? error : EIO;
  return false;
}

// Writes from the root element down; the caller must have started the document. The record is only
// read, so a writer on another thread has to be kept out for the duration of the call.
bool VyrVorpexLoggerInfoFile::WriteXml(MXMLWriterBase& writer) const {
  const VyrVorpexLoggerInfo& r = m_Record;
  TreeWriter out(writer);
  out.Open(L"VorpexLogInfo");

  out.Open(L"Version");
  // Takes the constant and not the record's own field, which may hold the version of an older log
  // that was loaded.
  out.Number(L"LogFileVersion", kRunLogFileVersion);
  out.Text(L"ApplicationVersion", r.Version.ApplicationVersion);
  out.Text(L"InstructionSet", L"x64");
  out.Close(L"Version");

  out.Open(L"System");
  out.Text(L"OperatingSystem", r.System.OperatingSystem);
  out.Text(L"Processor", r.System.Processor);
  out.Number(L"Ram", r.System.Ram);
  out.Number(L"NumPhysicalCores", r.System.NumPhysicalCores);
  out.Number(L"NumLogicalCores", r.System.NumLogicalCores);
  out.Close(L"System");

  out.Open(L"General");
  out.Text(L"StartTime", r.General.StartTime);
  out.Number(L"NumCoresLimit", r.General.NumCoresLimit);
  out.Close(L"General");

  out.Open(L"Status");
  out.Bool(L"Finished", r.Status.Finished);
  out.Text(L"OperationInfo", r.Status.OperationInfo);
  out.Number(L"Progress", r.Status.Progress);
  out.Text(L"ElapsedTime", FormatIsoDuration(r.Status.ElapsedTime));
  out.Close(L"Status");

  WritePlatform(out, r.Platform);
  WriteMessages(out, L"Warnings", L"Warning", r.Warnings);
  WriteMessages(out, L"Errors", L"Error", r.Errors);

  if (r.InternalInfo.Enabled) {
    const LogInternalInfo& info = r.InternalInfo;
    out.Open(L"InternalInfo");
    out.Bool(L"Multithreading", info.Multithreading);
    out.Text(L"ApplicationPath", info.ApplicationPath);
    out.Text(L"CMDLine", info.CMDLine);
    out.Text(L"ConfigFile", info.ConfigFile);
    out.Text(L"TimeInfo", info.TimeInfo);
    out.Close(L"InternalInfo");
  }

  out.Close(L"VorpexLogInfo");
  // The one place where a failed write anywhere in the tree becomes visible.
  return out.Ok();
}

bool VyrVorpexLoggerInfoFile::Load(const std::wstring& path) {
  // Cleared on each call, or a second load would accept a foreign document on the strength of the
  // first one's root.
  m_RootSeen = false;
  // Binary mode keeps the stream from translating line ends, which would damage two-byte
  // characters.
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in.is_open()) return false;
  VyrSAX::MXMLReader reader;
  // The parser calls back into OnElement during Parse. The reader is local, so the registration
  // ends with this call.
  reader.PushHandler(this);
  try {
    reader.Parse(in);
  } catch (...) {
    // Elements read before the error are already stored, so the record is emptied; that also drops
    // what it held before the load.
    m_Record.Reset();
    return false;
  }
  return m_RootSeen;
}

// The order of the tests matters: groups first, then the root, then a stop for anything outside a
// run log, and only then the elements that store values. The return value says whether the element
// was recognised and taken.
bool VyrVorpexLoggerInfoFile::OnElement(const std::wstring& name, VyrSAX::MXMLReader& reader) {
  if (IsContainer(name)) return true;
  if (name == L"VorpexLogInfo") {
    m_RootSeen = true;
    return true;
  }
  // Keeps a document with another root from storing anything.
  if (!m_RootSeen) return false;

  const std::wstring& parent = reader.GetAncestor(1);
  std::wstring text;
  reader.GetText(text);
  if (parent == L"Platform") {
    if (name == L"Part") {
      // The entry is added when the Part element itself arrives, so that its children find it at
      // the end of the list.
      m_Record.Platform.Parts.emplace_back();
      return true;
    }
    return name == L"Support";
  }
  if (parent == L"Warning") return ReadMessageElement(name, text, m_Record.Warnings);
  if (parent == L"Error") return ReadMessageElement(name, text, m_Record.Errors);
  // Both readers check the whole path up to Platform, which tells a part's Volume from the
  // support's. What neither claims is tried as a header element.
  if (ReadPartElement(name, reader) || ReadSupportElement(name, reader)) return true;
  return ReadHeaderElement(parent, name, text, m_Record);
}

bool VyrVorpexLoggerInfoFile::ReadPartElement(const std::wstring& name,
                                              const VyrSAX::MXMLReader& reader) {
  // Below Platform/Part: the part is the last one appended.
  const bool inPart = reader.GetAncestor(1) == L"Part" && reader.GetAncestor(2) == L"Platform";
  const bool inProperties = reader.GetAncestor(1) == L"Properties" &&
                            reader.GetAncestor(2) == L"Part" &&
                            reader.GetAncestor(3) == L"Platform";
  // A box value lies one level deeper than a property, as in Platform/Part/Dimensions/X/Min, so
  // ancestor 1 is the axis and Dimensions is ancestor 2.
  const bool inBox = reader.GetAncestor(2) == L"Dimensions" && reader.GetAncestor(3) == L"Part" &&
                     reader.GetAncestor(4) == L"Platform";
  // The check for an empty list protects back(), which is undefined without an element.
  if (!(inPart || inProperties || inBox) || m_Record.Platform.Parts.empty()) return false;
  LogPartInfo& part = m_Record.Platform.Parts.back();
  std::wstring text;
  reader.GetText(text);
  if (inProperties) return ReadProperty(name, text, part.Properties);
  if (inBox) return ReadBoxValue(reader.GetAncestor(1), name, text, part.Dimensions);
  if (name == L"InputFileName") return part.InputFileName = text, true;
  if (name == L"ParameterFileName") return part.ParameterFileName = text, true;
  if (name == L"NoSupportVolumeInputFileName") return part.NoSupportVolumeInputFileName = text, true;
  if (name == L"PointCalculationsReused") return ReadBool(text, part.PointCalculationsReused);
  return false;
}

// There is one support per record, so the target is fixed and only the path has to be checked.
bool VyrVorpexLoggerInfoFile::ReadSupportElement(const std::wstring& name,
                                                 const VyrSAX::MXMLReader& reader) {
  LogSupportInfo& support = m_Record.Platform.Support;
  std::wstring text;
  reader.GetText(text);
  const std::wstring& parent = reader.GetAncestor(1);
  if (parent == L"Support" && reader.GetAncestor(2) == L"Platform") {
    if (name != L"OutputFileName") return false;
    support.OutputFileName.push_back(text);
    return true;
  }
  if (parent == L"Properties" && reader.GetAncestor(2) == L"Support" &&
      reader.GetAncestor(3) == L"Platform") {
    return ReadProperty(name, text, support.Properties);
  }
  // What remains lies under Dimensions or Connections, with the axis or the connection group as
  // the parent; that name is passed on to choose the field.
  if (reader.GetAncestor(3) != L"Support" || reader.GetAncestor(4) != L"Platform") return false;
  if (reader.GetAncestor(2) == L"Dimensions") {
    return ReadBoxValue(parent, name, text, support.Dimensions);
  }
  if (reader.GetAncestor(2) == L"Connections") {
    return ReadConnection(parent, name, text, support.Connections);
  }
  return false;
}

bool VyrVorpexLoggerInfoFile::ReadMessageElement(const std::wstring& name, const std::wstring& text,
                                                 std::vector<LogMessage>& list) {
  // A Description always opens a new message, so two in a row give two messages, the first without
  // sub-lines.
  if (name == L"Description") {
    list.push_back(LogMessage{text, {}});
    return true;
  }
  // A sub-line before any message has nothing to belong to.
  if (name != L"SubInfo" || list.empty()) return false;
  list.back().SubInfo.push_back(text);
  return true;
}

}  // namespace Vorpex
