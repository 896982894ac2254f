// A slice file cut at any byte: its scan either reads the layers before the
// cut (where the format cannot tell a cut there from an end) or names the
// layer and what of it is missing, never the bare layer number. The files
// are made byte by byte, so the test knows every item's offset without the
// reader under test.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mesh/SliceFile.h"
#include "mesh/tests/support/HandSliceFiles.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::HandFile;
using testing::HandItem;
using testing::TempFolder;

// What a scan of a cut file gives.
struct Outcome {
  MSliceScanFault Fault = MSliceScanFault::None;
  uint64_t Layer = 0;  // layers read (None), or the damaged layer's index
  std::string Text;    // header fault or damage text

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "fault " << static_cast<int>(o.Fault) << ", layer " << o.Layer << ", \"" << o.Text << "\"";
}

Outcome Valid(uint64_t layers) { return {MSliceScanFault::None, layers, ""}; }
Outcome Header(std::string text) { return {MSliceScanFault::HeaderFailed, 0, std::move(text)}; }
Outcome Damaged(uint64_t layer, std::string text) { return {MSliceScanFault::DamagedLayer, layer, std::move(text)}; }

// " at byte S (k of its [first ]N bytes are present)"
std::string Cut(const HandItem& item, int64_t cut, bool inHead) {
  const int64_t bytes = inHead ? item.HeadBytes : item.Bytes;
  return " at byte " + std::to_string(item.Start) + " (" + std::to_string(cut - item.Start) + " of its " +
         (inHead && item.HeadBytes != item.Bytes ? "first " : "") + std::to_string(bytes) + " bytes are present)";
}

// The layer and item that hold offset `cut`; false when none does.
bool Find(const HandFile& file, int64_t cut, uint64_t& layer, const HandItem*& item) {
  for (layer = 0; layer < file.Layers.size(); ++layer) {
    for (const HandItem& i : file.Layers[layer].Items) {
      if (cut >= i.Start && cut < i.Start + i.Bytes) {
        item = &i;
        return true;
      }
    }
  }
  return false;
}

// SLI has no layer count and no end record: a cut between items is an end.
Outcome SliExpected(const HandFile& file, int64_t cut) {
  if (cut < file.HeaderEnd) return Header("no header end (bytes 01 02 01 02 03 04 7F)");
  uint64_t layer = 0;
  const HandItem* item = nullptr;
  if (!Find(file, cut, layer, item)) return Valid(file.Layers.size());
  const bool start = item->What == "start";
  if (cut == item->Start) return Valid(start ? layer : layer + 1);
  if (start) return Damaged(layer, "the file ends inside its start and z" + Cut(*item, cut, false));
  return Damaged(layer, "the file ends inside the " + item->What + Cut(*item, cut, cut - item->Start < item->HeadBytes));
}

// CLI declares its layer count: a cut between commands ends the layers read
// so far, fewer than declared unless the cut is in the last layer.
Outcome CliExpected(const HandFile& file, int64_t cut) {
  if (cut < file.HeaderEnd) return Header("no \"$$HEADEREND\"");
  const uint64_t declared = file.Layers.size();
  const auto layersRead = [declared](uint64_t read) {
    if (read == declared) return Valid(read);
    return Damaged(read, "the file ends after " + std::to_string(read) + " of the " + std::to_string(declared) +
                             " layers its header declares");
  };
  uint64_t layer = 0;
  const HandItem* item = nullptr;
  if (!Find(file, cut, layer, item)) return layersRead(cut == file.FirstLayer ? 0 : declared);
  const bool start = item->What == "layer start";
  if (cut == item->Start) return layersRead(start ? layer : layer + 1);
  const int64_t in = cut - item->Start;
  // One byte of a code: the layer before cannot tell that the code would
  // have started the next layer.
  if (in == 1 && (!start || layer > 0)) {
    return Damaged(start ? layer - 1 : layer, "the file ends inside the command code at byte " +
                                                  std::to_string(item->Start) + " (1 of its 2 bytes are present)");
  }
  return Damaged(layer, "the file ends inside the " + item->What + Cut(*item, cut, in < item->HeadBytes));
}

// SLC ends in its end record: a cut anywhere before its end is damage.
Outcome SlcExpected(const HandFile& file, int64_t cut) {
  if (cut < file.HeaderEnd) return Header("no header end (bytes 0D 0A 1A)");
  const int64_t afterHeader = cut - file.HeaderEnd;
  if (afterHeader < 257) {
    return Header("the file ends inside the 256 reserved bytes and the sampling table's entry count after the "
                  "header (" + std::to_string(afterHeader) + " of their 257 bytes are present)");
  }
  if (cut < file.FirstLayer) {
    return Header("the file ends inside the sampling table (" + std::to_string(afterHeader - 257) +
                  " of the 16 bytes of its 1 entry are present)");
  }
  uint64_t layer = 0;
  const HandItem* item = nullptr;
  HandItem end{file.EndRecord, 8, 8, "layer head"};
  if (!Find(file, cut, layer, item)) item = &end;
  if (item->What == "layer head") {
    if (cut == item->Start) return Damaged(layer, "the file ends where this layer or the end record should start");
    return Damaged(layer, "the file ends inside the z and boundary count of this layer or the end record" +
                              Cut(*item, cut, false));
  }
  if (cut == item->Start) {
    return Damaged(layer, "the file ends where " + item->What + " should start, at byte " + std::to_string(cut));
  }
  return Damaged(layer, "the file ends inside " + item->What + Cut(*item, cut, cut - item->Start < item->HeadBytes));
}

struct CutRow {
  const char* Name;
  uint16_t FormatId;
  std::function<HandFile()> Make;
  std::function<Outcome(const HandFile&, int64_t)> Expected;
};

class CutSliceFiles : public ::testing::TestWithParam<CutRow> {};

TEST_P(CutSliceFiles, EveryCutNamesTheLayerAndWhatIsMissing) {
  const CutRow& row = GetParam();
  const HandFile file = row.Make();
  TempFolder dir;
  {
    // The whole file reads to its layers.
    testing::WriteAllBytes(dir.Path() / "whole", file.Bytes);
    MSliceFile whole(dir.WideFile("whole"), row.FormatId, false, 0, true);
    ASSERT_TRUE(whole.IsValid()) << whole.DamageText() << whole.GetSliceIO()->HeaderFaultText();
    ASSERT_EQ(whole.LayerCount(), file.Layers.size());
  }
  for (int64_t cut = 0; cut < static_cast<int64_t>(file.Bytes.size()); ++cut) {
    testing::WriteAllBytes(dir.Path() / "cut", {file.Bytes.begin(), file.Bytes.begin() + cut});
    MSliceFile scanned(dir.WideFile("cut"), row.FormatId, false, 0, true);
    Outcome got{scanned.ScanFault(), scanned.IsValid() ? scanned.LayerCount() : scanned.DamagedLayer(), ""};
    if (got.Fault == MSliceScanFault::HeaderFailed) got.Text = scanned.GetSliceIO()->HeaderFaultText();
    if (got.Fault == MSliceScanFault::DamagedLayer) got.Text = scanned.DamageText();
    EXPECT_EQ(got, row.Expected(file, cut)) << "cut after " << cut << " of " << file.Bytes.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CutSliceFiles,
    ::testing::Values(CutRow{"sli", 3, [] { return testing::HandSli(); }, SliExpected},
                      CutRow{"cli", 0, [] { return testing::HandCli(); }, CliExpected},
                      CutRow{"slc", 4, [] { return testing::HandSlc(); }, SlcExpected}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
