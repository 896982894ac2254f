// Every numeric header field that a slice reader interprets, set to each
// kind of bad value: the header is refused naming the field and the value
// as the file spells it, unless the value is legal for that field. Never is
// a value read from digits further on (a sign or a word skipped).

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh/SliceIOCli.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/SliceIOSli.h"
#include "mesh/tests/support/HandSliceFiles.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::HandCli;
using testing::HandSlc;
using testing::HandSli;
using testing::HandValues;
using testing::TempFolder;

enum class Format { Sli, Cli, Slc };

// A reader of the format over the bytes, its header read.
struct Opened {
  TempFolder dir;
  std::unique_ptr<I2DSliceIO> io;
  bool header = false;
  Opened(Format format, const std::vector<uint8_t>& bytes) {
    testing::WriteAllBytes(dir.Path() / "file", bytes);
    io = CreateSliceIO(format == Format::Sli ? 3 : format == Format::Cli ? 0 : 4);
    header = io->Open(dir.WideFile("file"), 0) && io->DoReadHeader(0);
  }
};

std::vector<uint8_t> FileWith(Format format, const HandValues& values) {
  switch (format) {
    case Format::Sli:
      return HandSli(values).Bytes;
    case Format::Cli:
      return HandCli(values).Bytes;
    case Format::Slc:
      return HandSlc(values).Bytes;
  }
  return {};
}

// A kind of bad value, as a file would spell it.
struct Kind {
  const char* Name;
  std::string Text;
};

const std::vector<Kind> kKinds = {
    {"negative", "-1"},           {"zero", "0"},        {"NaN", "nan"},
    {"negativeNaN", "-nan"},      {"empty", ""},        {"text", "abc"},
    {"digitsThenText", "12abc"},  {"huge", "99999999999999999999"},
};

// A field: the keyword its messages name, what follows the quoted value in
// them, the kinds that are legal values for it and what a legal one reads
// to.
struct Field {
  Format In;
  const char* Keyword;
  std::string Refusal;
  std::set<std::string> Legal;
  std::function<void(const I2DSliceIO&)> CheckLegal;
  std::string HugeRefusal;  // when a huge value is told otherwise
};

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      // Steps per file unit: none is no unit at all.
      {Format::Sli, "-RES", " is not a whole number from 1 to 65535", {}, nullptr, ""},
      // The hatch spacings are not used; a file without hatching may say 0.
      {Format::Sli, "-HX", " is not a whole number from 0 to 65535", {"zero"},
       [](const I2DSliceIO& io) { EXPECT_EQ(io.HatchSpacingX(), 0); }, ""},
      {Format::Sli, "-HY", " is not a whole number from 0 to 65535", {"zero"},
       [](const I2DSliceIO& io) { EXPECT_EQ(io.HatchSpacingY(), 0); }, ""},
      // A file of one layer has no step: this system writes 0 for it.
      {Format::Sli, "-ZS", " is not a whole number from 0 to 65535", {"zero"},
       [](const I2DSliceIO& io) { EXPECT_EQ(io.LayerStep(), 0); }, ""},
      {Format::Cli, "$$UNITS", " is not a number above 0", {}, nullptr,
       " is a step beyond the coordinate limit (107374.1808)"},
      // The version is not checked, but it is a number.
      {Format::Cli, "$$VERSION", " is not a number from 0 to 65535", {"zero"},
       [](const I2DSliceIO& io) { EXPECT_EQ(io.DeclaredLayerCount(), 2); }, ""},
      // A file may declare that it holds no layers.
      {Format::Cli, "$$LAYERS", " is not a whole number", {"zero"},
       [](const I2DSliceIO& io) { EXPECT_EQ(io.DeclaredLayerCount(), 0); }, " is too large"},
      {Format::Slc, "-UNIT", " is neither MM nor INCH", {}, nullptr, ""},
  };
  return fields;
}

struct ValueRow {
  size_t FieldIndex;
  size_t KindIndex;
};

