// An abort ends every stage of a run soon after it is raised: each stage,
// given the abort at its start or part-way through its work, reports it
// (code 18) and stops having done only a bounded part of that work, where
// it would otherwise go on to its end. The work is counted in what each
// stage leaves: layers written, layers given points, points placed,
// levels counted, connections made, outputs written.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "geometry/tests/support/BorderBuilders.h"
#include "job/OutputWriting.h"
#include "job/Pipeline.h"
#include "job/detail/GridStages.h"
#include "job/tests/support/JobTestSupport.h"
#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/GridFixtures.h"
#include "mesh/SharedData.h"
#include "mesh/SliceMeshToSliceFile.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/tests/support/LayerFileFixtures.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/Abort.h"
#include "platform/Progress.h"
#include "points/ReinforcementAnalysis.h"
#include "points/SupportPointGenerator.h"
#include "points/tests/support/PointStageFixtures.h"
#include "points/tests/support/ReinforcementFixtures.h"

namespace Vorpex {
namespace {

using testing::Rect;
using testing::StackLayer;
using testing::StackPart;

// What a stage did with the abort: the code it reported and the work it
// did after the abort was raised.
struct StageOutcome {
  int32_t Code = 0;
  uint64_t Done = 0;
};

// Raises the abort when the node it watches first changes, as a progress
// window's Cancel would while the stage reports its progress.
class CancelOnProgress : public QztProgressDelegate {
 public:
  explicit CancelOnProgress(ScopedAbortRequest& abort) : abort_(abort) {}
  void OnProgress(double) override { abort_.Raise(); }

 private:
  ScopedAbortRequest& abort_;
};

// ---- Slicing: a 10 mm cube cut into 200 layers of 0.05 mm ----

StageOutcome Slicing() {
  test::TempFile stl(test::BinaryStl(test::Cube(10.0f, {0, 0, 0})));
  MStlBase mesh;
  MStlReader reader;
  reader.Path = stl.WidePath();
  reader.Scale = 10000.0;
  reader.SetTarget(mesh);
  EXPECT_TRUE(reader.Read());
  testing::TempFolder dir;
  const std::wstring path = dir.WideFile("part.slc");
  ScopedAbortRequest abort;
  StageOutcome outcome;
  outcome.Code = SliceMeshToSliceFile(mesh, 500, 1, 0, 0, 100000, path);
  MSharedData part;
  if (part.OpenSliceFile(path, 4, INT_MAX) != nullptr) outcome.Done = part.LayerCount();
  part.ReleaseFiles();
  return outcome;
}

// ---- The point stage: squares whose sides grow by 2 mm on each of 30
// layers of 0.1 mm, so that every layer overhangs the one below and gets
// points. The abort comes with the generator's first progress report.

StageOutcome PointGeneration() {
  std::vector<StackLayer> layers;
  for (int32_t i = 1; i <= 30; ++i) layers.push_back({Rect(-10000 * i, -10000 * i, 10000 * i, 10000 * i)});
  StackPart stack(layers);
  EXPECT_NE(stack.Part, nullptr);
  if (stack.Part == nullptr) return {};
  ScopedAbortRequest abort(false);
  CancelOnProgress cancel(abort);
  QztProgressNode root(1);
  root.SetDelegate(&cancel);
  MProgressNodeBase item;
  QztProgressNode::AttachChild(&root, &item, 1.0);
  MSupportPointGenerator generator;
  generator.PointInfluenceRegion = 3000;
  generator.BorderPointInfluenceRegion = 1500;
  generator.NoSupportOffset = 2000;
  generator.ContactWidthLimit = 500;
  generator.SelfSupportAngle = 45 * 3.141592653589793 / 180.0;
  generator.LaserBeamDiameter = 500;
  generator.Progress = &item;
  generator.Generate(*stack.Part);
  StageOutcome outcome{generator.ResultCode, 0};
  // The layers given points after the first, whose report raised the abort.
  const std::vector<std::size_t> counts = testing::PointCounts(*stack.Part);
  for (std::size_t i = 1; i < counts.size(); ++i) outcome.Done += counts[i] != 0 ? 1 : 0;
  return outcome;
}

// ---- The point stage with a laser beam of 0.0001 mm (1 unit), the line
// offsetter's row spacing: three squares of 1, 2 and 3 mm on three layers,
// each overhanging the one below. The abort comes with the generator's first
// progress report, after the second layer; the third layer's line offset
// (a thousand wave steps over some 20000 rows) stops unfinished and the
// layer never reaches the filler, where the generator that looks at the
// abort only between layers offsets it whole and hands it on. The work
// counted is the layers handed to the filler after the abort.

// Raises the abort with the first report, on the generator's thread, and
// notes how many layers the generator had handed to the filler then.
class CancelOnProgressNoting : public QztProgressDelegate {
 public:
  CancelOnProgressNoting(ScopedAbortRequest& abort, const MSupportPointGenerator& generator)
      : abort_(abort), generator_(generator) {}
  void OnProgress(double) override {
    if (AbortRequested().load() != 0) return;
    filledAtAbort_ = generator_.Statistics().FilledLayers;
    abort_.Raise();
  }
  uint64_t FilledAtAbort() const { return filledAtAbort_; }

