/*
 * Builds small SLI, CLI and SLC files in memory and notes where each part lies. Each builder
 * writes its header text first, then the binary layers, all into one growing image whose current
 * size serves as the offset. Every layer item is bracketed by Begin and End, so its start and
 * length come from the bytes really appended. The offsets therefore stay right when a test changes
 * header values or leaves fields out.
 */
#include "mesh/tests/support/HandSliceFiles.h"

#include <optional>
#include <utility>

#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex::testing {
namespace {

// A header field: keyword and value (none for a flag).
using Field = std::pair<std::string, std::optional<std::string>>;

// The header text: each kept field as keyword, separator, value, ending.
std::string HeaderText(const std::vector<Field>& fields, const HandValues& values, const HandOmitted& omitted,
                       const std::string& separator, const std::string& ending) {
  std::string text;
  for (const auto& [keyword, value] : fields) {
    // Omission comes first: a keyword in both `omitted` and `values` is left out.
    if (omitted.contains(keyword)) continue;
    text += keyword;
    // A given value replaces the default and also turns a flag into a field with a value: "-Z"
    // given "5" becomes "-Z 5" in SLI.
    const auto given = values.find(keyword);
    if (given != values.end()) {
      text += separator + given->second;
    } else if (value) {
      text += separator + *value;
    }
    text += ending;
  }
  // Fields the file would not have come last.
  for (const auto& [keyword, value] : values) {
    // These follow in the map's order, sorted by keyword, not in the order the test listed them.
    bool known = false;
    for (const Field& field : fields) known = known || field.first == keyword;
    if (!known && !omitted.contains(keyword)) text += keyword + separator + value + ending;
  }
  return text;
}

int64_t Size(const ByteImage& img) { return static_cast<int64_t>(img.Bytes().size()); }

// Starts an item at the image's end.
HandItem& Begin(HandLayer& layer, const ByteImage& img, int64_t head, std::string what) {
  // The length stays 0 until End. The returned reference holds only until the next Begin on the
  // same layer, as push_back may move the items, so each item must be ended before another starts.
  layer.Items.push_back({Size(img), head, 0, std::move(what)});
  return layer.Items.back();
}

// Must run right after the item's last byte: whatever is in the image by now counts as part of the
// item.
void End(HandItem& item, const ByteImage& img) { item.Bytes = Size(img) - item.Start; }

// ---- SLI ----

void SliBlock(HandLayer& layer, ByteImage& img, uint8_t code, const std::vector<std::vector<uint16_t>>& segments) {
  HandItem& item = Begin(layer, img, 3, "block of code " + std::to_string(code));
  // The count is in 16-bit values, four to a segment: three segments give 12, so the block takes 3
  // + 24 = 27 bytes.
  img.U8(code).U16(static_cast<uint16_t>(4 * segments.size()));
  for (const std::vector<uint16_t>& s : segments) {
    for (uint16_t v : s) img.U16(v);
  }
  End(item, img);
}

void SliStart(HandLayer& layer, ByteImage& img, uint16_t z) {
  HandItem& item = Begin(layer, img, 3, "start");
  img.U8(0).U16(z);
  End(item, img);
}

}  // namespace

HandFile HandSli(const HandValues& values, const HandOmitted& omitted) {
  const std::vector<Field> fields = {
      {"!SLICE=", std::nullopt}, {"-VER", "3.822"},  {"-TF", "dummy.stl"}, {"-B", std::nullopt},
      {"-SF", "dummy.sli"},      {"-MF", "dummy.msg"}, {"-RES", "1000"},    {"-SCL", "1.000000"},
      {"-Z", std::nullopt},      {"-ZS", "100"},       {"-MSA", "40"},      {"-CURE", "0.100000"},
      {"-DELTA", "0.05"},        {"-HX", "300"},       {"-HY", "200"},      {"-HA", "0"},
      {"-HFX", "20"},            {"-HFY", "0"},        {"-RSH", "0"},       {"-REH", "76"},
      {"-SHX", "28"},            {"-ALT", "1"},        {"-MM", std::nullopt}, {"-SLA", "250"},
  };
  ByteImage img;
  std::string header = HeaderText(fields, values, omitted, " ", " ");
  // HeaderText ends every field with a space; the last one goes so that the line end follows the
  // text directly. At least one field must be left for this.
  header.pop_back();
  img.Text(header + "\r\n\x1a" + std::string("\x01\x02\x01\x02\x03\x04\x7f"));
  HandFile file;
  // The seven bytes after 0x1A count as header here, and nothing lies between them and the first
  // layer, so both offsets are equal.
  file.HeaderEnd = file.FirstLayer = Size(img);
  HandLayer first;
  SliStart(first, img, 100);
  // Each segment is x1, y1, x2, y2 and starts where the one before ended; the third returns to
  // 100, 100 and closes the triangle.
  SliBlock(first, img, 1, {{100, 100, 300, 100}, {300, 100, 100, 300}, {100, 300, 100, 100}});
  SliBlock(first, img, 2, {{100, 150, 200, 150}});
  HandLayer second;
  SliStart(second, img, 200);
  SliBlock(second, img, 1, {{0, 0, 0, 500}, {0, 500, 500, 500}, {500, 500, 500, 0}, {500, 0, 0, 0}});
  file.Layers = {first, second};
  file.Bytes = img.Bytes();
  return file;
}

