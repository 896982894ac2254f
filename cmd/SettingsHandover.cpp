/*
 * Writes the command line settings as one flat byte string and reads them back field by field. No
 * field names or tags are stored, so the order of calls in EncodeCommandLineSettings is the
 * format: DecodeCommandLineSettings must read in the same order, and a change to one needs the
 * same change in the other and a new kMagic. Reader remembers its first failure, which lets the
 * decoder run through many reads and judge them together at the end.
 */
#include "cmd/SettingsHandover.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace Vorpex {
namespace {

// Changes whenever the layout below does: the program file may be replaced
// between the two starts.
constexpr std::string_view kMagic{"VorpexCMD settings 1\n", 21};

class Writer {
 public:
  Writer() { bytes_.append(kMagic); }
  // The four bytes go out in the machine's own byte order and Reader::Number copies them back
  // unchanged, so both ends must share that order.
  void Number(uint32_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void Flag(bool value) { bytes_.push_back(value ? '\1' : '\0'); }
  // The length comes first and no terminator follows: L"ab" takes 12 bytes, four for the count 2
  // and four for each character. An empty text is just a zero count.
  void Text(const std::wstring& text) {
    Number(static_cast<uint32_t>(text.size()));
    for (const wchar_t c : text) Number(static_cast<uint32_t>(c));
  }
  void Texts(const std::vector<std::wstring>& texts) {
    Number(static_cast<uint32_t>(texts.size()));
    for (const std::wstring& text : texts) Text(text);
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Every read fails once the bytes run out or hold what no writer wrote.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {
    ok_ = bytes_.substr(0, kMagic.size()) == kMagic;
    // For bytes shorter than kMagic this lies past the end, and bytes_.size() - at_ would wrap
    // around. The reads therefore test ok_ first, which is false in that case.
    at_ = kMagic.size();
  }
  bool Number(uint32_t& value) {
    if (!ok_ || bytes_.size() - at_ < sizeof value) return ok_ = false;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool Flag(bool& value) {
    if (!ok_ || at_ >= bytes_.size() || static_cast<uint8_t>(bytes_[at_]) > 1) return ok_ = false;
    value = bytes_[at_++] == '\1';
    return true;
  }
  // A count never exceeds what the bytes left can hold (four per item).
  bool Count(uint32_t& count) {
    if (!Number(count)) return false;
    // With 10 bytes left a count of 3 is refused, as 10 / 4 is 2, before Text or Texts allocates
    // room for it.
    if (count > (bytes_.size() - at_) / 4) ok_ = false;
    return ok_;
  }
  bool Text(std::wstring& text) {
    uint32_t size = 0;
    if (!Count(size)) return false;
    text.assign(size, L'\0');
    for (wchar_t& c : text) {
      uint32_t unit = 0;
      if (!Number(unit)) return false;
      c = static_cast<wchar_t>(unit);
    }
    return true;
  }
  bool Texts(std::vector<std::wstring>& texts) {
    uint32_t size = 0;
    if (!Count(size)) return false;
    texts.assign(size, std::wstring());
    for (std::wstring& text : texts) {
      if (!Text(text)) return false;
    }
    return true;
  }
  bool Ended() const { return ok_ && at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = false;
};

}  // namespace

std::string EncodeCommandLineSettings(const CommandLineSettings& s) {
  Writer out;
  out.Text(s.DefaultParameterFile);
  out.Number(static_cast<uint32_t>(s.InputSequences.size()));
  for (const InputSequence& q : s.InputSequences) {
    out.Text(q.InputPath);
    out.Texts(q.Outputs);
    out.Texts(q.BaseplateOutputs);
    out.Text(q.ParameterFile);
    out.Flag(q.ReusePoints);
    out.Text(q.ReusePointsPath);
    out.Flag(q.WritePoints);
    out.Text(q.WritePointsPath);
    out.Flag(q.UseNoSupportZone);
    out.Text(q.NoSupportZonePath);
    out.Texts(q.ReplacedNoSupportZones);
  }
  out.Flag(s.LogRequested);
  out.Text(s.LogPath);
  out.Flag(s.ColoredStl);
  out.Flag(s.ShowProgressWindow);
  out.Flag(s.Millimetres);
  out.Number(static_cast<uint32_t>(s.MaxCores));
  out.Text(s.CommandFile);
  out.Text(s.CommandFileFolder);
  out.Text(s.FileMapName);
  return out.Take();
}

bool DecodeCommandLineSettings(std::string_view bytes, CommandLineSettings& settings) {
  Reader in(bytes);
  CommandLineSettings s;
  uint32_t sequences = 0;
  in.Text(s.DefaultParameterFile);
  in.Count(sequences);
  for (uint32_t i = 0; i < sequences; ++i) {
    InputSequence q;
    in.Text(q.InputPath);
    in.Texts(q.Outputs);
    in.Texts(q.BaseplateOutputs);
    in.Text(q.ParameterFile);
    in.Flag(q.ReusePoints);
    in.Text(q.ReusePointsPath);
    in.Flag(q.WritePoints);
    in.Text(q.WritePointsPath);
    in.Flag(q.UseNoSupportZone);
    in.Text(q.NoSupportZonePath);
    // A count that Count refused still stands in sequences and may be huge, so the first failed
    // read has to end the loop.
    if (!in.Texts(q.ReplacedNoSupportZones)) return false;
    s.InputSequences.push_back(std::move(q));
  }
  uint32_t maxCores = 0;
  in.Flag(s.LogRequested);
  in.Text(s.LogPath);
  in.Flag(s.ColoredStl);
  in.Flag(s.ShowProgressWindow);
  in.Flag(s.Millimetres);
  in.Number(maxCores);
  in.Text(s.CommandFile);
  in.Text(s.CommandFileFolder);
  in.Text(s.FileMapName);
  if (!in.Ended()) return false;
  // The cast undoes the one made when encoding, so a negative value survives: -1 travels as
  // 4294967295 and comes back as -1.
  s.MaxCores = static_cast<int32_t>(maxCores);
  settings = std::move(s);
  return true;
}

}  // namespace Vorpex