 private:
  ScopedAbortRequest& abort_;
  const MSupportPointGenerator& generator_;
  uint64_t filledAtAbort_ = 0;
};

StageOutcome PointGenerationThinBeam() {
  std::vector<StackLayer> layers;
  for (int32_t i = 1; i <= 3; ++i) layers.push_back({Rect(-5000 * i, -5000 * i, 5000 * i, 5000 * i)});
  StackPart stack(layers);
  EXPECT_NE(stack.Part, nullptr);
  if (stack.Part == nullptr) return {};
  MSupportPointGenerator generator;
  generator.PointInfluenceRegion = 3000;
  generator.BorderPointInfluenceRegion = 1500;
  generator.NoSupportOffset = 1000;
  generator.ContactWidthLimit = 500;
  generator.SelfSupportAngle = 45 * 3.141592653589793 / 180.0;
  generator.LaserBeamDiameter = 1;
  ScopedAbortRequest abort(false);
  CancelOnProgressNoting cancel(abort, generator);
  QztProgressNode root(1);
  root.SetDelegate(&cancel);
  MProgressNodeBase item;
  QztProgressNode::AttachChild(&root, &item, 1.0);
  generator.Progress = &item;
  generator.Generate(*stack.Part);
  EXPECT_NE(AbortRequested().load(), 0) << "the generator did not report";
  EXPECT_EQ(cancel.FilledAtAbort(), 2u) << "the abort came after another layer than the second";
  return {generator.ResultCode, generator.Statistics().FilledLayers - cancel.FilledAtAbort()};
}

// ---- The reinforcement analysis: a 1 x 1 mm tower held at one corner,
// which the recoater tips from about 4.4 mm up (the first reachable-border
// point, asked of the lattice, raises the abort), beside a 50 x 50 mm plate
// on four corner points that suction pulls off on every layer and that
// takes five lattice candidates on each layer from 4 mm up.

// The lattice stand-in: the whole platform is reachable; its first query
// raises the abort and notes how many points the part had by then.
class CancellingLattice : public ReachableBorderQueryOperator {
 public:
  CancellingLattice(ScopedAbortRequest& abort, const MSharedData& part) : abort_(abort), part_(part) {}
  bool QueryReachableBorder(Border& out, int32_t) override {
    if (!raised_) {
      raised_ = true;
      pointsAtAbort_ = PointsOf(part_);
      abort_.Raise();
    }
    out.Clear();
    testing::AddRing(out, Rect(-1000000, -1000000, 1000000, 1000000));
    return true;
  }
  uint64_t PointsAtAbort() const { return pointsAtAbort_; }
  static uint64_t PointsOf(const MSharedData& part) {
    uint64_t n = 0;
    for (const MSharedDataLayer& layer : part.Layers()) {
      for (const MIslandRecord& island : layer.Islands) n += island.Points.Count;
    }
    return n;
  }