std::string FieldName(const Field& field) {
  std::string name = field.In == Format::Sli ? "sli_" : field.In == Format::Cli ? "cli_" : "slc_";
  for (const char* c = field.Keyword; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

std::vector<ValueRow> ValueRows() {
  std::vector<ValueRow> rows;
  for (size_t f = 0; f < Fields().size(); ++f) {
    for (size_t k = 0; k < kKinds.size(); ++k) rows.push_back({f, k});
  }
  return rows;
}

class HeaderValues : public ::testing::TestWithParam<ValueRow> {};

TEST_P(HeaderValues, RefusedNamingFieldAndValueUnlessLegal) {
  const Field& field = Fields()[GetParam().FieldIndex];
  const Kind& kind = kKinds[GetParam().KindIndex];
  const Opened opened(field.In, FileWith(field.In, {{field.Keyword, kind.Text}}));
  if (field.Legal.contains(kind.Name)) {
    ASSERT_TRUE(opened.header) << opened.io->HeaderFaultText();
    EXPECT_EQ(opened.io->HeaderFaultText(), "");
    field.CheckLegal(*opened.io);
    return;
  }
  EXPECT_FALSE(opened.header);
  const std::string refusal =
      std::string(kind.Name) == "huge" && !field.HugeRefusal.empty() ? field.HugeRefusal : field.Refusal;
  EXPECT_EQ(opened.io->HeaderFaultText(), "the " + std::string(field.Keyword) + " value \"" + kind.Text + "\"" + refusal);
}

INSTANTIATE_TEST_SUITE_P(EveryFieldEveryKind, HeaderValues, ::testing::ValuesIn(ValueRows()), [](const auto& info) {
  return FieldName(Fields()[info.param.FieldIndex]) + "_" + kKinds[info.param.KindIndex].Name;
});

// ---- fields no reader interprets ----

// The fields that say nothing the readers use (a cure depth, the extents,
// the date) are not read: any value there leaves the header and the first
// layer as in the undamaged file.
struct OtherField {
  Format In;
  const char* Keyword;
};

const OtherField kOtherFields[] = {
    {Format::Sli, "-CURE"}, {Format::Sli, "-SCL"},     {Format::Cli, "$$DIMENSION"},
    {Format::Cli, "$$DATE"}, {Format::Slc, "-EXTENTS"}, {Format::Slc, "-SLCVER"},
};

struct OtherRow {
  size_t FieldIndex;
  size_t KindIndex;
};

std::vector<OtherRow> OtherRows() {
  std::vector<OtherRow> rows;
  for (size_t f = 0; f < std::size(kOtherFields); ++f) {
    for (size_t k = 0; k < kKinds.size(); ++k) rows.push_back({f, k});
  }
  return rows;
}

// The first layer's z and its contours' rings.
std::pair<int32_t, std::vector<std::vector<testing::XY>>> FirstLayer(I2DSliceIO& io) {
  M2DSlice slice;
  EXPECT_TRUE(io.ReadLayer(slice, true));
  std::vector<std::vector<testing::XY>> rings;
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) rings.push_back(testing::RingOf(*c));
  return {slice.Height.Z, rings};
}

class UninterpretedFields : public ::testing::TestWithParam<OtherRow> {};

TEST_P(UninterpretedFields, AnyValueReadsAsTheUndamagedFile) {
  const OtherField& field = kOtherFields[GetParam().FieldIndex];
  const Kind& kind = kKinds[GetParam().KindIndex];
  const Opened whole(field.In, FileWith(field.In, {}));
  const Opened damaged(field.In, FileWith(field.In, {{field.Keyword, kind.Text}}));
  ASSERT_TRUE(whole.header);
  ASSERT_TRUE(damaged.header) << damaged.io->HeaderFaultText();
  EXPECT_EQ(damaged.io->Resolution(), whole.io->Resolution());
  EXPECT_EQ(damaged.io->LayerStep(), whole.io->LayerStep());
  EXPECT_EQ(FirstLayer(*damaged.io), FirstLayer(*whole.io));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, UninterpretedFields, ::testing::ValuesIn(OtherRows()), [](const auto& info) {
  const OtherField& field = kOtherFields[info.param.FieldIndex];
  std::string name = field.In == Format::Sli ? "sli_" : field.In == Format::Cli ? "cli_" : "slc_";
  for (const char* c = field.Keyword; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name + "_" + kKinds[info.param.KindIndex].Name;
});

// ---- values as written, and where a field is looked for ----

struct SpellingRow {
  const char* Name;
  Format In;
  HandValues Values;
  testing::HandOmitted Omitted;
  std::string Fault;       // the header fault; empty when the header reads
  int32_t Resolution = 0;  // steps per millimetre read (when it reads)
};

const SpellingRow kSpellingRows[] = {
    // A file name holding the keyword's letters is no field.
    {"sli keyword letters inside a file name", Format::Sli, {{"-TF", "part-res-2-hx-3.stl"}}, {}, "", 1000},
    {"sli keyword in lower case", Format::Sli, {{"-res", "24"}}, {"-RES"}, "", 24},
    {"sli whole number with an exponent", Format::Sli, {{"-RES", "2.4e1"}}, {}, "", 24},
    {"sli fraction", Format::Sli, {{"-RES", "24.5"}}, {}, "the -RES value \"24.5\" is not a whole number from 1 to 65535", 0},
    {"sli beyond 16 bits", Format::Sli, {{"-ZS", "65536"}}, {}, "the -ZS value \"65536\" is not a whole number from 0 to 65535", 0},
    {"cli sign before a sign", Format::Cli, {{"$$VERSION", "+-0"}}, {}, "the $$VERSION value \"+-0\" is not a number from 0 to 65535", 0},
    {"sli hexadecimal", Format::Sli, {{"-HY", "0x10"}}, {}, "the -HY value \"0x10\" is not a whole number from 0 to 65535", 0},
    {"sli missing field", Format::Sli, {}, {"-HY"}, "no -HY field", 0},
    {"sli missing resolution", Format::Sli, {}, {"-RES"}, "no -RES field", 0},
    {"cli step finer than a resolution counts", Format::Cli, {{"$$UNITS", "1e-12"}}, {},
     "the $$UNITS value \"1e-12\" is a step finer than 1/2147483647", 0},
    {"cli largest step", Format::Cli, {{"$$UNITS", "107374"}}, {}, "", 1},
    {"cli version as a decimal", Format::Cli, {{"$$VERSION", "2.0"}}, {}, "", 1000},
    {"cli control byte shown escaped", Format::Cli, {{"$$UNITS", "\x01\x7f"}}, {},
     "the $$UNITS value \"\\x01\\x7F\" is not a number above 0", 0},
    {"cli UTF-8 letters shown as such", Format::Cli, {{"$$VERSION", "\xef\xbc\x95"}}, {},
     "the $$VERSION value \"\xef\xbc\x95\" is not a number from 0 to 65535", 0},
    {"cli byte of no character shown escaped", Format::Cli, {{"$$VERSION", "2\xff"}}, {},
     "the $$VERSION value \"2\\xFF\" is not a number from 0 to 65535", 0},
    {"cli long value cut", Format::Cli, {{"$$VERSION", std::string(100, '7')}}, {},
     "the $$VERSION value \"" + std::string(64, '7') + "...\" is not a number from 0 to 65535", 0},
    {"slc unit without a value", Format::Slc, {{"-UNIT", ""}}, {}, "the -UNIT value \"\" is neither MM nor INCH", 0},
};

class HeaderSpellings : public ::testing::TestWithParam<SpellingRow> {};

TEST_P(HeaderSpellings, ReadAsWritten) {
  const SpellingRow& row = GetParam();
  const Opened opened(row.In, row.In == Format::Sli   ? HandSli(row.Values, row.Omitted).Bytes
                              : row.In == Format::Cli ? HandCli(row.Values, row.Omitted).Bytes
                                                      : HandSlc(row.Values, row.Omitted).Bytes);
  EXPECT_EQ(opened.io->HeaderFaultText(), row.Fault);
  EXPECT_EQ(opened.header, row.Fault.empty());
  if (row.Fault.empty()) {
    EXPECT_EQ(opened.io->Resolution(), row.Resolution);
  }
}

INSTANTIATE_TEST_SUITE_P(Spellings, HeaderSpellings, ::testing::ValuesIn(kSpellingRows), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.Name; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

}  // namespace
}  // namespace Vorpex
