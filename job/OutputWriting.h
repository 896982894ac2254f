#pragma once

// The run's output step: every destination of the job written from the
// finished lattice in the format of its (lower-cased) extension - ".stl"
// (binary STL, millimetres or inches like the inputs), ".slc", ".sli",
// ".cli" (one slice file, or one file per support component in a folder),
// ".nes" - then the baseplate destinations. Any other extension writes
// nothing and is not listed in the run log.
//
// Every single file and every baseplate file is written into a private
// working file beside its target, held in the run's output set
// (job/OutputSet.h); the set goes in place only when every output is
// written (PlaceOutputs), so a run never leaves new outputs beside old
// ones. A failure fails the run with code 8 ("Failed to write file"), the
// path and the errno why, and puts no new file in place: every previous
// file stays as it was, and the outputs after the failed one are not
// written (the job names the previous files kept, VorpexJob::Run). A
// lattice that the conversion refuses (kConversionStrutOffGrid) fails the
// run with that code in the same way.
// An abort (AbortRequested()) gives code 18 at the next output and changes
// no file.
//
// Lengths are internal units (10000 per mm).

#include <cstdint>
#include <string>
#include <vector>

#include "job/OutputSet.h"
#include "job/ProcessingInfo.h"
#include "job/RunRecords.h"
#include "lattice/DiamondGrid.h"
#include "lattice/output/GridConversion.h"
#include "platform/Progress.h"
#include "runlog/Logger.h"

namespace Vorpex {

// Writes every output in order into working files of `written` (stage
// "Convert output" is the caller's); split outputs go straight into their
// folders. The log's support figures come from what was written: every STL
// output gives its facet count, area, volume and box; the first slice output
// gives them when no STL came before it, and the contour length in any case
// (an STL has none). True when the run's ResultCode is 0 afterwards.
bool WriteOutputs(MInput& input, MProcessingInfo& info, VorpexLogger& logger, const MDiamondGrid& grid,
                  const std::vector<JobOutput>& outputs, int32_t layerStep, QztProgressNode& outputNode,
                  MOutputSet& written);

// Writes the lattice's baseplate to every path (".stl" as a closed solid,
// ".slc", ".sli", ".cli" as slice layers; other extensions are skipped),
// into working files of `written`. True when the run's ResultCode is 0
// afterwards.
bool WriteBaseplateOutputs(MInput& input, MProcessingInfo& info, const MDiamondGrid& grid,
                           const std::vector<std::wstring>& paths, int32_t layerStep, MOutputSet& written);

// The end of the output step: after a failure or an abort (code 18 when
// AbortRequested() is raised now) the working files go and no file
// changes; otherwise the set goes in place, unless `hold` leaves that to
// the run's caller. A set that cannot go in place fails the run with code 8
// and the path (code 18 when a cancel stopped it). True when the run's
// ResultCode is 0 afterwards.
bool PlaceOutputs(MProcessingInfo& info, MOutputSet& written, bool hold);

// The slice resolution (steps per millimetre, at most 65535, at least 1)
// at which the envelope's largest coordinate fits into 16 bits and every
// layer step is a whole number of steps. A largest coordinate of 0 or below
// fits at any resolution: the largest multiple of the step that is not
// above 65535.
uint16_t AutoSliceResolution(const MBuildEnvelopeSettings& envelope, int32_t layerStep);

// What a conversion wrote, in millimetres, into the log's support block.
void CopyGeometryToLog(LogSupportInfo& support, const MGeometryProperties& properties);

// The lattice's connection counts and warnings into the run log: the
// counters are zeroed and filled (the reinforcement groups have no NDGu2P),
// then the column-ratio and ignored-connection warnings. The column-ratio
// warning advises moving the parts away from the envelope's boundaries only
// where the lattice's offset around them (MaxOffsetAroundPart nodes) reaches
// past the usable platform.
void ReportGridWarnings(VorpexLogger& logger, const MDiamondGrid& grid);

}  // namespace Vorpex
