// Seeds of the mesh and slice targets, written by the mesh library's writers
// (binary STL, SLC, CLI, SLI). ASCII STL has no writer in the system; its
// seeds are the same solids as text in the form the reader documents.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/detail/FuzzSupport.h"
#include "fuzz/detail/SliceSeeds.h"
#include "fuzz/detail/Targets.h"
#include "mesh/SliceIO.h"
#include "mesh/StlBinaryWriter.h"
#include "mesh/StlReader.h"

namespace Vorpex::Fuzz::detail {
namespace {

using Corner = std::array<int32_t, 3>;  // internal units
using Facet = std::array<Corner, 3>;

constexpr int32_t kMm = 10000;

// A box from lo to hi, counter-clockwise seen from outside.
std::vector<Facet> Box(Corner lo, Corner hi) {
  auto v = [&](int i) { return Corner{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]}; };
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<Facet> facets;
  for (const auto& q : quads) {
    facets.push_back({v(q[0]), v(q[1]), v(q[2])});
    facets.push_back({v(q[0]), v(q[2]), v(q[3])});
  }
  return facets;
}

std::vector<Facet> Tetrahedron(Corner at) {
  const Corner a = at, b{at[0] + 8 * kMm, at[1], at[2]}, c{at[0], at[1] + 8 * kMm, at[2]},
               d{at[0], at[1], at[2] + 8 * kMm};
  return {{a, c, b}, {a, b, d}, {a, d, c}, {b, c, d}};
}

// A closed sphere of `rings` rings of `sectors` facets from pole to pole
// around `centre`, radius `radius` (internal units), corners on whole
// units: a part of a real part's size in facets, 2 * sectors * (rings - 1).
std::vector<Facet> Sphere(Corner centre, int32_t radius, int sectors, int rings) {
  constexpr double kPi = 3.14159265358979323846;
  auto point = [&](int ring, int sector) {
    const double polar = kPi * ring / rings, azimuth = 2 * kPi * sector / sectors;
    return Corner{centre[0] + static_cast<int32_t>(std::lround(radius * std::sin(polar) * std::cos(azimuth))),
                  centre[1] + static_cast<int32_t>(std::lround(radius * std::sin(polar) * std::sin(azimuth))),
                  centre[2] + static_cast<int32_t>(std::lround(radius * std::cos(polar)))};
  };
  std::vector<Facet> facets;
  for (int ring = 0; ring < rings; ++ring) {
    for (int sector = 0; sector < sectors; ++sector) {
      const Corner a = point(ring, sector), b = point(ring + 1, sector), c = point(ring + 1, sector + 1),
                   d = point(ring, sector + 1);
      if (ring != 0) facets.push_back({a, b, d});
      if (ring + 1 != rings) facets.push_back({b, c, d});
    }
  }
  return facets;
}

bool WriteBinaryStl(const std::filesystem::path& path, const std::vector<Facet>& facets, bool solid, bool colours) {
  std::FILE* file = std::fopen(path.c_str(), "wb+");
  if (file == nullptr) return false;
  bool ok;
  {
    MStlBinaryWriter writer(file, 1.0 / kMm, colours);
    ok = writer.WriteHeader(solid);
    int32_t colour = 0x00204080;
    for (const Facet& f : facets) {
      ok = writer.AddTriangle(f[0].data(), f[1].data(), f[2].data(), colours ? colour : kStlNoColour) && ok;
      colour += 0x00080808;
    }
    ok = writer.Finish() && ok;
  }
  return std::fclose(file) == 0 && ok;
}

std::string Millimetres(int32_t units) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(units) / kMm).ptr;
  return std::string(text, end);
}

std::string AsciiSolid(const std::string& name, const std::vector<Facet>& facets) {
  std::string text = "solid " + name + "\n";
  for (const Facet& f : facets) {
    text += "  facet normal 0 0 0\n    outer loop\n";
    for (const Corner& c : f) {
      text += "      vertex " + Millimetres(c[0]) + " " + Millimetres(c[1]) + " " + Millimetres(c[2]) + "\n";
    }
    text += "    endloop\n  endfacet\n";
  }
  return text + "endsolid " + name + "\n";
}

void AddRing(M2DSlice& slice, const std::vector<std::array<int32_t, 2>>& points, bool closed, uint8_t orientation) {
  M2DSliceContour* contour = slice.Contours.AddContour();
  for (const auto& p : points) contour->AppendPoint(p[0], p[1], nullptr);
  contour->Closed = closed ? 1 : 0;
  contour->Orientation = orientation;
}

// Coordinates stay positive and small, so that the formats with unsigned
// 16-bit fields (CLI short form, SLI) take every seed.
void FillLayer(M2DSlice& slice, const SeedLayer& layer, int index) {
  slice.Clear();
  slice.Height.Z = layer.Z;
  slice.Height.Update();
  const int32_t s = 2 * kMm + index * kMm / 10;
  switch (layer.What) {
    case Content::Square:
      AddRing(slice, {{kMm, kMm}, {kMm, s}, {s, s}, {s, kMm}}, true, 1);
      break;
    case Content::SquareWithHole:
      AddRing(slice, {{kMm, kMm}, {kMm, 4 * kMm}, {4 * kMm, 4 * kMm}, {4 * kMm, kMm}}, true, 1);
      AddRing(slice, {{2 * kMm, 2 * kMm}, {3 * kMm, 2 * kMm}, {3 * kMm, 3 * kMm}, {2 * kMm, 3 * kMm}}, true, 0);
      break;
    case Content::TwoSquares:
      AddRing(slice, {{kMm, kMm}, {kMm, 2 * kMm}, {2 * kMm, 2 * kMm}, {2 * kMm, kMm}}, true, 1);
      AddRing(slice, {{3 * kMm, kMm}, {3 * kMm, 2 * kMm}, {4 * kMm, 2 * kMm}, {4 * kMm, kMm}}, true, 1);
      break;
    case Content::OpenPolyline:
      AddRing(slice, {{kMm, kMm}, {2 * kMm, 3 * kMm}, {3 * kMm, kMm}}, false, 1);
      break;
    case Content::Hatches: {
      AddRing(slice, {{kMm, kMm}, {kMm, s}, {s, s}, {s, kMm}}, true, 1);
      slice.Vectors.CurrentTypeInfo.TypeId = 6;
      auto* block = slice.Vectors.Append();
      for (int32_t y = kMm + 3000; y < s; y += 3000) block->Items.push_back({kMm, s, y, y});
      break;
    }
    case Content::Empty:
      break;
    case Content::Outline: {
      // Points round a circle whose radius varies by point and by layer.
      std::vector<std::array<int32_t, 2>> ring;
      for (int k = 0; k < kOutlinePoints; ++k) {
        const double angle = -2 * 3.141592653589793 * k / kOutlinePoints;
        const int32_t radius = 5 * kMm + ((k + index) % 7) * 200;
        ring.push_back({8 * kMm + static_cast<int32_t>(std::lround(radius * std::cos(angle))),
                        8 * kMm + static_cast<int32_t>(std::lround(radius * std::sin(angle)))});
      }
      AddRing(slice, ring, true, 1);
      slice.Vectors.CurrentTypeInfo.TypeId = 6;
      slice.Vectors.Append()->Items.push_back({4 * kMm, 12 * kMm, 8 * kMm, 8 * kMm});
      break;
    }
  }
}

// The layers of a part 15 mm tall at 0.1 mm: files of 60 to 120 KB, far
// beyond the 4096 bytes libFuzzer would otherwise stop at (it grows its
// inputs from the longest seed), yet read within the fuzzers' 10 s.
std::vector<SeedLayer> PartLayers() {
  std::vector<SeedLayer> layers;
  for (int32_t i = 1; i <= 150; ++i) layers.push_back({i * 1000, Content::Outline});
  return layers;
}

// Stacks: regular, with gaps and a hatch-only first layer, every kind of
// layer content, and a part's size. Layer step 0.1 mm.
struct Stack {
  const char* Name;
  std::vector<SeedLayer> Layers;
};

std::vector<Stack> Stacks() {
  return {
      {"regular", {{1000, Content::Square}, {2000, Content::Square}, {3000, Content::Square}, {4000, Content::Square}}},
      {"gapped",
       {{1000, Content::Hatches}, {2000, Content::Square}, {3000, Content::Square}, {5000, Content::Square},
        {8000, Content::Square}}},
      {"contents",
       {{1000, Content::SquareWithHole}, {2000, Content::OpenPolyline}, {3000, Content::Hatches},
        {4000, Content::Empty}, {5000, Content::Square}}},
      {"empty", {}},
      {"part", PartLayers()},
  };
}

const char* FormatName(uint16_t formatId) {
  switch (formatId) {
    case kSlc: return "slc";
    case kCliLong: return "cli_long";
    case kCliShort: return "cli_short";
    default: return "sli";
  }
}

// Steps per file unit each format is written with: SLC stores floats, the
// others counts of steps.
int32_t SeedResolution(uint16_t formatId) { return formatId == kSlc ? 1 : formatId == kCliLong ? 1000 : 100; }

}  // namespace

bool WriteSliceFile(const std::filesystem::path& path, uint16_t formatId, const std::vector<SeedLayer>& layers,
                    int32_t unitScale, int32_t resolution) {
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(formatId);
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 3000;
  if (!io->Open(path.wstring(), 1) || !io->WriteHeader({&kind}, unitScale, resolution)) return false;
  bool ok = true;
  M2DSlice slice;
  for (size_t i = 0; i < layers.size(); ++i) {
    FillLayer(slice, layers[i], static_cast<int>(i));
    ok = io->WriteLayer({&kind}, {&slice}) && ok;
  }
  ok = io->DoWriteEnd() && ok;
  io->File().Close();
  return io->DoFinalize() && ok && io->File().GetError() == 0;
}

std::vector<Seed> StlSeeds() {
  const std::filesystem::path folder = FreshFolder("seeds-stl");
  const std::vector<Facet> box = Box({kMm, kMm, 0}, {11 * kMm, 6 * kMm, 3 * kMm});
  std::vector<Facet> both = box;
  const std::vector<Facet> tetra = Tetrahedron({20 * kMm, 0, 0});
  both.insert(both.end(), tetra.begin(), tetra.end());

  std::vector<Seed> seeds;
  struct Binary {
    const char* Name;
    const std::vector<Facet>* Facets;
    bool Solid, Colours;
  };
  for (const Binary& b : {Binary{"binary_box_solid", &box, true, false}, Binary{"binary_two_faces_coloured", &both, false, true}}) {
    const auto path = folder / b.Name;
    AddSeed(seeds, b.Name, path, WriteBinaryStl(path, *b.Facets, b.Solid, b.Colours));
  }
  // Parts of a real part's size, far beyond the 4096 bytes the short seeds
  // would hold the fuzzer to.
  const std::vector<Facet> sphere = Sphere({40 * kMm, 40 * kMm, 30 * kMm}, 25 * kMm, 48, 24);
  const auto spherePath = folder / "binary_sphere";
  AddSeed(seeds, "binary_sphere", spherePath, WriteBinaryStl(spherePath, sphere, true, false));
  seeds.push_back({"ascii_sphere", AsciiSolid("sphere", Sphere({40 * kMm, 40 * kMm, 30 * kMm}, 25 * kMm, 24, 12))});

  seeds.push_back({"ascii_box", AsciiSolid("box", box)});
  seeds.push_back({"ascii_two_solids", AsciiSolid("box", box) + AsciiSolid("tetra", tetra)});
  seeds.push_back({"ascii_empty_solid", "solid nothing\nendsolid nothing\n"});
  // The forms writers give ASCII files: words split by tabs, one word a
  // line, lines ended by CR, a byte order mark and keywords in capitals, a
  // name holding a keyword, and a second solid without its "solid" line.
  const std::string text = AsciiSolid("box", box);
  auto replaced = [](std::string in, const std::string& from, const std::string& to) {
    for (std::size_t at = in.find(from); at != std::string::npos; at = in.find(from, at + to.size())) {
      in.replace(at, from.size(), to);
    }
    return in;
  };
  seeds.push_back({"ascii_tabs", replaced(replaced(text, "  ", "\t"), " ", "\t")});
  seeds.push_back({"ascii_one_word_a_line", replaced(replaced(replaced(text, "  ", " "), "  ", " "), " ", "\n")});
  seeds.push_back({"ascii_cr", replaced(text, "\n", "\r")});
  std::string upper = text;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  seeds.push_back({"ascii_bom_capitals", "\xEF\xBB\xBF" + replaced(upper, "\n", "\r\n")});
  seeds.push_back({"ascii_name_holding_facet", replaced(text, "solid box\n", "solid box facet export\n")});
  const std::string second = AsciiSolid("tetra", tetra);
  seeds.push_back({"ascii_second_solid_without_its_line", text + second.substr(second.find('\n') + 1)});
  return seeds;
}

std::vector<Seed> SliceFormatSeeds(uint16_t formatId) {
  const std::filesystem::path folder = FreshFolder(std::string("seeds-") + FormatName(formatId));
  std::vector<Seed> seeds;
  for (const Stack& stack : Stacks()) {
    const auto path = folder / stack.Name;
    AddSeed(seeds, stack.Name, path,
            WriteSliceFile(path, formatId, stack.Layers, I2DSliceIO::MetricUnitScale(), SeedResolution(formatId)));
  }
  const auto inch = folder / "regular_inch";
  AddSeed(seeds, "regular_inch", inch,
          WriteSliceFile(inch, formatId, Stacks().front().Layers, I2DSliceIO::InchUnitScale(), SeedResolution(formatId)));
  return seeds;
}

std::vector<Seed> SliceFileSeeds() {
  std::vector<Seed> seeds;
  // Three layers on a grid of 1 unit, the third far above: a map must not
  // fill the space between with gaps.
  const std::filesystem::path farApart = FreshFolder("seeds-slice-file") / "far_apart";
  AddSeed(seeds, "slc_far_apart", farApart,
          WriteSliceFile(farApart, kSlc, {{0, Content::Square}, {1, Content::Square}, {1073741000, Content::Square}},
                         I2DSliceIO::MetricUnitScale(), 1));
  const int32_t top = INT32_MAX;
  seeds.back().Bytes = std::string{0, 1} + std::string(reinterpret_cast<const char*>(&top), 4) + seeds.back().Bytes;
  const int32_t maxZ[] = {INT32_MAX, 2500};
  for (size_t f = 0; f < SliceFileFormats().size(); ++f) {
    const uint16_t formatId = SliceFileFormats()[f];
    for (const Seed& file : SliceFormatSeeds(formatId)) {
      for (int variant = 0; variant < 2; ++variant) {
        std::string prefix(kSliceFilePrefix, '\0');
        prefix[0] = static_cast<char>(f);
        prefix[1] = static_cast<char>(variant == 0 ? 1 : 4);  // hatches on, default window; hatches off, small window
        std::memcpy(prefix.data() + 2, &maxZ[variant], 4);
        seeds.push_back({std::string(FormatName(formatId)) + "_" + file.Name + "_" + std::to_string(variant),
                         prefix + file.Bytes});
      }
    }
  }
  return seeds;
}

}  // namespace Vorpex::Fuzz::detail
