/*
 * Turns settings and file names into texts: which extensions count as inputs, where outputs go,
 * and the argument text for a generator call. The functions keep no shared state and touch no
 * files, so whether a point file exists must come in with the request. OutputFormatTraitsOf
 * supplies the traits that WritesSupportStl and BuildOutputNames read, and BuildOutputNames forms
 * both of its path stems through BuildOutputBase. The resulting paths reach BuildArgumentText
 * inside an ArgumentRequest, where they are quoted but not escaped.
 */
#include "gui/batch/BatchRules.h"

#include <algorithm>
#include <iterator>

namespace VorpexGUI {
namespace {

constexpr wchar_t kQuote = L'"';

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text) c = LowerAscii(c);
  return text;
}

// The size test comes first because the unsigned subtraction would otherwise wrap and compare
// would throw.
bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The name without its last four characters (the dot and a three-letter
// extension of every input).
std::wstring WithoutExtension(const std::wstring& name) {
  return name.size() >= 4 ? name.substr(0, name.size() - 4) : std::wstring();
}

std::wstring OwnExtension(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

// Option and path share one pair of quotes, so a path with blanks stays one argument. A double
// quote within the path would end it early; HoldsUnsafeCharacter detects such names.
void AppendQuoted(std::wstring& text, const std::wstring& option, const std::wstring& path) {
  text += L' ';
  text += kQuote;
  text += option;
  text += path;
  text += kQuote;
}

// Each baseplate output follows the flag of its main output. With both flags set the order is
// support STL, slice output, baseplate STL, baseplate slice output.
void AppendOutputs(std::wstring& text, const ArgumentRequest& request) {
  if (request.WriteSupportStl) AppendQuoted(text, L"", request.Outputs.SupportStl);
  if (request.WriteSliceOutput) AppendQuoted(text, L"", request.Outputs.SliceOutput);
  if (request.WriteSupportStl) AppendQuoted(text, L"-ob:", request.Outputs.BaseplateStl);
  if (request.WriteSliceOutput) AppendQuoted(text, L"-ob:", request.Outputs.BaseplateSliceOutput);
}

// With reuse on, "-t:" is always written but "-r:" only for an existing point file, so an input
// without one gets "-t:" alone.
void AppendPointFile(std::wstring& text, const ArgumentRequest& request, const ArgumentInput& input) {
  if (!request.ReusePoints) return;
  if (input.PointFileExists) AppendQuoted(text, L"-r:", input.PointFile);
  AppendQuoted(text, L"-t:", input.PointFile);
}

}  // namespace

OutputFormatTraits OutputFormatTraitsOf(int32_t outputFormat) {
  switch (static_cast<OutputFormat>(outputFormat)) {
    case OutputFormat::SlcAndStl: return {L".slc", true, false};
    case OutputFormat::SliAndStl: return {L".sli", true, false};
    case OutputFormat::CliAndStl: return {L".cli", true, false};
    case OutputFormat::SameAsInput: return {L"", false, true};
    case OutputFormat::Stl: return {L".stl", true, false};
    case OutputFormat::Slc: return {L".slc", false, false};
    case OutputFormat::Sli: return {L".sli", false, false};
    case OutputFormat::Cli: return {L".cli", false, false};
    case OutputFormat::SameAsInputAndStl:
    default: return {L"", true, true};
  }
}

// For example, "SLC; stl;" becomes "SLC;stl;" and gives the pieces "slc", "stl" and an empty one,
// which leaves "sli" and "cli". A piece written with a dot, such as ".stl", matches nothing.
std::vector<std::wstring> InputExtensions(const std::wstring& ignoreFormats) {
  std::vector<std::wstring> extensions = {L"stl", L"slc", L"sli", L"cli"};
  std::wstring text;
  std::copy_if(ignoreFormats.begin(), ignoreFormats.end(), std::back_inserter(text),
               [](wchar_t c) { return c != L' '; });
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring piece = LowerAscii(text.substr(start, end - start));
    if (!piece.empty()) {
      const auto found = std::find(extensions.begin(), extensions.end(), piece);
      // A repeated or unknown piece finds nothing, and erasing the end iterator would be
      // undefined.
      if (found != extensions.end()) extensions.erase(found);
    }
    start = end + 1;
  }
  return extensions;
}

bool HasInputExtension(const std::wstring& name, const std::wstring& extension) {
  if (name.size() < extension.size() + 1) return false;
  const size_t dot = name.size() - extension.size() - 1;
  return name[dot] == L'.' && LowerAscii(name.substr(dot + 1)) == LowerAscii(extension);
}

bool IsEarlierOutput(const std::wstring& name, const std::wstring& prefix, const std::wstring& postfix) {
  if (!prefix.empty()) {
    // A name shorter than the prefix is simply unequal here; compare clips the range and does not
    // throw.
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    // Prefix and postfix may overlap: with "s_" and "_", the name "s_.stl" matches both.
    return postfix.empty() || EndsWith(WithoutExtension(name), postfix);
  }
  return !postfix.empty() && EndsWith(WithoutExtension(name), postfix);
}

std::wstring SameAsInputExtension(const std::wstring& name) {
  return LowerAscii(name.size() >= 4 ? name.substr(name.size() - 4) : name);
}