 private:
  ScopedAbortRequest& abort_;
  const MSharedData& part_;
  bool raised_ = false;
  uint64_t pointsAtAbort_ = 0;
};

StageOutcome ReinforcementAnalysis() {
  const StackLayer both{Rect(0, 0, 10000, 10000), Rect(100000, 0, 600000, 500000)};
  StackPart stack(std::vector<StackLayer>(80, both));
  EXPECT_NE(stack.Part, nullptr);
  if (stack.Part == nullptr) return {};
  MSharedData& part = *stack.Part;
  const auto island = [&](uint64_t layer, int32_t x, int32_t y) {
    return static_cast<std::size_t>(testing::IslandAt(part, layer, x, y));
  };
  testing::AddPoint(part, 0, island(0, 5000, 5000), 0, 0, MSupportPoint::BorderPoint);
  for (auto [x, y] : {std::pair{110000, 10000}, {590000, 10000}, {590000, 490000}, {110000, 490000}}) {
    testing::AddPoint(part, 0, island(0, x, y), x, y, MSupportPoint::BorderPoint);
  }
  for (uint64_t layer = 40; layer < 80; ++layer) {
    for (int32_t x = 200000; x <= 500000; x += 75000) {
      testing::AddCandidate(part, layer, island(layer, x, 250000), x, 250000);
    }
  }
  testing::MarkPointsFinal(part);
  ScopedAbortRequest abort(false);
  CancellingLattice lattice(abort, part);
  MReinforcementAnalysisInput input = testing::ResinInput();
  const bool walked = AnalysePartReinforcement(input, part, lattice, false);
  // The job reports an analysis stopped by the abort as code 18.
  StageOutcome outcome{walked ? 0 : 18, 0};
  // The point placed for the query that raised the abort does not count.
  const uint64_t after = CancellingLattice::PointsOf(part);
  outcome.Done = after > lattice.PointsAtAbort() ? after - lattice.PointsAtAbort() - 1 : 0;
  if (lattice.PointsAtAbort() == 0) ADD_FAILURE() << "the tower did not ask the lattice";
  return outcome;
}

// ---- The lattice: the plate of lattice/tests/support, hovering 10 mm
// above the platform with 16 points, its lattice initiated.

uint64_t ConnectionCount(const MDiamondGrid& g) {
  return g.RegularConnections.size() + g.VerticalConnections.size() + g.DownwardsConnections.size();
}

// The reinforcement fill that ends the initiation, abort raised before it:
// the width counts of no level are computed (every level carries a mark
// the counts would overwrite).
StageOutcome LatticeSetUp() {
  std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
  EXPECT_TRUE(plate->Ok());
  MDiamondGrid& g = plate->Grid();
  constexpr uint16_t kUntouched = 0xABCD;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[k][i].SetStackCount(kUntouched);
  }
  MReinforcementData data;
  {
    ScopedAbortRequest abort;
    g.FillReinforcementData(data);
  }
  StageOutcome outcome{g.Result, 0};
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    bool counted = false;
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) counted = counted || g.LevelCells[k][i].StackCount() != kUntouched;
    outcome.Done += counted ? 1 : 0;
  }
  return outcome;
}

// The connection classification, abort raised before it: no connection made.
StageOutcome LatticeClassification() {
  std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
  EXPECT_TRUE(plate->Ok());
  MDiamondGrid& g = plate->Grid();
  {
    ScopedAbortRequest abort;
    g.ClassifyConnections(false);
  }
  return {g.Result, ConnectionCount(g)};
}

// Raises the abort once the node it watches passes a percent.
class CancelBeyond : public QztProgressDelegate {
 public:
  CancelBeyond(ScopedAbortRequest& abort, double percent) : abort_(abort), percent_(percent) {}
  void OnProgress(double percent) override {
    if (percent > percent_) abort_.Raise();
  }

 private:
  ScopedAbortRequest& abort_;
  double percent_;
};

