/*
 * Hands each call on to a graph it owns through a pointer, so that users of the header need not
 * know the graph's type.
 */
#include "geometry/Boolean2D.h"

#include "geometry/detail/Boolean2DEngine.h"

namespace Vorpex::Boolean2D {

MBooleanEngine::MBooleanEngine() : graph_(std::make_unique<MBooleanGraph>()) {}

// Defined here because unique_ptr can delete an MBooleanGraph only where the type is complete.
MBooleanEngine::~MBooleanEngine() = default;

void MBooleanEngine::Reset() {
  graph_->Reset();
  KeepDoubleEdges = 0;
  WatchAbort = 0;
}

bool MBooleanEngine::AddBorder(const Border& border, bool reversed, bool recordRange) {
  return graph_->AddBorder(border, reversed, recordRange);
}

bool MBooleanEngine::Refused() const { return graph_->Refused; }

bool MBooleanEngine::Stopped() const { return graph_->Abort.Stopped; }

void MBooleanEngine::Run(int mode) {
  // The options are copied at the start of each run, so a caller's change after Run has begun no
  // longer counts.
  graph_->KeepDoubleEdges = KeepDoubleEdges;
  graph_->Abort.Watching = WatchAbort != 0;
  graph_->Run(mode);
}

void MBooleanEngine::ExtractResult(Border& result) { graph_->ExtractResult(result); }

void MBooleanEngine::RunMutualDifference() {
  graph_->KeepDoubleEdges = KeepDoubleEdges;
  graph_->Abort.Watching = WatchAbort != 0;
  graph_->RunMutualDifference();
}

void MBooleanEngine::ExtractLevel(Border& result, int16_t level) { graph_->ExtractLevel(result, level); }

bool MBooleanEngine::HasLines() const { return graph_->HasLines(); }

}  // namespace Vorpex::Boolean2D
