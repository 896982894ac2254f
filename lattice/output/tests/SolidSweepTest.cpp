// The sweep lists of the solid slice formats against a model built on
// std::multimap (equal keys in insertion order), and the trace's rounding
// against std::lround.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "lattice/output/detail/SolidSweep.h"

namespace Vorpex {
namespace {

struct Span {
  int32_t Low;
  int32_t High;
  int Id;
};

// The model: pending by Low, active by High, both multimaps.
class ModelSweep {
 public:
  void File(const Span& s) { pending_.emplace(s.Low, s); }
  std::vector<int> Advance(int32_t h) {
    while (!pending_.empty() && pending_.begin()->first <= h) {
      const Span s = pending_.begin()->second;
      pending_.erase(pending_.begin());
      active_.emplace(s.High, s);
    }
    std::vector<int> left;
    while (!active_.empty() && active_.begin()->first <= h) {
      left.push_back(active_.begin()->second.Id);
      active_.erase(active_.begin());
    }
    return left;
  }
  std::vector<int> Active() const {
    std::vector<int> ids;
    for (const auto& [key, s] : active_) ids.push_back(s.Id);
    return ids;
  }
  size_t PendingCount() const { return pending_.size(); }

 private:
  std::multimap<int32_t, Span> pending_;
  std::multimap<int32_t, Span> active_;
};

struct SweepRow {
  const char* Name;
  uint32_t Seed;
  int32_t HeightRange;  // keys drawn from [h - HeightRange / 4, h + HeightRange]
  int32_t MaxSpan;
  int FilesPerRound;
  int32_t Step;  // rise of the cut per round
};

void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.Name; }

class SolidSweepOrder : public ::testing::TestWithParam<SweepRow> {};

// Rounds of filing and advancing, as the format files a level's triangles
// and then cuts its layers; records are also filed below heights already
// passed. Every round's leaving records and active list must match the model.
TEST_P(SolidSweepOrder, TakesRecordsInTheOrderOfAMultimap) {
  const SweepRow& row = GetParam();
  std::mt19937 random(row.Seed);
  detail::SpanSweep<Span, &Span::Low, &Span::High> sweep;
  ModelSweep model;
  int id = 0;
  int32_t h = 0;
  size_t left = 0;
  for (int round = 0; round < 60; ++round) {
    const int files = round % 3 == 2 ? 0 : row.FilesPerRound;  // some rounds file nothing
    for (int k = 0; k < files; ++k) {
      std::uniform_int_distribution<int32_t> low(h - row.HeightRange / 4, h + row.HeightRange);
      std::uniform_int_distribution<int32_t> span(1, row.MaxSpan);
      const int32_t l = low(random);
      const Span s{l, l + span(random), id++};
      sweep.File(s);
      model.File(s);
    }
    for (int cut = 0; cut < 3; ++cut, h += row.Step) {
      std::vector<int> got;
      sweep.Advance(h, [&](const Span& s) { got.push_back(s.Id); });
      const std::vector<int> expected = model.Advance(h);
      ASSERT_EQ(got, expected) << "round " << round << " at h " << h;
      left += got.size();
      std::vector<int> active;
      for (const Span& s : sweep.Active()) active.push_back(s.Id);
      ASSERT_EQ(active, model.Active()) << "round " << round << " at h " << h;
      ASSERT_EQ(sweep.PendingCount(), model.PendingCount());
    }
  }
  EXPECT_GT(left, static_cast<size_t>(id) / 2) << "the rounds must exercise the lists";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SolidSweepOrder,
    ::testing::Values(SweepRow{"ManyTies", 1, 4, 3, 40, 1}, SweepRow{"LongSpans", 2, 40, 60, 30, 5},
                      SweepRow{"SpansWithinOneStep", 3, 20, 2, 25, 7},
                      SweepRow{"FewRecords", 4, 10, 5, 2, 2}),
    [](const ::testing::TestParamInfo<SweepRow>& info) { return std::string(info.param.Name); });

TEST(SolidSweepHeightQueue, EqualHeightsKeepFilingOrderAcrossSettles) {
  struct Item {
    int32_t Z;
    int Id;
  };
  detail::HeightQueue<Item, &Item::Z> queue;
  queue.Push({5, 0});
  queue.Push({3, 1});
  queue.Settle();
  queue.Push({5, 2});
  queue.Push({3, 3});
  queue.Push({1, 4});
  queue.Settle();
  std::vector<int> ids;
  for (const Item* item = queue.Front(); item; item = queue.Front()) {
    ids.push_back(item->Id);
    queue.Pop();
  }
  EXPECT_EQ(ids, (std::vector<int>{4, 1, 3, 0, 2}));
  EXPECT_EQ(queue.Size(), 0u);
  queue.Push({7, 5});  // usable again once emptied
  EXPECT_EQ(queue.Front(), nullptr) << "a record filed after the last settle is not taken before the next";
  queue.Settle();
  ASSERT_NE(queue.Front(), nullptr);
  EXPECT_EQ(queue.Front()->Id, 5);
}

TEST(SolidSweepRounding, MatchesLround) {
  const double values[] = {0.0,  0.5,   -0.5,  1.5,   -1.5,   2.5,    -2.5,   0.49999999999999994, -0.49999999999999994,
                           1e-300, -1e-300, 12345.5, -12345.5, 2147483647.5, -2147483648.5,
                           4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 9007199254740993.0,
                           -9007199254740993.0, 1e18, -1e18};
  for (double v : values) EXPECT_EQ(detail::RoundHalfAway(v), std::lround(v)) << v;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double v = unit(random) * std::ldexp(1.0, i % 40);
    ASSERT_EQ(detail::RoundHalfAway(v), std::lround(v)) << v;
  }
}

}  // namespace
}  // namespace Vorpex
