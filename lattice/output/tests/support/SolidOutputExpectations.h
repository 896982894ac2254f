#pragma once

// The expectations the whole-run tests put on every solid output they
// write: each closed piece of a support or baseplate STL faces outward, and
// every slice output holds at every layer what that STL holds there.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lattice/output/tests/support/SliceSectionChecks.h"
#include "lattice/output/tests/support/SolidSections.h"

namespace Vorpex::testing {

// A ";FACES" STL is walls without thickness: it has no pieces to judge.
inline bool IsSolidStl(const std::string& bytes) { return bytes.compare(0, 12, ";ISSUP;SOLID") == 0; }

inline void ExpectOutwardPieces(const std::filesystem::path& stl) {
  const std::string bytes = ReadFileBytes(stl);
  ASSERT_TRUE(IsSolidStl(bytes)) << stl;
  const StlPieceFigures figures = StlPieceFiguresOfBytes(bytes);
  EXPECT_TRUE(figures.Clean()) << stl << ": " << figures.Text();
  EXPECT_GT(figures.Pieces, 0u) << stl;
}

// The files of a slice output: the file, or every file of a split folder.
inline std::vector<std::filesystem::path> SliceFilesOf(const std::filesystem::path& output) {
  if (!std::filesystem::is_directory(output)) return {output};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(output)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

inline void ExpectSlicesHoldTheStl(const std::filesystem::path& stl, const std::filesystem::path& output) {
  const SectionComparison c = CompareSlicesWithStl(ReadFileBytes(stl), SliceFilesOf(output));
  EXPECT_TRUE(c.Matches()) << output << " against " << stl << ": " << c.Text();
}

// Both, for a solid STL and the slice outputs of the same run.
inline void ExpectSolidOutputsAgree(const std::filesystem::path& stl,
                                    const std::vector<std::filesystem::path>& sliceOutputs) {
  ASSERT_NO_FATAL_FAILURE(ExpectOutwardPieces(stl));
  for (const std::filesystem::path& output : sliceOutputs) ExpectSlicesHoldTheStl(stl, output);
}

}  // namespace Vorpex::testing