// The final passes of the classified lattice, abort raised from the
// progress of the bottom-connection pass, the next to last pass: it fills
// the lattice's fourth progress quarter, after the marking and the two
// sweeps. The lattice is not finished, and keeps no connection.
StageOutcome LatticeFinalPasses() {
  std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
  EXPECT_TRUE(plate->Ok());
  MDiamondGrid& g = plate->Grid();
  g.ClassifyConnections(false);
  EXPECT_EQ(g.Result, LatticeResultOk);
  ScopedAbortRequest abort(false);
  CancelBeyond cancel(abort, 76.0);
  g.Progress.SetDelegate(&cancel);
  g.RunFinalPasses();
  g.Progress.SetDelegate(nullptr);
  EXPECT_NE(AbortRequested().load(), 0) << "the bottom-connection pass did not report";
  return {g.Result, ConnectionCount(g)};
}

// ---- Output conversion: a lattice of 40 levels of 10 layers written as
// SLC slices; the abort comes with the output's first progress move. The
// work counted is the output's progress moves after that one (levels and
// layers written), but for its completion.

class CancellingOutputNode : public QztProgressNode {
 public:
  explicit CancellingOutputNode(ScopedAbortRequest& abort) : QztProgressNode(1), abort_(abort) {}
  void OnProgressChanged(int32_t percent) override {
    if (percent >= 100) return;
    if (AbortRequested().load() != 0) ++movesAfter_;
    abort_.Raise();
  }
  uint64_t MovesAfter() const { return movesAfter_; }

 private:
  ScopedAbortRequest& abort_;
  uint64_t movesAfter_ = 0;
};

// 40 levels of one vertical node with a strut, 10 layers a level.
void StrutColumn(MDiamondGrid& grid) {
  testing::SizeLattice(grid, 3, 3, 40);
  for (Cell* level : grid.LevelCells) {
    for (uint64_t i = 0; i < grid.CellsPerLevel; ++i) level[i].Bits = 0;
    level[4].Bits = Cell::NodeVertical | Cell::EdgeMinusX;
  }
  grid.VerticalPitch = 10000;
  grid.LatticeBottomZ = 5000;
  grid.EnvelopeMinZ = 0;
  grid.LayerStep = 1000;
  grid.BeamDiameter = 1000;
  grid.NodeHalfHeight = 1500;
  grid.StrutHalfSpan = 2500;
  grid.StrutRise = 1000;
}

StageOutcome OutputConversion() {
  MDiamondGrid grid;
  StrutColumn(grid);
  testing::TempFolder dir;
  testing::RecordingLogger logger;
  InternalProgress progress(logger, nullptr, nullptr);
  MGenerationRun run;
  MProcessingInfo info(run, progress);
  run.AddOutput(dir.WideFile("s.slc"), 0);
  ScopedAbortRequest abort(false);
  CancellingOutputNode node(abort);
  MOutputSet written;
  WriteOutputs(run.Input, info, logger, grid, run.Outputs, 1000, node, written);
  PlaceOutputs(info, written, false);
  return {info.Code(), node.MovesAfter()};
}

// ---- A split output (the folder of a .cli.zip destination: 17 component
// files, each given a buffer of its own before the conversion starts). The
// abort comes as the bar shows the output, before any of its files is
// opened; the work counted is the files made in its folder (inotify's
// creation events, queued as each is made).

class CancelOnOutputShown : public testing::RecordingBar {
 public:
  CancelOnOutputShown(ScopedAbortRequest& abort, std::wstring shown) : abort_(abort), shown_(std::move(shown)) {}
  void SetText(const std::wstring& text) override {
    if (text.ends_with(shown_)) abort_.Raise();
  }

 private:
  ScopedAbortRequest& abort_;
  std::wstring shown_;
};

// The creation events waiting on an inotify descriptor.
uint64_t CreationsSeen(int watch) {
  uint64_t seen = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_CREATE) != 0) ++seen;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return seen;
}

