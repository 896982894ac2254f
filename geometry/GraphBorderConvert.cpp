/*
 * Picks a contour's next or previous line by scanning the other lines at the shared point, nearest
 * slot first.
 */
#include "geometry/GraphBorderConvert.h"

namespace Vorpex::detail {

M2dGraphLine* NextChainLine(const M2dGraphLine* line, bool strict, bool forward) {
  const M2dGraphPoint* p = forward ? line->End : line->Start;
  const int64_t n = p->LineCount;
  if (n <= 1) return nullptr;
  const int64_t at = p->IndexOfLine(line);
  if (at < 0) return nullptr;
  const bool sameDatum =
      strict && static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line->UserData))) > 1;
  for (int64_t step = 1; step < n; ++step) {
    // Going backward, % can give a negative value, so n is added: at 0, step 1, n 4 gives slot 3.
    const int64_t i = forward ? (at + step) % n : ((at - step) % n + n) % n;
    M2dGraphLine* c = p->Lines[i];
    if ((forward ? c->Start : c->End) != p) continue;
    if (c->Level != line->Level) continue;
    if (sameDatum && c->UserData != line->UserData) continue;
    return c;
  }
  return nullptr;
}

}  // namespace Vorpex::detail
