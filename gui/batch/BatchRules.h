#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/common/GuiSettingsProfile.h"

// The rules by which a batch picks its inputs, names the generator's outputs
// and words the generator's arguments and the batch log. Pure functions of
// their arguments; paths are wide texts joined with "/".
namespace VorpexGUI {

// The generator's name in the batch log's texts.
inline constexpr wchar_t kGeneratorName[] = L"VorpexCMD";
// The batch log in the working folder.
inline constexpr wchar_t kBatchLogName[] = L"Vorpex_batch_info.txt";
// The folder below an input's folder that takes the outputs when the profile
// asks for a support folder.
inline constexpr wchar_t kSupportFolderName[] = L"Support";
// Where a run log's verdict line ends: 90 characters of text and blanks, then
// "<-- Check"; as wide as the separator line.
inline constexpr std::size_t kCheckLineTextWidth = 90;
inline constexpr std::size_t kSeparatorWidth = 99;

// What an output format asks for. In the same-as-input formats the slice
// extension is the input's own and SliceExtension is empty.
struct OutputFormatTraits {
  std::wstring SliceExtension;  // ".slc", ".sli", ".cli" or ".stl"
  bool SupportStl = false;      // the format asks for a support STL
  bool SameAsInput = false;
};
// The traits of an OutputFormat value; a value outside 0..8 is taken as
// SameAsInputAndStl, the default format.
OutputFormatTraits OutputFormatTraitsOf(int32_t outputFormat);

// The input extensions the batch looks for, without dot, in this order:
// "stl", "slc", "sli", "cli", less those the IgnoreFormats text names. The
// text is read without blanks and cut at ";"; each piece is compared in
// lower case (A to Z only) and removes the first equal extension.
std::vector<std::wstring> InputExtensions(const std::wstring& ignoreFormats);

// True when `name` ends with "." + `extension`, letters compared without
// regard to ASCII case ("PART.SLI" has "sli").
bool HasInputExtension(const std::wstring& name, const std::wstring& extension);

// True when `name` is an output of an earlier batch. With a prefix: the name
// begins with it and, when a postfix is given, the name without its last four
// characters ends with the postfix. Without a prefix but with a postfix: the
// name without its last four characters ends with it. Case-sensitive.
bool IsEarlierOutput(const std::wstring& name, const std::wstring& prefix, const std::wstring& postfix);

// The slice extension an input gives in the same-as-input formats: its last
// four characters with A to Z in lower case.
std::wstring SameAsInputExtension(const std::wstring& name);

// True when the slice extension asks for a slice output (it is not ".stl"),
// and when the support STL is written (the format asks for it, or the slice
// extension is ".stl").
bool WantsSliceOutput(const std::wstring& sliceExtension);
bool WritesSupportStl(const OutputFormatTraits& traits, const std::wstring& sliceExtension);

// The five paths a generator run writes.
struct BatchOutputNames {
  std::wstring SupportStl;
  std::wstring SliceOutput;
  std::wstring BaseplateStl;
  std::wstring BaseplateSliceOutput;
  std::wstring RunLog;
  bool operator==(const BatchOutputNames&) const = default;
};

// folder + "/" + name ("/" only once when the folder ends with one).
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// folder, then "/Support" when the profile asks for a support folder, then
// "/" + prefix + stem + postfix. The stem is, for a platform, the folder's
// last component, else the name up to its last ".".
std::wstring BuildOutputBase(const GuiSettingsRecord& settings, const std::wstring& folder, const std::wstring& name,
                             const std::wstring& prefix, const std::wstring& postfix, bool platform);

// With B the output base of Prefix and Postfix and P that of BaseplatePrefix
// and BaseplatePostfix: B.stl, B + slice extension, P.stl, P + slice
// extension, B_log.xml. In the same-as-input formats the slice extension is
// the name's own from its last "." (case kept).
BatchOutputNames BuildOutputNames(const GuiSettingsRecord& settings, const OutputFormatTraits& traits,
                                  const std::wstring& folder, const std::wstring& name, bool platform);

// The point file of an input: its path up to and including its last "."
// followed by "vorpex_pnts".
std::wstring PointFilePath(const std::wstring& inputPath);

// Names that cannot go into the generator's command file: they hold a double
// quote, a character U+0000 to U+001F, or U+007F.
bool HoldsUnsafeCharacter(const std::wstring& name);
// The name with "?" in place of each such character.
std::wstring MaskUnsafeCharacters(const std::wstring& name);

// text, blanks up to 90 characters, "<-- Check". A longer text is not cut.
std::wstring CheckLine(const std::wstring& text);
// 99 "-".
std::wstring SeparatorLine();

// lead + the first `cut` characters of the name, then " (k / n)" when n is 2
// or more: "Processing file: part.stl (2 / 3)".
std::wstring ProcessingText(const std::wstring& lead, const std::wstring& name, std::size_t cut, std::size_t k,
                            std::size_t n);

// One input of a generator call.
struct ArgumentInput {
  std::wstring Path;       // absolute
  std::wstring PointFile;  // PointFilePath(Path)
  bool PointFileExists = false;
};

// Everything a generator call's argument text holds.
struct ArgumentRequest {
  std::wstring ParameterFile;
  // One input for a file; the inputs of a platform, which share its outputs.
  std::vector<ArgumentInput> Inputs;
  bool Platform = false;
  BatchOutputNames Outputs;
  bool WriteSupportStl = false;
  bool WriteSliceOutput = false;
  bool ReusePoints = false;  // TryAndReusePointCalculations
  int32_t MaxCores = 0;      // 0: no "-mc:"
  bool ColoredStl = false;
  bool Inches = false;
  std::wstring CellName;  // empty: no progress cell
};

// The generator's arguments as one command-file text (Q a double quote):
// Q parameter file Q; per input (" -a" before every input but the first)
// " " Q input Q, the outputs asked for (support STL, slice output, then
// " " Q "-ob:" baseplate Q for each), and for a platform the point pieces;
// " " Q "-l:" run log Q; for a file the point pieces (" " Q "-r:" point file
// Q when it exists, then " " Q "-t:" point file Q, when points are reused);
// " -mc:" n, " -c", " -p" (always), " -i", " -filemap:" cell name. No line end.
std::wstring BuildArgumentText(const ArgumentRequest& request);

}  // namespace VorpexGUI
