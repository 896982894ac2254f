#include "cmd/Usage.h"

#include <initializer_list>

namespace Vorpex {
namespace {

constexpr wchar_t kProgram[] = L"VorpexCMD.exe";
constexpr size_t kProgramColumn = sizeof kProgram / sizeof kProgram[0] - 1 + 2;
constexpr size_t kOptionColumn = 30;

void Line(UsageLayout& layout, const std::wstring& text) { layout.Text += text + L"\n"; }

// An option with its description lines: the first beside the option, the
// others below it.
void Entry(UsageLayout& layout, const std::wstring& option,
           std::initializer_list<std::wstring> lines) {
  bool first = true;
  for (const std::wstring& line : lines) {
    WrapUsageLine(layout, first ? option : std::wstring(), line);
    first = false;
  }
}

void Synopsis(UsageLayout& layout) {
  const std::wstring sequence =
      L"input_source destination [destination...] [[-ob:baseplate_destination] ...] "
      L"[-ps:parameter_source] [-r[:point_source]] [-t[:point_destination]] "
      L"[-ns:no_support_zone]";
  layout.ColumnWidth = 0;
  WrapUsageLine(layout, L"", L"Usage:");
  layout.ColumnWidth = kProgramColumn;
  WrapUsageLine(layout, kProgram, L"default_parameter_source");
  WrapUsageLine(layout, L"", sequence);
  WrapUsageLine(layout, L"", L"[[-a " + sequence + L"] ...]");
  WrapUsageLine(layout, L"", L"[-l[:log_file_destination]] [-mc:max_cores] [-c] [-p] [-i]");
  layout.ColumnWidth = 0;
  WrapUsageLine(layout, L"", L" or");
  layout.ColumnWidth = kProgramColumn;
  WrapUsageLine(layout, kProgram, L"-cmd_file command_line_source");
  Line(layout, L"");
}

void InputOptions(UsageLayout& layout) {
  Entry(layout, L"input_source",
        {L"Specifies the full path of the input file (*.stl, *.slc, *.sli, *.cli)"});
  Entry(layout, L"destination",
        {L"Specifies the full path of the output file (*.stl, *.slc, *.sli, *.cli)",
         L"Destinations of the same filetype accompanying equal or different input sources "
         L"need to point to the same folder",
         L"Destinations of the same set of filetypes need to accompany all different input "
         L"sources",
         L"Equal destinations accompanying different input sources are allowed (no wildcards "
         L"supported)",
         L"If destination is omitted for every input sequence, only intermediate points are "
         L"calculated"});
  Entry(layout, L"-ob:baseplate_destination",
        {L"Specifies the full path of the output file with the baseplate",
         L"Baseplate destinations of the same filetype accompanying equal or different input "
         L"sources need to point to the same folder",
         L"Baseplate destinations of the same set of filetypes need to accompany all different "
         L"input sources",
         L"Equal baseplate destinations accompanying different input sources are allowed (no "
         L"wildcards supported)",
         L"At least one baseplate destination must be specified if \"Enable Baseplate\" "
         L"parameter is on"});
  Entry(layout, L"-ps:parameter_source",
        {L"Specifies the full path of the parameter file",
         L"Overrides the \"Point distribution\" parameters of the default_parameters for the "
         L"preceding input_source",
         L"If source omitted, use default_parameter_source"});
  Entry(layout, L"-r:point_source",
        {L"Try and reuse previous point calculations stored into the full path source",
         L"If source omitted, try and reuse previous point calculations stored next to the "
         L"input file (input_source without extension extended with .vorpex_pnts) or try and "
         L"reuse previous point calculations stored into the qvrk input file"});
  Entry(layout, L"-t:point_destination",
        {L"Only when not reusing other calculations",
         L"Write out point calculations into the full path destination",
         L"If destination omitted, write out point calculations next to the input (input_source "
         L"without extension extended with .vorpex_pnts) or write out point calculations into "
         L"the qvrk input file"});
  // The option text waits in the layout and heads the next entry's line.
  WrapUsageLine(layout, L"-ns:no_support_zone", L"");
  Entry(layout, L"",
        {L"Specifies the full path of the no support zone (*.stl)",
         L"Every support intersecting this surface is discarded. Usage can lead to build "
         L"failures"});
}

void ProgramOptions(UsageLayout& layout) {
  Entry(layout, L"-a", {L"Add additional input(sequence)"});
  Entry(layout, L"-l:log_file_destination",
        {L"Write out a log file to the full path destination",
         L"If destination omitted, write out a log file next to the input file (input_source "
         L"without extension extended with _log.xml)"});
  Entry(layout, L"-mc:max_cores",
        {L"Specifies the maximum allowed number of cores to be used", L"type: unsigned integer",
         L"default: 0 (unlimited)"});
  Entry(layout, L"-c", {L"Enable colored ouput stl"});
  Entry(layout, L"-p", {L"Show a graphical progressbar"});
  Entry(layout, L"-i",
        {L"Specifies to use inches instead of millimeters (for both input and output files)"});
  Line(layout, L"");
  Entry(layout, L"-cmd_file", {L"Specify command line arguments via an external file"});
  Entry(layout, L"command_line_source", {L"Specifies the full path of the command file"});
  Line(layout, L"");
  Entry(layout, L"-?, -h", {L"Shows this help"});
}

void Help(UsageLayout& layout) {
  Synopsis(layout);
  layout.ColumnWidth = kOptionColumn;
  InputOptions(layout);
  ProgramOptions(layout);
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
  for (size_t c = 0; c < description.size();) {
    size_t end = c + chunk;
    if (description.size() - c < chunk) {
      end = description.size();
    } else {
      const size_t blank = description.rfind(L' ', c + chunk - 1);
      if (blank != std::wstring::npos && blank > c) end = blank;
    }
    layout.Text += head + description.substr(c, end - c) + L"\n";
    head.assign(w, L' ');
    c = end;
  }
}

std::wstring PrintUsage(const CommandLineParser& parser) {
  UsageLayout layout;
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
      Line(layout, L"Invalid switch");
      break;
    case ParseState::Help:
      Help(layout);
      break;
    case ParseState::ExpectDestinations:
      break;
    default:
      Line(layout, L"Wrong number of arguments");
      break;
  }
  return layout.Text;
}

}  // namespace Vorpex
