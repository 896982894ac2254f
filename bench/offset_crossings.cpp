// Outlines whose sides are short against the offset distance, offset as the
// job offsets them, and the crossings among the moved sides that the union
// then has to cut. A layer of a fine mesh is such an outline: its points lie
// on the integer grid, so a side a few units long turns by up to a radian
// from its neighbours (a staircase, where the sides are shorter than a unit).
// Offset by d, a side overshoots its neighbours by about |d| times the tangent
// of half their turn and crosses every side within that reach: the crossings
// grow with |d| / side length per point, and the union's work with them.
//
// Two families, each circle a closed clockwise outline of N points on the
// circle rounded to the grid (repeated points dropped): a table of radii and
// side lengths, and circles of random radius, side length and centre drawn
// from a seed. Every outline is offset twice:
//   shrink: by +1000 units (0.1 mm, half the default beam) as the slicer
//           compensates the beam (M2dOffsetter, arcs, tolerance 1000);
//   grow:   by -20000 units (2 mm) as the line offsetter grows a carried
//           region (OffsetBorder, arcs, tolerance 1000).
// The union runs on Boolean2D, as in a job. Per case: the outline's points,
// the moved outline's points, its crossings (counted here on a grid of
// buckets, independently of the engine), crossings per point of the outline,
// and the processor time of the offset with its union. A case whose crossings
// exceed kCrowded times the outline's points (and kFewCrossings) is counted
// as crowded.
//
// Usage: offset_crossings [--seed S] [--random N]
//   (defaults: seed 1, 24 random circles); exit status 1 when a case is
//   crowded, 0 otherwise.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/Border.h"
#include "geometry/Offsetter.h"

namespace {

using namespace Vorpex;

// Crossings per point of the outline beyond which an offset is crowded: the
// union's work then grows faster than the outline. A small outline's round
// joins cross one another a few hundred times whatever its sides: below
// kFewCrossings no case counts.
constexpr double kCrowded = 1.0;
constexpr uint64_t kFewCrossings = 1000;
// Larger outlines take minutes where they are crowded.
constexpr size_t kMostPoints = 12000;

struct Point {
  int64_t X, Y;
};

// N points of a clockwise circle rounded to the grid, repeats dropped.
std::vector<Point> GridCircle(double cx, double cy, double radius, int n) {
  std::vector<Point> ring;
  for (int i = 0; i < n; ++i) {
    const double angle = -2 * M_PI * i / n;
    const Point p{std::llround(cx + radius * std::cos(angle)), std::llround(cy + radius * std::sin(angle))};
    if (ring.empty() || ring.back().X != p.X || ring.back().Y != p.Y) ring.push_back(p);
  }
  while (ring.size() > 1 && ring.back().X == ring.front().X && ring.back().Y == ring.front().Y) ring.pop_back();
  return ring;
}

void Fill(Border& border, const std::vector<Point>& ring) {
  border.Clear();
  BorderContour* c = border.AddContour();
  for (const Point& p : ring) c->AppendPoint(int32_t(p.X), int32_t(p.Y), nullptr);
  c->Orientation = 1;
}

int Sign(int64_t v) { return (v > 0) - (v < 0); }

int64_t Cross(const Point& o, const Point& a, const Point& b) {
  return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
}

// Whether sides ab and cd cross at a point inside both (touching ends and
// overlaps are not counted).
bool ProperCrossing(const Point& a, const Point& b, const Point& c, const Point& d) {
  const int s1 = Sign(Cross(a, b, c)), s2 = Sign(Cross(a, b, d));
  const int s3 = Sign(Cross(c, d, a)), s4 = Sign(Cross(c, d, b));
  return s1 * s2 < 0 && s3 * s4 < 0;
}

// Proper crossings among the sides of every contour of the border (sides of
// one contour and of different contours alike). Each side goes into the
// buckets its box covers; a pair is counted in the bucket that holds the
// lower-left corner of the overlap of their boxes, so once.
uint64_t CountCrossings(const Border& border) {
  std::vector<std::pair<Point, Point>> sides;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    for (uint32_t i = 0; i < c->PointCount; ++i, p = p->Next) {
      sides.push_back({{p->X, p->Y}, {p->Next->X, p->Next->Y}});
    }
  }
  if (sides.size() < 2) return 0;
  // About one bucket per side over the outline's box.
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  for (const auto& [a, b] : sides) {
    minX = std::min({minX, a.X, b.X}), maxX = std::max({maxX, a.X, b.X});
    minY = std::min({minY, a.Y, b.Y}), maxY = std::max({maxY, a.Y, b.Y});
  }
  const double extent = double(std::max(maxX - minX, maxY - minY)) + 1;
  const int64_t cell = std::max<int64_t>(4, int64_t(extent / std::sqrt(double(sides.size()))));
  auto bucket = [cell](int64_t v) { return v >= 0 ? v / cell : -((-v + cell - 1) / cell); };
  std::unordered_map<uint64_t, std::vector<uint32_t>> buckets;
  auto key = [](int64_t i, int64_t j) { return (uint64_t(uint32_t(int32_t(i))) << 32) | uint32_t(int32_t(j)); };
  for (uint32_t s = 0; s < sides.size(); ++s) {
    const auto& [a, b] = sides[s];
    for (int64_t i = bucket(std::min(a.X, b.X)); i <= bucket(std::max(a.X, b.X)); ++i) {
      for (int64_t j = bucket(std::min(a.Y, b.Y)); j <= bucket(std::max(a.Y, b.Y)); ++j) buckets[key(i, j)].push_back(s);
    }
  }
  uint64_t crossings = 0;
  for (const auto& [k, list] : buckets) {
    const int64_t bi = int32_t(uint32_t(k >> 32)), bj = int32_t(uint32_t(k));
    for (size_t u = 0; u < list.size(); ++u) {
      const auto& [a, b] = sides[list[u]];
      for (size_t v = u + 1; v < list.size(); ++v) {
        const auto& [c, d] = sides[list[v]];
        const int64_t lowX = std::max(std::min(a.X, b.X), std::min(c.X, d.X));
        const int64_t lowY = std::max(std::min(a.Y, b.Y), std::min(c.Y, d.Y));
        if (bucket(lowX) != bi || bucket(lowY) != bj) continue;
        if (ProperCrossing(a, b, c, d)) ++crossings;
      }
    }
  }
  return crossings;
}

double ProcessorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Outcome {
  size_t Moved = 0;
  uint64_t Crossings = 0;
  double Seconds = 0;
  size_t Result = 0;
};

size_t PointsOf(const Border& b) {
  size_t n = 0;
  for (const BorderContour* c = b.FirstContour; c; c = c->Next) n += c->PointCount;
  return n;
}

// Offsets the outline by d with arcs of tolerance 1000, as the slicer's beam
// compensation (+1000) and the line offsetter's growth (-20000, through
// OffsetBorder, whose options give JoinParameter = MiterLimit) do. The
// offsetter moves its own copy of the outline in place before the union:
// its input then holds the moved outline the union was given.
Outcome OffsetAsTheJobDoes(const Border& outline, int32_t d) {
  M2dOffsetter offsetter;
  offsetter.ArcTolerance = 1000;
  offsetter.RoundJoins = 1;
  if (d < 0) offsetter.JoinParameter = OffsetOptions{}.MiterLimit;
  offsetter.SetInput(outline);
  const double start = ProcessorSeconds();
  const bool ok = offsetter.Offset(d);
  Outcome o;
  o.Seconds = ProcessorSeconds() - start;
  o.Moved = PointsOf(offsetter.Input);
  o.Crossings = CountCrossings(offsetter.Input);
  o.Result = ok ? PointsOf(*offsetter.Output) : 0;
  return o;
}

struct Case {
  std::string Name;
  double Radius, Side, Cx, Cy;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned seed = 1;
  int randomCount = 24;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc) {
      randomCount = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: offset_crossings [--seed S] [--random N]\n");
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  UseGraphBooleanForOffsets().store(0);  // the union on Boolean2D, as in a job
  std::vector<Case> cases;
  for (double radius : {1250.0, 5000.0, 20000.0, 100000.0}) {
    for (double side : {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 256.0}) {
      cases.push_back({"table", radius, side, 1000000.25, 1000000.5});
    }
  }
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < randomCount; ++i) {
    const double radius = 1000 * std::pow(20.0, unit(random));  // 0.1 mm .. 2 mm
    const double side = 0.5 * std::pow(512.0, unit(random));   // 0.5 .. 256 units
    cases.push_back({"seed " + std::to_string(seed), radius, side, 1000000 + unit(random), 1000000 + unit(random)});
  }
  std::printf("%-8s %8s %7s %7s | %-6s %7s %9s %7s %8s %7s\n", "family", "radius", "side", "points", "offset", "moved",
              "crossings", "per pt", "seconds", "result");
  int crowded = 0, tried = 0;
  for (const Case& c : cases) {
    const int n = std::max(3, int(std::lround(2 * M_PI * c.Radius / c.Side)));
    const std::vector<Point> ring = GridCircle(c.Cx, c.Cy, c.Radius, n);
    if (ring.size() < 3 || ring.size() > kMostPoints) continue;
    Border outline;
    Fill(outline, ring);
    for (int kind = 0; kind < 2; ++kind) {
      const Outcome o = OffsetAsTheJobDoes(outline, kind == 0 ? 1000 : -20000);
      const double perPoint = double(o.Crossings) / double(ring.size());
      const bool isCrowded = perPoint > kCrowded && o.Crossings > kFewCrossings;
      ++tried;
      crowded += isCrowded ? 1 : 0;
      std::printf("%-8s %8.0f %7.1f %7zu | %-6s %7zu %9llu %7.2f %8.4f %7zu%s\n", c.Name.c_str(), c.Radius, c.Side,
                  ring.size(), kind == 0 ? "shrink" : "grow", o.Moved, (unsigned long long)o.Crossings, perPoint,
                  o.Seconds, o.Result, isCrowded ? "  crowded" : "");
    }
  }
  std::printf("offsets tried %d, crowded (crossings > %.0f x outline points) %d\n", tried, kCrowded, crowded);
  return crowded != 0 ? 1 : 0;
}
