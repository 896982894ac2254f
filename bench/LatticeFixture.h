#pragma once

// Sliced parts and lattice parameters shared by the lattice benchmarks: a
// 50 mm sphere, a 50 mm hollow box (2 mm walls, closed at bottom and top)
// and a 50 mm inverted cone (radius 10 mm at the bottom, 30 mm at the top),
// sliced at 0.05 mm, written once as SLC files into a private
// temporary folder, under a lattice of 3 mm diamonds at 45 degrees on a
// 200 mm platform.
//
// Use: LatticeParts::Get(shape) opens a shape once per program (the file
// is written on first use) and returns it with its wrapper;
// SetBenchLatticeParameters fills a fresh MDiamondGrid as a job would;
// InitiatedLattice returns a lattice after InitiateGrid. Internal units
// (10000 per mm) throughout.

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "mesh/SharedData.h"
#include "mesh/SliceIO.h"

namespace bench {

enum class LatticeShape { Sphere, HollowBox, InvertedCone };

inline const char* NameOf(LatticeShape shape) {
  switch (shape) {
    case LatticeShape::Sphere:
      return "sphere";
    case LatticeShape::HollowBox:
      return "hollow box";
    default:
      return "inverted cone";
  }
}

constexpr int32_t kLatticeLayerStep = 500;     // 0.05 mm
constexpr int32_t kLatticePartSize = 500000;   // 50 mm
constexpr int32_t kLatticePartBottom = 50000;  // 5 mm above the platform
constexpr int32_t kLatticeCentre = 1000000;    // the parts' centre in X and Y
constexpr int kLatticeLayers = kLatticePartSize / kLatticeLayerStep;

// The inverted cone widens from a radius of 10 mm at its bottom layer by
// 0.02 mm per layer (to 30 mm at its top).
inline double InvertedConeRadius(int layer) { return 100000.0 + 200.0 * layer; }

namespace detail {

inline void AddPolygon(Vorpex::M2DSlice& slice, const std::vector<std::pair<double, double>>& points) {
  auto* c = slice.Contours.AddContour();
  for (const auto& [x, y] : points) {
    c->AppendPoint(static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y)), nullptr);
  }
  c->Closed = 1;
}

// A circle of 256 points; clockwise for an outer contour.
inline std::vector<std::pair<double, double>> Circle(double radius) {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 256; ++i) {
    const double a = -2 * M_PI * i / 256;
    points.emplace_back(kLatticeCentre + radius * std::cos(a), kLatticeCentre + radius * std::sin(a));
  }
  return points;
}

// A square of half side h about the centre, clockwise unless hole.
inline std::vector<std::pair<double, double>> Square(double h, bool hole) {
  const double c = kLatticeCentre;
  std::vector<std::pair<double, double>> points = {{c - h, c - h}, {c - h, c + h}, {c + h, c + h}, {c + h, c - h}};
  if (hole) std::swap(points[1], points[3]);
  return points;
}

inline void FillLayer(Vorpex::M2DSlice& slice, LatticeShape shape, int layer) {
  const double z = (layer + 0.5) * kLatticeLayerStep;  // above the part's bottom
  const double half = kLatticePartSize / 2.0;
  if (shape == LatticeShape::Sphere) {
    const double dz = z - half;
    AddPolygon(slice, Circle(std::sqrt(half * half - dz * dz)));
    return;
  }
  if (shape == LatticeShape::InvertedCone) {
    AddPolygon(slice, Circle(InvertedConeRadius(layer)));
    return;
  }
  constexpr double kWall = 20000;  // 2 mm
  AddPolygon(slice, Square(half, false));
  if (z > kWall && z < kLatticePartSize - kWall) AddPolygon(slice, Square(half - kWall, true));
}

}  // namespace detail

// One shape written, opened and wrapped as a job wraps its parts.
class LatticeParts {
 public:
  static LatticeParts& Get(LatticeShape shape) {
    static LatticeParts sphere(LatticeShape::Sphere);
    static LatticeParts box(LatticeShape::HollowBox);
    static LatticeParts cone(LatticeShape::InvertedCone);
    return shape == LatticeShape::Sphere ? sphere : shape == LatticeShape::HollowBox ? box : cone;
  }

  LatticeParts(const LatticeParts&) = delete;
  LatticeParts& operator=(const LatticeParts&) = delete;
  ~LatticeParts() {
    wrapper_.Clear();
    part_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  Vorpex::MMultipleSharedDataWrapper& Wrapper() { return wrapper_; }
  // The shape's SLC file, for benchmarks that open it afresh per run.
  const std::wstring& Path() const { return path_; }

 private:
  explicit LatticeParts(LatticeShape shape) {
    std::string folder = (std::filesystem::temp_directory_path() / "lattice_bench_XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    folder_ = folder;
    const std::string file = folder + "/part.slc";
    const std::wstring path(file.begin(), file.end());
    path_ = path;
    std::unique_ptr<Vorpex::I2DSliceIO> io = Vorpex::CreateSliceIO(4);
    Vorpex::MSliceLayerKind kind;
    if (!io->Open(path, 1) || !io->WriteHeader({&kind}, Vorpex::I2DSliceIO::MetricUnitScale(), 1)) std::abort();
    Vorpex::M2DSlice slice;
    for (int i = 0; i < kLatticeLayers; ++i) {
      slice.Clear();
      slice.Height.Z = kLatticePartBottom + kLatticeLayerStep * (i + 1);
      slice.Height.Update();
      detail::FillLayer(slice, shape, i);
      if (!io->WriteLayer({&kind}, {&slice})) std::abort();
    }
    if (!io->DoWriteEnd()) std::abort();
    io->File().Close();
    if (!io->DoFinalize() || io->File().GetError() != 0) std::abort();

    part_ = std::make_unique<Vorpex::MSharedData>();
    part_->OpenSliceFile(path, 4, INT32_MAX);
    if (part_->LayerCount() != static_cast<uint64_t>(kLatticeLayers) || !wrapper_.AddPart(part_.get(), false)) {
      std::abort();
    }
  }

  std::filesystem::path folder_;
  std::wstring path_;
  std::unique_ptr<Vorpex::MSharedData> part_;
  Vorpex::MMultipleSharedDataWrapper wrapper_;
};

// A job's lattice parameters for the benchmark parts: those the lattice
// tests start from (lattice/tests/support/GridFixtures.h: rectangular
// platform 0..200 mm, envelope z 0..100 mm, beam 0.1 mm, 45 degree diamonds,
// no rotation, no foundation) with 3 mm diamonds. The layer step is the
// caller's to set from the parts.
inline void SetBenchLatticeParameters(Vorpex::MDiamondGrid& grid) { Vorpex::testing::SetBaseParameters(grid, 30000); }

// A lattice initiated on a shape with the given OpenMP team size (0: the
// OpenMP default); null when the initiation failed.
inline std::unique_ptr<Vorpex::MDiamondGrid> InitiatedLattice(LatticeShape shape, int32_t team) {
  LatticeParts& parts = LatticeParts::Get(shape);
  auto grid = std::make_unique<Vorpex::MDiamondGrid>();
  SetBenchLatticeParameters(*grid);
  grid->LayerStep = parts.Wrapper().LayerStep();
  grid->Parts = &parts.Wrapper();
  grid->TeamSize = team;
  if (!grid->InitiateGrid(parts.Wrapper(), nullptr)) return nullptr;
  return grid;
}

}  // namespace bench
