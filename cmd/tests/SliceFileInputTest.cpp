// Slice files with a damaged header value or cut short, given to the
// generator as no-support zones and as parts: each run is refused (exit 4)
// naming the file, the header field and its value as written, or the layer
// and what of it is missing; none reads a value from digits further on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "mesh/tests/support/HandSliceFiles.h"

namespace Vorpex {
namespace {

using testing::HandFile;
using testing::ProgramResult;
using testing::ProgramSandbox;

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The file's bytes up to `in` bytes into the item of its layer.
std::string CutInside(const HandFile& file, size_t layer, size_t item, int64_t in) {
  return Text(file.Bytes).substr(0, static_cast<size_t>(file.Layers[layer].Items[item].Start + in));
}

std::string ZoneWarnings(const std::string& name) {
  return "VorpexCMD: warning: No-support zones in cli, slc and sli files are deprecated\n  " + name +
         "\nVorpexCMD: warning: No support zone(s) enabled. Unsupported surfaces will lead to deformed surfaces and "
         "possible build failures\n";
}

std::string Refusal(const std::string& name, const std::string& place) {
  return "VorpexCMD: error: Invalid or corrupt input file\n  " + name + "\n  " + place + "\n";
}

struct SliceInputRow {
  const char* Name;
  std::string File;   // its name
  std::string Bytes;
  bool Zone;          // a no-support zone of the 10 mm cube; else the part
  std::string Place;  // the refusal's last line
};
void PrintTo(const SliceInputRow& row, std::ostream* os) { *os << row.Name; }

class SliceFileInput : public ::testing::TestWithParam<SliceInputRow> {};

TEST_P(SliceFileInput, RefusedNamingTheFieldOrTheLayer) {
  const SliceInputRow& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write(row.File, row.Bytes);
  std::vector<std::string> args = {"default.vorpex_par", row.File, "supports.stl"};
  if (row.Zone) {
    sandbox.Write("cube.stl", testing::CubeStl(10, 50, 50, 5));
    args = {"default.vorpex_par", "cube.stl", "supports.stl", "-ns:" + row.File};
  }
  const ProgramResult result = sandbox.Run(args);
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
  EXPECT_EQ(result.Stderr, (row.Zone ? ZoneWarnings(row.File) : "") + Refusal(row.File, row.Place));
  EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / "supports.stl"));
}

const HandFile kSli = testing::HandSli();
const HandFile kCli = testing::HandCli();
const HandFile kSlc = testing::HandSlc();

INSTANTIATE_TEST_SUITE_P(
    Rows, SliceFileInput,
    ::testing::Values(
        // The reader skipped the sign and read 1; for "nan" it read the
        // digits of the next field: the zone lay at 1000 times its size.
        SliceInputRow{"ZoneResolutionNegative", "zone.sli", Text(testing::HandSli({{"-RES", "-1"}}).Bytes), true,
                      "the header cannot be read: the -RES value \"-1\" is not a whole number from 1 to 65535"},
        SliceInputRow{"ZoneResolutionNan", "zone.sli", Text(testing::HandSli({{"-RES", "nan"}}).Bytes), true,
                      "the header cannot be read: the -RES value \"nan\" is not a whole number from 1 to 65535"},
        SliceInputRow{"PartResolutionNan", "part.sli", Text(testing::HandSli({{"-RES", "nan"}}).Bytes), false,
                      "the header cannot be read: the -RES value \"nan\" is not a whole number from 1 to 65535"},
        SliceInputRow{"ZoneLayerStepNegative", "zone.sli", Text(testing::HandSli({{"-ZS", "-5"}}).Bytes), true,
                      "the header cannot be read: the -ZS value \"-5\" is not a whole number from 0 to 65535"},
        SliceInputRow{"ZoneCliVersionText", "zone.cli", Text(testing::HandCli({{"$$VERSION", "abc"}}).Bytes), true,
                      "the header cannot be read: the $$VERSION value \"abc\" is not a number from 0 to 65535"},
        // Cut files: the layer, the item and the bytes of it that are there.
        SliceInputRow{"ZoneSliCutInABlock", "zone.sli", CutInside(kSli, 1, 1, 10), true,
                      "layer 2 cannot be read: the file ends inside the block of code 1 at byte " +
                          std::to_string(kSli.Layers[1].Items[1].Start) + " (10 of its 35 bytes are present)"},
        SliceInputRow{"ZoneCliCutInAPolyline", "zone.cli", CutInside(kCli, 0, 1, 20), true,
                      "layer 1 cannot be read: the file ends inside the polyline at byte " +
                          std::to_string(kCli.Layers[0].Items[1].Start) + " (20 of its 46 bytes are present)"},
        SliceInputRow{"PartCliCutAtALayer", "part.cli", CutInside(kCli, 1, 0, 0), false,
                      "layer 2 cannot be read: the file ends after 1 of the 2 layers its header declares"},
        SliceInputRow{"ZoneSlcCutInABoundary", "zone.slc", CutInside(kSlc, 0, 2, 3), true,
                      "layer 1 cannot be read: the file ends inside boundary 2 of 2 at byte " +
                          std::to_string(kSlc.Layers[0].Items[2].Start) + " (3 of its first 8 bytes are present)"},
        SliceInputRow{"PartSlcWithoutEndRecord", "part.slc", Text(kSlc.Bytes).substr(0, kSlc.EndRecord), false,
                      "layer 3 cannot be read: the file ends where this layer or the end record should start"}),
    [](const ::testing::TestParamInfo<SliceInputRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex
