#pragma once

// Test helpers that read a written STL file with admesh (libadmesh-dev; the
// including test program links it) the way a user's tools would.

#include <admesh/stl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace Vorpex::testing {

// Reads the STL file at path into stl (zeroed first) and matches its facets
// exactly; fails the test when admesh reports an error on reading (wrap in
// ASSERT_NO_FATAL_FAILURE). The caller closes stl with stl_close.
inline void OpenInAdmesh(stl_file& stl, const std::filesystem::path& path) {
  std::memset(&stl, 0, sizeof stl);
  std::string name = path.string();
  stl_open(&stl, name.data());
  ASSERT_EQ(stl_get_error(&stl), 0);
  stl_check_facets_exact(&stl);
}

// Checks that the STL file at path is a closed solid as admesh reads it:
// some facets, every edge joined to a twin, a positive volume.
inline void ExpectClosedSolid(const std::filesystem::path& path) {
  stl_file solid;
  ASSERT_NO_FATAL_FAILURE(OpenInAdmesh(solid, path));
  EXPECT_GT(solid.stats.number_of_facets, 0);
  EXPECT_EQ(3 * solid.stats.number_of_facets - solid.stats.connected_edges, 0) << "open edges";
  stl_calculate_volume(&solid);
  EXPECT_GT(solid.stats.volume, 0);
  stl_close(&solid);
}

}  // namespace Vorpex::testing
