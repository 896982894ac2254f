// Writes the seed corpora of the fuzz targets: WriteSeeds FOLDER [TARGET...]
// makes FOLDER/<target>/<seed> for the named targets (all without names).
// Exit 0 when every seed was written, 2 for a bad command line or a failed
// write.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/FuzzTargets.h"

int main(int argc, char** argv) {
  using Vorpex::Fuzz::FuzzTarget;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [TARGET...]\n", argv[0]);
    return 2;
  }
  Vorpex::Fuzz::StartFuzzing();
  std::vector<const FuzzTarget*> targets;
  for (int i = 2; i < argc; ++i) {
    const FuzzTarget* target = Vorpex::Fuzz::FindFuzzTarget(argv[i]);
    if (target == nullptr) {
      std::fprintf(stderr, "no fuzz target named %s\n", argv[i]);
      return 2;
    }
    targets.push_back(target);
  }
  if (targets.empty()) {
    for (const FuzzTarget& target : Vorpex::Fuzz::FuzzTargets()) targets.push_back(&target);
  }
  for (const FuzzTarget* target : targets) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / target->Name;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::vector<Vorpex::Fuzz::Seed> seeds = target->Seeds();
    for (const Vorpex::Fuzz::Seed& seed : seeds) {
      std::ofstream out(folder / seed.Name, std::ios::binary | std::ios::trunc);
      out.write(seed.Bytes.data(), static_cast<std::streamsize>(seed.Bytes.size()));
      out.close();
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / seed.Name).c_str());
        return 2;
      }
    }
    std::printf("%s: %zu seeds\n", target->Name, seeds.size());
  }
  return 0;
}
