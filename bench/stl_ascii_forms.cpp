// ASCII STL files in every form writers use, whole and with each word
// damaged in each way, read from files through the STL reader and judged
// by what the generator wrote (mesh/tests/support/StlAsciiForms.h): a
// sound form must read to its facets; a damaged file must be refused
// naming the damaged line, showing a replaced word as written, or, where
// the damage leaves a sound file, read to every facet. Not a Google
// Benchmark: run by hand (the suite runs a short form of it).
//
//   stl_ascii_forms [-short] [-keep <folder>] [folder]   (default folder: $TMPDIR or /tmp)
//
// -short damages only the words of three facets and those between facets,
// and a few replacement texts, as the suite does. -keep copies every file
// judged wrong into the folder. Prints the files tried, those judged wrong
// and the faults found by kind (a file may show several), with the first
// few of each kind; exits 1 when it found any. A folder in memory
// (/dev/shm) makes the run take seconds rather than minutes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mesh/tests/support/StlAsciiForms.h"

namespace {

namespace fs = std::filesystem;
using namespace Vorpex;

struct Tally {
  std::size_t Files = 0;
  std::size_t Wrong = 0;  // files with at least one fault
  std::map<std::string, std::size_t> Faults;             // by kind
  std::map<std::string, std::vector<std::string>> Examples;
};

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Judge(Tally& tally, const std::string& bytes, const fs::path& path, const fs::path& keep,
           const std::string& name, const std::function<std::vector<std::string>(const test::StlReadOutcome&)>& judge) {
  Write(path, bytes);
  ++tally.Files;
  const std::vector<std::string> faults = judge(test::ReadStlForJudging(bytes, path.wstring()));
  tally.Wrong += faults.empty() ? 0 : 1;
  for (const std::string& fault : faults) {
    const std::string kind = fault.substr(0, fault.find(':'));
    ++tally.Faults[kind];
    if (tally.Examples[kind].size() < 5) tally.Examples[kind].push_back(name + ": " + fault);
  }
  if (!faults.empty() && !keep.empty()) Write(keep / (name + ".stl"), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  bool all = true;
  fs::path keep;
  fs::path folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-short") {
      all = false;
    } else if (arg == "-keep" && i + 1 < argc) {
      keep = argv[++i];
      fs::create_directories(keep);
    } else {
      folder = arg;
    }
  }
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = (folder / "stl-forms-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path work = pattern;
  const fs::path path = work / "part.stl";

  Tally tally;
  std::size_t forms = 0, damaged = 0;
  for (const test::StlAsciiForm& form : test::StlAsciiForms()) {
    ++forms;
    const test::StlAsciiFile file = test::WriteStlAsciiForm(form);
    const std::string label = std::to_string(forms) + "_" + form.Label();
    Judge(tally, file.Bytes, path, keep, label,
          [&](const test::StlReadOutcome& o) { return test::JudgeSoundForm(file, o); });
    const std::vector<test::StlDamageCase> damages = test::StlDamages(file, all);
    for (std::size_t d = 0; d < damages.size(); ++d) {
      ++damaged;
      Judge(tally, test::Damaged(form, file, damages[d].Damage), path, keep, label + "_damage_" + std::to_string(d),
            [&](const test::StlReadOutcome& o) { return test::JudgeDamage(file, damages[d], o); });
    }
  }
  fs::remove_all(work);

  std::size_t faults = 0;
  for (const auto& [kind, count] : tally.Faults) faults += count;
  std::printf("%zu files tried: %zu forms, %zu damaged files; %zu judged wrong, %zu faults\n", tally.Files, forms,
              damaged, tally.Wrong, faults);
  for (const auto& [kind, count] : tally.Faults) {
    std::printf("  %-20s %zu\n", kind.c_str(), count);
    for (const std::string& example : tally.Examples[kind]) std::printf("      %s\n", example.c_str());
  }
  return faults == 0 ? 0 : 1;
}
