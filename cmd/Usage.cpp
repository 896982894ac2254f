/*
 * Builds the usage text in memory and returns it as one string; nothing is printed here.
 * PrintUsage starts a UsageLayout, appends the banner and then, by the parser's state, one
 * message, the full help or nothing more. Help runs the blocks in the order they appear on screen,
 * and they send their options through Entry to WrapUsageLine, which sets them in two columns. The
 * blocks share the layout: ColumnWidth holds from the place that sets it until another changes it,
 * so their order matters.
 */
#include "cmd/Usage.h"

#include <initializer_list>

namespace Vorpex {
namespace {

constexpr wchar_t kProgram[] = L"VorpexCMD";
// The array size counts the closing null, hence the - 1: 10 - 1 + 2 = 11 columns, the nine letters
// of the name and two blanks.
constexpr size_t kProgramColumn = sizeof kProgram / sizeof kProgram[0] - 1 + 2;
// The longest option texts, such as "-cmd_file command_file", have 22 characters, which leaves two
// blanks before the description; one above 24 would be cut.
constexpr size_t kOptionColumn = 24;

// The text goes in as it is, without wrapping, so a literal passed here has to keep within the
// line limit itself.
void Line(UsageLayout& layout, const std::wstring& text) { layout.Text += text + L"\n"; }

// An option with its description lines: the first beside the option, the
// others below it.
void Entry(UsageLayout& layout, const std::wstring& option,
           std::initializer_list<std::wstring> lines) {
  bool first = true;
  for (const std::wstring& line : lines) {
    // Only the first line brings the option. It also clears the pending text, so the empty option
    // of the later lines gives them a blank column.
    WrapUsageLine(layout, first ? option : std::wstring(), line);
    first = false;
  }
}

void Synopsis(UsageLayout& layout) {
  Line(layout, L"Usage:");
  layout.ColumnWidth = kProgramColumn;
  Entry(layout, kProgram,
        {L"default_parameter_file input [destination...] [input options]",
         L"[-a input [input options]]... [run options]"});
  Line(layout, L" or");
  Entry(layout, kProgram, {L"-cmd_file command_file"});
  Line(layout, L" or");
  Entry(layout, kProgram, {L"-h | --help | -enable_telemetry | -disable_telemetry"});
  Line(layout, L"");
  Line(layout, L"Options start with \"-\". Relative paths are taken from the working folder,");
  Line(layout, L"in a command file from the command file's folder.");
  Line(layout, L"");
}

void Files(UsageLayout& layout) {
  Entry(layout, L"default_parameter_file", {L"Parameter file (.vorpex_par) of the run"});
  Entry(layout, L"input", {L"A part to support: .stl, .slc, .sli or .cli"});
  // A string stays on one output line while it is shorter than the 55 characters left beside the
  // option column (80 - 1 - 24); the last one, with 54, just fits. Leading blanks indent the
  // kinds, as nothing is trimmed.
  Entry(layout, L"destination",
        {L"A file that receives the supports of all inputs (only",
         L"the first input's destinations count); its extension",
         L"chooses the kind:",
         L"  .stl          binary STL",
         L"  .slc .sli .cli",
         L"                slices in one file",
         L"  .nes          the lattice as a binary record",
         L"  .slc.zip .sli.zip .cli.zip",
         L"                a zip archive of a split folder: one",
         L"                slice file per support component",
         L"Without destinations only point files are written (-t)"});
  Line(layout, L"");
}

void InputOptions(UsageLayout& layout) {
  Line(layout, L"Input options, for the input before them:");
  Entry(layout, L"-ob:baseplate_file",
        {L"Also write the baseplate (.stl .slc .sli .cli) when",
         L"the foundation type is Baseplate"});
  Entry(layout, L"-ps[:parameter_file]",
        {L"Take the input's point distribution from this file,",
         L"the rest from default_parameter_file; without a file",
         L"the input uses default_parameter_file alone"});
  Entry(layout, L"-r[:point_file]",
        {L"Reuse the support points of the point file (default:",
         L"the input's name with .vorpex_pnts). A point file",
         L"that is missing or does not fit the input and its",
         L"parameters gets a warning; the points are computed"});
  Entry(layout, L"-t[:point_file]",
        {L"Write the computed points to the point file (default",
         L"as -r). With -r and the same file it is a cache:",
         L"reused when it fits, else written anew; with another",
         L"file a reused point file is written there too. A",
         L"folder that cannot be made or written refuses the",
         L"run before anything is computed"});
  Entry(layout, L"-ns:zone_file",
        {L"No-support zone: supports crossing it are removed",
         L"(.stl; .slc .sli .cli with a warning). Unsupported",
         L"surfaces may deform or fail the build"});
  Line(layout, L"");
}

void RunOptions(UsageLayout& layout) {
  Line(layout, L"Run options:");
  Entry(layout, L"-a", {L"Starts the next input"});
  Entry(layout, L"-l[:log_file]",
        {L"Write the run log (default: the first input's name",
         L"with _log.xml); a device or pipe (/dev/null) is",
         L"written into"});
  Entry(layout, L"-mc:cores",
        {L"Use at most this many processor cores, a whole",
         L"number of at least 1 (default: all)"});
  Entry(layout, L"-c", {L"Colour the STL destinations by support kind"});
  Entry(layout, L"-p",
        {L"Show progress: a window when a display is set, else",
         L"a bar on standard error when that is a terminal"});
  Entry(layout, L"-i", {L"Inputs and destinations are in inches, not mm"});
  Entry(layout, L"-cmd_file command_file",
        {L"Read the command line from the file: UTF-16LE with",
         L"its byte-order mark, else UTF-8, where a byte that",
         L"is no part of UTF-8 stands for its Latin-1 character",
         L"(\\xfe for U+00FE); \"quote\" paths with blanks, #",
         L"starts a comment"});
  Entry(layout, L"-enable_telemetry",
        {L"Switch usage telemetry on (it never leaves this",
         L"machine)"});
  Entry(layout, L"-disable_telemetry", {L"Switch usage telemetry off"});
  Entry(layout, L"-h, --help", {L"Show this help"});
  Line(layout, L"");
}

void ExitStatuses(UsageLayout& layout) {
  Line(layout, L"Exit status:");
  // Three characters of status and two blanks; 80 - 1 - 5 = 74 characters remain for the meaning.
  layout.ColumnWidth = 5;
  Entry(layout, L"  0", {L"success, also with warnings; help; telemetry switched;",
                         L"replica recorded"});
  Entry(layout, L"  1", {L"set-up refused; run log, replica or telemetry switch",
                         L"failed; the program stopped"});
  Entry(layout, L"  2", {L"command-line error"});
  Entry(layout, L"  3", {L"a destination refused"});
  Entry(layout, L"  4", {L"run failed, or a zip destination not packed"});
  Entry(layout, L"  5", {L"run cancelled (Ctrl-C, SIGTERM, SIGHUP)"});
}

void Help(UsageLayout& layout) {
  Synopsis(layout);
  // Synopsis leaves its program column of 11 behind, so the width is set again before the option
  // blocks.
  layout.ColumnWidth = kOptionColumn;
  Files(layout);
  InputOptions(layout);
  RunOptions(layout);
  ExitStatuses(layout);
}

}  // namespace

void WrapUsageLine(UsageLayout& layout, const std::wstring& option,
                   const std::wstring& description) {
  if (!option.empty()) layout.Pending = option;
  if (description.empty()) return;
  const size_t w = layout.ColumnWidth;
  std::wstring head = layout.Pending.substr(0, w);
  head.resize(w, L' ');
  layout.Pending.clear();

  // A column as wide as the text still leaves one character per line.
  const size_t chunk = w + 1 < kUsageWidth ? kUsageWidth - 1 - w : 1;
  // With w = 24 a chunk holds 55 characters. A description of 60 whose last blank inside the limit
  // is at index 50 gives a first line of 24 + 50 characters; the next starts at that blank and
  // takes the remaining 10.
  for (size_t c = 0; c < description.size();) {
    // The hard cut, kept when the chunk has no usable blank; at least chunk characters remain in
    // that case, so end stays inside the description.
    size_t end = c + chunk;
    if (description.size() - c < chunk) {
      end = description.size();
    } else {
      const size_t blank = description.rfind(L' ', c + chunk - 1);
      // A continuation chunk begins with the blank it was broken at. Taking that blank again would
      // set end to c and the loop would never advance, so only a later one counts.
      if (blank != std::wstring::npos && blank > c) end = blank;
    }
    layout.Text += head + description.substr(c, end - c) + L"\n";
    head.assign(w, L' ');
    c = end;
  }
}

std::wstring PrintUsage(const CommandLineParser& parser) {
  UsageLayout layout;
  // One blank and 39 dashes make 40 characters, as long as the title line between the two rules.
  const std::wstring rule = L" " + std::wstring(39, L'-');
  Line(layout, rule);
  Line(layout, L"| Vorpex, Advanced Support Generation. |");
  Line(layout, rule);
  Line(layout, L"");
  switch (parser.State) {
    case ParseState::ExpectDefaultParameterFile:
      Line(layout, L"No arguments entered");
      break;
    case ParseState::Stopped:
      Line(layout, parser.Problem.empty() ? L"Invalid switch" : parser.Problem);
      break;
    case ParseState::Help:
      Help(layout);
      break;
    // The banner stands alone here; without this case the default would report a wrong number of
    // arguments.
    case ParseState::ExpectDestinations:
      break;
    default:
      Line(layout, L"Wrong number of arguments");
      break;
  }
  return layout.Text;
}

}  // namespace Vorpex