// The comparison is case-sensitive, so ".STL" would count as a slice extension;
// SameAsInputExtension delivers lower case.
bool WantsSliceOutput(const std::wstring& sliceExtension) { return sliceExtension != L".stl"; }

bool WritesSupportStl(const OutputFormatTraits& traits, const std::wstring& sliceExtension) {
  return traits.SupportStl || sliceExtension == L".stl";
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  // An empty folder does not take this branch and yields "/" + name, a path at the root.
  if (!folder.empty() && folder.back() == L'/') return folder + name;
  return folder + L'/' + name;
}

// With prefix "s_", no postfix and the support folder on, "part.v2.stl" in "/w" gives
// "/w/Support/s_part.v2". For a platform the name is ignored, and a folder ending in "/" would
// give an empty stem.
std::wstring BuildOutputBase(const GuiSettingsRecord& settings, const std::wstring& folder, const std::wstring& name,
                             const std::wstring& prefix, const std::wstring& postfix, bool platform) {
  std::wstring stem;
  if (platform) {
    const size_t slash = folder.rfind(L'/');
    stem = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  } else {
    stem = name.substr(0, name.rfind(L'.'));
  }
  std::wstring base = settings.EnableSupportFolder ? JoinPath(folder, kSupportFolderName) : folder;
  return JoinPath(base, prefix + stem + postfix);
}

BatchOutputNames BuildOutputNames(const GuiSettingsRecord& settings, const OutputFormatTraits& traits,
                                  const std::wstring& folder, const std::wstring& name, bool platform) {
  const std::wstring b = BuildOutputBase(settings, folder, name, settings.Prefix, settings.Postfix, platform);
  const std::wstring p =
      BuildOutputBase(settings, folder, name, settings.BaseplatePrefix, settings.BaseplatePostfix, platform);
  // The name matters here even for a platform, whose stem comes from the folder: in the
  // same-as-input formats it still decides the slice extension.
  const std::wstring slice = traits.SameAsInput ? OwnExtension(name) : traits.SliceExtension;
  // The values fill BatchOutputNames by position, and all are wide strings, so a changed member
  // order would compile and silently swap paths.
  return {b + L".stl", b + slice, p + L".stl", p + slice, b + L"_log.xml"};
}

std::wstring PointFilePath(const std::wstring& inputPath) {
  // Every input has an extension, so the last dot is the input's own.
  const size_t dot = inputPath.rfind(L'.');
  if (dot == std::wstring::npos) return inputPath + L".vorpex_pnts";
  return inputPath.substr(0, dot + 1) + L"vorpex_pnts";
}

bool HoldsUnsafeCharacter(const std::wstring& name) {
  // Where wchar_t is signed, the test for c >= 0 keeps negative values from counting as control
  // characters.
  return std::any_of(name.begin(), name.end(),
                     [](wchar_t c) { return c == kQuote || (c >= 0 && c <= 0x1F) || c == 0x7F; });
}

// The test must stay the same as in HoldsUnsafeCharacter, so that each character that gets a name
// refused shows as "?".
std::wstring MaskUnsafeCharacters(const std::wstring& name) {
  std::wstring masked = name;
  for (wchar_t& c : masked)
    if (c == kQuote || (c >= 0 && c <= 0x1F) || c == 0x7F) c = L'?';
  return masked;
}

std::wstring CheckLine(const std::wstring& text) {
  std::wstring line = text;
  if (line.size() < kCheckLineTextWidth) line.append(kCheckLineTextWidth - line.size(), L' ');
  return line + L"<-- Check";
}

std::wstring SeparatorLine() { return std::wstring(kSeparatorWidth, L'-'); }

std::wstring ProcessingText(const std::wstring& lead, const std::wstring& name, std::size_t cut, std::size_t k,
                            std::size_t n) {
  // A cut beyond the end of the name takes the whole name.
  std::wstring text = lead + name.substr(0, cut);
  if (n >= 2) text += L" (" + std::to_wstring(k) + L" / " + std::to_wstring(n) + L")";
  return text;
}

std::wstring BuildArgumentText(const ArgumentRequest& request) {
  std::wstring text;
  text += kQuote;
  text += request.ParameterFile;
  text += kQuote;
  for (size_t i = 0; i < request.Inputs.size(); ++i) {
    if (i > 0) text += L" -a";
    AppendQuoted(text, L"", request.Inputs[i].Path);
    // The outputs are repeated after each input, although a platform's inputs share them.
    AppendOutputs(text, request);
    if (request.Platform) AppendPointFile(text, request, request.Inputs[i]);
  }
  AppendQuoted(text, L"-l:", request.Outputs.RunLog);
  // A file's point pieces follow the run log, whereas a platform's stand beside each input in the
  // loop. The empty test guards front().
  if (!request.Platform && !request.Inputs.empty()) AppendPointFile(text, request, request.Inputs.front());
  if (request.MaxCores != 0) text += L" -mc:" + std::to_wstring(request.MaxCores);
  if (request.ColoredStl) text += L" -c";
  text += L" -p";
  if (request.Inches) text += L" -i";
  if (!request.CellName.empty()) text += L" -filemap:" + request.CellName;
  return text;
}

}  // namespace VorpexGUI
