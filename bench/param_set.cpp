// vorpex_param_set: a parameter file with some values changed, for the
// end-to-end checks' variants (powder, baseplate, ...) of one file.
//
//   vorpex_param_set [-u] in.vorpex_par out.vorpex_par [Name=value]...
//
// Reads in.vorpex_par as VorpexCMD reads it, applies every Name=value in
// order (parameters/ParameterOverride.h: the file's element names, the
// parameter table's units, choices by name) and saves the set to
// out.vorpex_par as the front end's editor saves one. An unknown name, a
// text that is no number, or a value outside the parameter's range is
// refused with a message naming it; nothing is written then. With -u a
// value outside its parameter's range is written as given (a hand-edited
// file's value, which the generator limits with a warning). Exit status:
// 0 written, 1 refused or not written, 2 wrong command line.

#include <cstdio>
#include <string>
#include <vector>

#include "parameters/ParameterFile.h"
#include "parameters/ParameterOverride.h"
#include "parameters/Parameters.h"
#include "platform/TextConversion.h"

int main(int argc, char** argv) {
  using namespace Vorpex;
  const bool asGiven = argc > 1 && std::string(argv[1]) == "-u";
  if (asGiven) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: vorpex_param_set [-u] in.vorpex_par out.vorpex_par [Name=value]...\n");
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  VyrVorpexParameters set;
  ParameterFileReport report;
  if (!LoadParameterFile(Platform::Utf8ToWString(in), set, &report)) {
    std::fprintf(stderr, "vorpex_param_set: %s: %s\n", in.c_str(),
                 report.Error.empty() ? "cannot be read" : Platform::WStringToUtf8(report.Error).c_str());
    return 1;
  }
  for (int k = 3; k < argc; ++k) {
    std::string error;
    if (!ApplyParameterOverride(set, argv[k], error, asGiven ? OverrideRange::AsGiven : OverrideRange::Refused)) {
      std::fprintf(stderr, "vorpex_param_set: %s\n", error.c_str());
      return 1;
    }
  }
  bool saved = false;
  try {
    saved = SaveParameterFile(Platform::Utf8ToWString(out), set, false);
  } catch (...) {
    saved = false;
  }
  if (!saved) {
    std::fprintf(stderr, "vorpex_param_set: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