StageOutcome SplitOutputSetUp() {
  MDiamondGrid grid;
  StrutColumn(grid);
  testing::TempFolder dir;
  const std::filesystem::path folder = dir.File("s.cli");
  std::filesystem::create_directory(folder);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  testing::RecordingLogger logger;
  ScopedAbortRequest abort(false);
  CancelOnOutputShown bar(abort, L"Convert output: s.cli");
  InternalProgress progress(logger, &bar, nullptr);
  MGenerationRun run;
  MProcessingInfo info(run, progress);
  run.AddOutput(folder.wstring(), 1);
  QztProgressNode node(1);
  MOutputSet written;
  info.BeginStage(StageConvertOutput);
  WriteOutputs(run.Input, info, logger, grid, run.Outputs, 1000, node, written);
  PlaceOutputs(info, written, false);
  EXPECT_NE(AbortRequested().load(), 0) << "the output was not shown";
  const StageOutcome outcome{info.Code(), CreationsSeen(watch)};
  ::close(watch);
  return outcome;
}

// ---- The no-support zones, loaded as the grid stage begins: a slice zone
// cut at a fine step is scanned over its thousands of layers, an STL zone
// is cut into layers first. The abort is raised before; the zone's layers
// that join the stack are counted.

StageOutcome LoadZone(const std::wstring& zone) {
  testing::RecordingLogger logger;
  InternalProgress progress(logger, nullptr, nullptr);
  MGenerationRun run;
  run.Input.Settings.StlInput.LayerThickness = 500;
  run.Input.Settings.HalfBeamDiameter = 500;
  run.AddPart(MInputPart(L"part.stl", 1, run.Input.Settings, {}, {}, zone));
  MProcessingInfo info(run, progress);
  detail::NoSupportZoneSet zones;
  ScopedAbortRequest abort;
  detail::LoadNoSupportZones(zones, run.Input, info, logger);
  return {info.Code(), zones.Stack.LayerCount()};
}

// 2 x 4096 layers, the scan's abort look coming every 4096.
StageOutcome SliceZoneScan() {
  testing::TempFolder dir;
  const std::wstring path = dir.WideFile("zone.slc");
  std::vector<int32_t> zs(2 * MSliceFile::kLayersPerAbortPoll);
  std::iota(zs.begin(), zs.end(), 1);
  EXPECT_TRUE(testing::WriteSlcFile(path, testing::SquaresAt(zs)));
  return LoadZone(path);
}

// A 10 mm cube, 20 layers of 0.05 mm.
StageOutcome StlZoneSlicing() {
  testing::TempFolder dir;
  const std::wstring path = dir.WideFile("zone.stl");
  std::ofstream(dir.File("zone.stl"), std::ios::binary) << test::BinaryStl(test::Cube(10.0f, {0, 0, 0}));
  return LoadZone(path);
}

struct StageRow {
  const char* Name;
  StageOutcome (*Run)();
  uint64_t MostDone;  // work the stage may still do after the abort
};
void PrintTo(const StageRow& row, std::ostream* out) { *out << row.Name; }

class AbortedStages : public ::testing::TestWithParam<StageRow> {};

TEST_P(AbortedStages, ReportTheAbortAfterABoundedPartOfTheirWork) {
  const StageOutcome outcome = GetParam().Run();
  EXPECT_EQ(outcome.Code, 18);
  EXPECT_LE(outcome.Done, GetParam().MostDone);
}

INSTANTIATE_TEST_SUITE_P(Stages, AbortedStages,
                         ::testing::Values(StageRow{"slicing", Slicing, 0},
                                           StageRow{"point_generation", PointGeneration, 1},
                                           StageRow{"point_generation_thin_beam", PointGenerationThinBeam, 0},
                                           StageRow{"reinforcement_analysis", ReinforcementAnalysis, 0},
                                           StageRow{"lattice_set_up", LatticeSetUp, 0},
                                           StageRow{"lattice_classification", LatticeClassification, 0},
                                           StageRow{"lattice_final_passes", LatticeFinalPasses, 0},
                                           StageRow{"output_conversion", OutputConversion, 1},
                                           StageRow{"split_output_set_up", SplitOutputSetUp, 0},
                                           StageRow{"no_support_zone_scan", SliceZoneScan, 0},
                                           StageRow{"no_support_zone_slicing", StlZoneSlicing, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
