#pragma once

// The lines that tell where a failure of the input stage lies, shown under
// the error after the file's name (MGenerationRun::FailurePlaceText): the
// place in a damaged file, where a mesh is open, how much room a part has.
// Lengths come in internal units (10000 per mm) and are shown in the run's
// input unit: millimetres, or inches with inch input.

#include <cstdint>
#include <string>

namespace Vorpex {
class MSliceFile;
struct MBuildEnvelopeSettings;
struct MMeshEdge;
}  // namespace Vorpex

namespace Vorpex::detail {

// A length in the run's unit with up to three decimals (inch: four) and no
// trailing zeros, never depending on the locale: 125000 units give "12.5"
// (mm).
std::wstring RunLength(int64_t units);
// "mm", or "inch" with inch input.
const wchar_t* RunUnit();

// Why a slice file (SLC, SLI, CLI) that is not valid cannot be used: it
// cannot be opened, its header cannot be read (and why, when its reader
// says), or the layer that cannot be read (from 1). Empty when the file
// tells nothing.
std::wstring SliceFilePlace(const MSliceFile& file);

// A part outside the build envelope: the envelope that was checked (a
// round platform by its bounding square) and the part's box as the laser
// draws it (its layers' box with half the beam around it in x and y; an STL
// part's layers are cut half a beam inside its mesh), and its first
// layer's z.
std::wstring EnvelopePlace(const MBuildEnvelopeSettings& envelope, int64_t minX, int64_t maxX, int64_t minY,
                           int64_t maxY, int64_t firstZ, int64_t halfBeam);

// An edge of a mesh: "from x a, y b, z c to x d, y e, z f mm".
std::wstring MeshEdgeText(const MMeshEdge& edge);

// The largest coordinate the engine accepts, with its sign and unit:
// "+-107374.1808 mm" (four decimals in either unit).
std::wstring CoordinateLimitText();

// A part too close to the platform for the grid foundation: the room the
// foundation needs below the part's first layer (more than `needed`, or at
// least `needed` when `atLeast`) and the room the part leaves (`room`).
// `part` names the part; empty: the lowest of all parts.
std::wstring FoundationRoomPlace(const std::wstring& part, int64_t needed, bool atLeast, int64_t room);

}  // namespace Vorpex::detail