HandFile HandCli(const HandValues& values, const HandOmitted& omitted) {
  const std::vector<Field> fields = {
      {"$$HEADERSTART", std::nullopt}, {"$$BINARY", std::nullopt}, {"$$UNITS", "0.001"},
      {"$$VERSION", "200"},           {"$$LABEL", "1,part1"},     {"$$DATE", "010125"},
      {"$$DIMENSION", "0,0,0,1,1,1"}, {"$$LAYERS", "2"},
  };
  ByteImage img;
  // No newline follows the end keyword, so the first layer's code comes directly after it.
  img.Text(HeaderText(fields, values, omitted, "/", "\n") + "$$HEADEREND");
  HandFile file;
  file.HeaderEnd = file.FirstLayer = Size(img);

  HandLayer first;
  // A pointer, because it has to move on to each new item; the old target may be gone after the
  // next Begin.
  HandItem* item = &Begin(first, img, 2, "layer start");
  img.U16(127).F32(100);
  End(*item, img);
  item = &Begin(first, img, 14, "polyline");
  // The head is the 2-byte code and three 4-byte numbers, 14 bytes; four points of two floats add
  // 32, so the item takes 46.
  img.U16(130).U32(1).U32(1).U32(4);
  for (float v : {100.f, 100.f, 300.f, 100.f, 100.f, 300.f, 100.f, 100.f}) img.F32(v);
  End(*item, img);
  item = &Begin(first, img, 10, "hatches");
  img.U16(132).U32(1).U32(2);
  for (float v : {100.f, 150.f, 200.f, 150.f, 100.f, 200.f, 200.f, 200.f}) img.F32(v);
  End(*item, img);

  HandLayer second;
  item = &Begin(second, img, 2, "layer start");
  img.U16(128).U16(200);
  End(*item, img);
  item = &Begin(second, img, 8, "polyline");
  // In the short form all numbers have 16 bits: 8 bytes of head and 20 for five points.
  img.U16(129).U16(1).U16(1).U16(5);
  for (uint16_t v : {0, 0, 500, 0, 500, 500, 0, 500, 0, 0}) img.U16(v);
  End(*item, img);

  file.Layers = {first, second};
  file.Bytes = img.Bytes();
  return file;
}

HandFile HandSlc(const HandValues& values, const HandOmitted& omitted) {
  const std::vector<Field> fields = {
      {"-SLCVER", "2.0"},         {"-UNIT", "MM"}, {"-TYPE", "PART"}, {"-PACKAGE", "VELTRANE"},
      {"-EXTENTS", "0,0 0,0 0,0"},
  };
  ByteImage img;
  std::string header = HeaderText(fields, values, omitted, " ", " ");
  // Unlike in HandSli, the space after the last field stays.
  img.Text(header).U8(0x0D).U8(0x0A).U8(0x1A);
  HandFile file;
  file.HeaderEnd = Size(img);
  // This block separates the two offsets: 256 zero bytes, a one-byte entry count and one entry of
  // four floats put FirstLayer 273 bytes after HeaderEnd.
  img.Zeros(256).U8(1).F32(0.1f).F32(0.1f).F32(0).F32(0);
  file.FirstLayer = Size(img);

  // Appends to the shared image, so the order of the calls is the order of the layers in the file.
  const auto layer = [&img](float z, const std::vector<std::vector<float>>& boundaries) {
    HandLayer l;
    HandItem* item = &Begin(l, img, 8, "layer head");
    img.F32(z).U32(static_cast<uint32_t>(boundaries.size()));
    End(*item, img);
    for (size_t b = 0; b < boundaries.size(); ++b) {
      item = &Begin(l, img, 8,
                    "boundary " + std::to_string(b + 1) + " of " + std::to_string(boundaries.size()));
      // Two floats make a vertex, so the triangle's 8 floats are written as a count of 4.
      img.U32(static_cast<uint32_t>(boundaries[b].size() / 2)).U32(0);
      for (float v : boundaries[b]) img.F32(v);
      End(*item, img);
    }
    return l;
  };
  HandLayer first = layer(0.1f, {{1, 1, 3, 1, 1, 3, 1, 1}, {1, 1.5f, 2, 1.5f}});
  HandLayer second = layer(0.2f, {{0, 0, 0, 5, 5, 5, 5, 0, 0, 0}});
  file.Layers = {first, second};
  // Taken before the record is written; its all-ones value stands where a layer has its boundary
  // count.
  file.EndRecord = Size(img);
  img.F32(0.3f).U32(0xFFFFFFFFu);
  file.Bytes = img.Bytes();
  return file;
}

}  // namespace Vorpex::testing
