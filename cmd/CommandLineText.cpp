#include "cmd/CommandLineText.h"

#include <string>
#include <utility>
#include <vector>

namespace Vorpex {
namespace {

class TextBuilder {
 public:
  explicit TextBuilder(ICommandFileReferences* references) : references_(references) {}

  std::wstring Ref(const std::wstring& path, const std::wstring& role) const {
    return references_ != nullptr ? references_->Reference(path, role) : path;
  }
  // `"<option><reference>"` and a line feed.
  void Quoted(const std::wstring& option, const std::wstring& path, const std::wstring& role) {
    text_ += L"\"" + option + Ref(path, role) + L"\"\n";
  }
  // A request with an optional path: `"<option>:<reference>"` or `<option>`.
  void Optional(const std::wstring& option, const std::wstring& path, const std::wstring& role) {
    if (path.empty()) {
      text_ += option + L"\n";
    } else {
      Quoted(option + L":", path, role);
    }
  }
  void Append(const std::wstring& text) { text_ += text; }
  std::wstring Take() { return std::move(text_); }

 private:
  ICommandFileReferences* references_;
  std::wstring text_;
};

void WriteSequence(TextBuilder& out, const CommandLineSettings& s, size_t index) {
  const InputSequence& sequence = s.InputSequences[index];
  const std::wstring n = s.InputSequences.size() == 1 ? L"" : std::to_wstring(index + 1);
  if (index > 0) out.Append(L"-a ");
  out.Quoted(L"", sequence.InputPath, L"input" + n);

  // One letter per output and baseplate output, written when the sequence
  // has more than one of them together: an output and a baseplate output of
  // the same type would otherwise share one name.
  wchar_t letter = L'a';
  const bool lettered = sequence.Outputs.size() + sequence.BaseplateOutputs.size() > 1;
  const auto outputRole = [&] {
    std::wstring role = L"output" + n;
    if (lettered) role += letter;
    ++letter;
    return role;
  };
  for (const std::wstring& output : sequence.Outputs) out.Quoted(L"", output, outputRole());
  for (const std::wstring& output : sequence.BaseplateOutputs) {
    out.Quoted(L"-ob:", output, outputRole());
  }
  if (!sequence.ParameterFile.empty() && sequence.ParameterFile != s.DefaultParameterFile) {
    out.Quoted(L"-ps:", sequence.ParameterFile, L"params" + n);
  }
  if (sequence.ReusePoints) out.Optional(L"-r", sequence.ReusePointsPath, L"point_input" + n);
  if (sequence.WritePoints) out.Optional(L"-t", sequence.WritePointsPath, L"point_output" + n);
  if (sequence.UseNoSupportZone) {
    // The zones a later -ns: replaced go first, in their order: the job that
    // reads the text back warns of them as this one does.
    wchar_t replaced = L'a';
    for (const std::wstring& zone : sequence.ReplacedNoSupportZones) {
      out.Quoted(L"-ns:", zone, L"replaced_no_support" + n + replaced++);
    }
    out.Quoted(L"-ns:", sequence.NoSupportZonePath, L"no_support" + n);
  }
}

}  // namespace

std::wstring BuildCommandLineText(const CommandLineParser& parser,
                                  ICommandFileReferences* references) {
  const CommandLineSettings& s = parser.Settings;
  if (parser.State == ParseState::Stopped && !s.CommandFile.empty()) {
    return L"-cmd_file \"" + s.CommandFile + L"\"";
  }
  if (parser.State != ParseState::ExpectDestinations) return {};

  TextBuilder out(references);
  out.Quoted(L"", s.DefaultParameterFile, L"default_params");
  for (size_t index = 0; index < s.InputSequences.size(); ++index) {
    WriteSequence(out, s, index);
  }
  if (s.LogRequested) out.Optional(L"-l", s.LogPath, L"log_file");
  if (s.MaxCores != 0) out.Append(L"-mc:" + std::to_wstring(s.MaxCores) + L" ");
  if (s.ColoredStl) out.Append(L"-c ");
  if (s.ShowProgressWindow) out.Append(L"-p ");
  if (!s.Millimetres) out.Append(L"-i ");
  return out.Take();
}

}  // namespace Vorpex
