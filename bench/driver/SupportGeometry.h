#pragma once

// Geometry measures of a finished road, shared by vorpex_road --check and
// the engine's whole-run tests. They work on rasters of layers: cells of
// one step (internal units), a cell belonging to a layer when its centre
// lies inside the layer's contours by the non-zero winding rule, so that
// overlapping closed shells (a part's assembly, overlapping beams) count
// once wherever any of them encloses the cell.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Vorpex {
class MStlBase;
}

namespace Vorpex::Driver {

class MRoadRun;
struct MDriverSettings;
struct MGridSettings;

using MRing = std::vector<std::pair<int32_t, int32_t>>;

struct MSlicedLayer {
  int32_t Z = 0;
  std::vector<MRing> Rings;
};

struct MRaster {
  int64_t X0 = 0, Y0 = 0, Step = 1000;
  int W = 0, H = 0;
  std::vector<uint8_t> Cells;
  bool At(int i, int j) const { return i >= 0 && j >= 0 && i < W && j < H && Cells[size_t(j) * W + i] != 0; }
  double CentreX(int i) const { return double(X0) + (i + 0.5) * double(Step); }
  double CentreY(int j) const { return double(Y0) + (j + 0.5) * double(Step); }
};

struct MPointAt {
  int32_t X, Y, Z;
};

// Every layer of a slice file as its reader gives it (simplified and
// normalised), its contours as rings; empty on failure.
std::vector<MSlicedLayer> ReadSlicedLayers(const std::filesystem::path& file);

// Reads an STL file in millimetres into mesh; false with a message naming
// the file.
bool LoadStlMesh(const std::filesystem::path& file, MStlBase& mesh, std::string& error);

// The mesh cut at every height (ascending), as the mesh slicer chains the
// cuts: every shell's own contours, unmerged, each running as the shell's
// facets make it (outer boundaries clockwise, holes counter-clockwise), so
// that the non-zero rule gives the material of every closed shell.
std::vector<MSlicedLayer> CutMeshAt(MStlBase& mesh, const std::vector<int32_t>& heights);

// Fills r (its frame set) from the rings, non-zero winding at cell centres.
void FillRaster(const std::vector<MRing>& rings, MRaster& r);
// True when every cell of r whose centre lies within radius cells of (i, j) is set.
bool DiscFull(const MRaster& r, int i, int j, int radius);
// True when some cell of r within radius cells of (i, j) is set.
bool DiscTouches(const MRaster& r, int i, int j, int radius);
// The raster frame over every ring of the layers, grown by margin: 0.1 mm
// cells, coarser for large parts (at most about 1000 cells a side).
MRaster FrameOf(const std::vector<const std::vector<MSlicedLayer>*>& sets, int64_t margin);

// The support points of a finished run, by ascending z.
std::vector<MPointAt> SupportPointsOf(MRoadRun& run);
// The points (ascending z) with z in [zLow, zHigh].
std::vector<MPointAt> PointsBetween(const std::vector<MPointAt>& points, int64_t zLow, int64_t zHigh);
// Horizontal distance from (x, y) to the nearest point; infinity for none.
double NearestDistance(const std::vector<MPointAt>& points, double x, double y);

// Where supports meet a part: the support points (the top contacts) and the
// lower ends of the connections that land on a part below (part-to-part and
// gusset-downwards), each list by ascending z.
struct MContactTips {
  std::vector<MPointAt> Top, Bottom;
};
MContactTips ContactTipsOf(MRoadRun& run);

struct MIntrusionSettings {
  int32_t LayerThickness = 0, MarginToPart = 0;
  int32_t Penetration = 0, TopConnectionWidth = 0;         // top contacts
  int32_t BottomPenetration = 0, BottomContactWidth = 0;  // bottom contacts
};

MIntrusionSettings IntrusionSettingsFrom(const MDriverSettings& points, const MGridSettings& grid);

struct MIntrusion {
  double Step = 0;                // cell side, internal units
  uint64_t LayersCompared = 0;    // part layers that the supports reach
  double Worst = 0, Total = 0;    // mm2: the largest area in one layer, and over all layers
  int32_t WorstZ = 0;
  double WorstX = 0, WorstY = 0;  // centre of the worst layer's intruding cells (internal units)
};

// Per part layer, the support area inside the part shrunk by MarginToPart,
// outside the contact tips: a cylinder of radius MarginToPart +
// TopConnectionWidth around every support point, from MarginToPart + one
// layer below it to Penetration + MarginToPart + one layer above it, and
// one of radius MarginToPart + BottomContactWidth around every lower end,
// from MarginToPart + one layer below it to BottomPenetration +
// MarginToPart + one layer above it. supports[k] is the supports' cut at
// part[k].Z.
MIntrusion MeasureSupportsInsidePart(const std::vector<MSlicedLayer>& part, const std::vector<MSlicedLayer>& supports,
                                     const MContactTips& tips, const MIntrusionSettings& s);

// The measure on a finished run whose part layers (as the run sliced them)
// are given: the supports STL and the part's material, the input STL's own
// closed shells (whatever the engine made of them) or, for a slice-file
// input, the run's layers, cut at the layers' heights. False, with a
// message naming the file, when an STL does not load.
bool MeasureSupportsInsideInput(const std::filesystem::path& input, const std::filesystem::path& supports,
                                const std::vector<MSlicedLayer>& layers, const MContactTips& tips,
                                const MIntrusionSettings& s, MIntrusion& out, std::string& error);

}  // namespace Vorpex::Driver
