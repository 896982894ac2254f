#pragma once

// STL input: sources that turn a binary or ASCII STL file into raw triangles,
// the target that turns raw triangles into an MStlBase, and MStlReader that
// joins the two.
//
// Binary layout (little-endian): 80 header bytes, u32 facet count, then per
// facet 50 bytes: normal (3 x float32), three vertices (3 x float32 each, file
// units), u16 attribute. Header conventions: "COLOR=" + 4 bytes object colour,
// ",MATERIAL=" + 3 x 4 bytes material colours + float32 material value,
// "ISSUP" (support geometry), "SOLID" / "FACES" (closed solid or face set).
//
// Colour word (32 bits): byte 0, 1, 2 = channels 0, 1, 2 (0..255); bit 31 set
// = no colour of its own; kStlNoColour = no colour at all.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "geometry/CoordinateLimit.h"

namespace Vorpex {

class MStlBase;
namespace detail {
class BulkLoader;
}

constexpr int32_t kStlNoColour = static_cast<int32_t>(0x80FFFFFFu);

// Attribute a -> colour word: byte 0 = (a bits 0-4) * 8, byte 1 = (a bits 5-9) * 8,
// byte 2 = (a bits 10-14) * 8, bit 31 = a bit 15.
int32_t StlColourFromAttribute(uint16_t attribute);

// Handed from a source's Begin to the target's Begin.
struct StlHeaderInfo {
  uint8_t UseColours = 1;   // 1 = facet colours are wanted
  uint8_t CountKnown = 0;   // 1 = exactly FacetCount facets follow (binary)
  uint64_t FacetCount = 0;
};

// One facet as a source delivers it.
struct StlRawTriangle {
  int32_t Vertex[3][3] = {};       // (x, y, z) per corner, internal units
  int32_t Colour = kStlNoColour;   // colour word
  double FileVertex[3][3] = {};    // as read, file units
  double Normal[3] = {};           // as read; no target uses it
  uint16_t Attribute = 0;          // binary attribute as read
};

// What the file header said; colours are the 4 header bytes as little-endian u32.
struct StlHeaderDescription {
  uint8_t VertexRangeError = 0;  // a converted coordinate lay beyond +-kMaxCoordinate
  uint8_t MaterialPresent = 0;
  uint32_t MaterialColour1 = 0xFF808080u;
  uint32_t ObjectColour = 0xFFC0C0C0u;
  uint32_t MaterialColour2 = 0xFF808080u;
  uint32_t MaterialColour3 = 0xFF000000u;
  float MaterialValue = 20.0f;
  uint8_t ColourPresent = 0;
  uint8_t Solid = 1;
  uint8_t Support = 0;
};

class IStlRawTriangleSource {
 public:
  virtual ~IStlRawTriangleSource() = default;
  // Reads the preamble; false when the file cannot be read at all.
  virtual bool Begin(StlHeaderInfo& info) = 0;
  // Next facet; false at the end of the solid or when the file is damaged
  // (a coordinate that is no finite number, a file that ends or cannot be
  // read inside a facet, an ASCII facet that differs from the format; the
  // file sources then give the cause by ProblemText()).
  virtual bool ReadTriangle(StlRawTriangle& triangle) = 0;
  // Moves to the next solid and gives its name; false when there is none.
  virtual bool NextSolid(std::string& name);
  virtual uint64_t TriangleCountEstimate() = 0;
};

class IStlRawTriangleReader {
 public:
  virtual ~IStlRawTriangleReader() = default;
};

// Common part of the file sources: the header description, the scale
// (internal units per file unit) and the input stream.
class MStlRawTriangleSourceStlFileBase : public IStlRawTriangleReader, public IStlRawTriangleSource {
 public:
  // Opens the file (binary mode) and owns the stream.
  MStlRawTriangleSourceStlFileBase(const std::wstring& path, double scale);
  // Reads the caller's stream, which must outlive the source.
  MStlRawTriangleSourceStlFileBase(std::istream& stream, double scale);
  ~MStlRawTriangleSourceStlFileBase() override;

  const StlHeaderDescription& Description() const { return Header; }
  // False when the file could not be opened or the stream has failed.
  bool IsReadable() const;
  // Why the file cannot be read on (empty while it can): set when Begin or
  // ReadTriangle returns false because the file is damaged. Names the place
  // in the file, not the file itself.
  const std::wstring& ProblemText() const { return Problem; }
  // The line of the file that holds a coordinate of the facet read last
  // (corner and axis from 0); 0 for a file without lines (binary).
  virtual uint64_t CoordinateLine(int corner, int axis) const;

 protected:
  // lround(scale * c) per coordinate; false (and the range flag set) when a
  // result lies beyond +-kMaxCoordinate, which is then clamped to that limit.
  bool ConvertVertices(StlRawTriangle& triangle);
  bool StreamUsable() const;

  StlHeaderDescription Header;
  std::wstring Problem;
  double Scale;
  std::unique_ptr<std::istream> OwnedStream;  // the opened file; null when reading the caller's stream
  std::istream* Stream;                       // what is read: the owned file or the caller's stream
};

class MStlRawTriangleSourceBinaryStlStream : public MStlRawTriangleSourceStlFileBase {
 public:
  using MStlRawTriangleSourceStlFileBase::MStlRawTriangleSourceStlFileBase;

  bool Begin(StlHeaderInfo& info) override;
  bool ReadTriangle(StlRawTriangle& triangle) override;
  bool NextSolid(std::string& name) override;
  uint64_t TriangleCountEstimate() override { return FacetCount; }

 private:
  bool ParseHeader(uint32_t headerCount, StlHeaderInfo& info);
  // Reads the next block of facets; false when none is left or readable.
  bool FillBuffer();

  uint64_t FileSize = 0;  // bytes from the start position to the end
  uint64_t FacetCount = 0;   // whole facets the file holds: what is read
  uint64_t HeaderCount = 0;  // the count the header gives
  int64_t StartPosition = 0;
  unsigned char HeaderBytes[80] = {};
  bool SolidDelivered = false;
  uint64_t FacetsLeft = 0;  // facets not yet read from the stream
  std::vector<unsigned char> Buffer;
  std::size_t BufferAt = 0, BufferEnd = 0;
};

class MStlRawTriangleSourceAsciiStlStream : public MStlRawTriangleSourceStlFileBase {
 public:
  using MStlRawTriangleSourceStlFileBase::MStlRawTriangleSourceStlFileBase;

  bool Begin(StlHeaderInfo& info) override;
  // Next facet of the current solid. Between facets stand "facet", "endsolid"
  // with its name, and "solid", which begins the next solid (false, no
  // problem); after an "endsolid" only "solid", "facet" or the end of the
  // file may follow. Any other word is a problem named with its line.
  bool ReadTriangle(StlRawTriangle& triangle) override;
  // Takes "solid" and its name; false at the end of the file, or (with
  // Problem set) when the file's first word is not "solid" or it has none.
  // A leading UTF-8 byte order mark is passed over.
  bool NextSolid(std::string& name) override;
  uint64_t TriangleCountEstimate() override;
  uint64_t CoordinateLine(int corner, int axis) const override { return coordinateLine_[corner][axis]; }

 private:
  // Next word of the file (a word given back first); false at the end.
  // Line is then the word's line: line feeds, CR LF pairs and lone CRs
  // each end a line.
  bool Take(std::string& token);
  // Passes over a UTF-8 byte order mark at the stream's position.
  void SkipByteOrderMark();
  // Gives a word back to be taken again (at most two at a time).
  void GiveBack(std::string& token, uint64_t line);
  // The name after "solid" or "endsolid" (on `keywordLine`): the words on
  // that line up to a keyword ("facet" and a word that is no keyword after
  // it there are words of the name), or, when none stands there, the words
  // that are no keyword on the lines after it, when a word that may follow
  // the name ends them (a file of one word a line). Kept up to kNameBytes.
  void ReadName(uint64_t keywordLine, bool solid, std::string& name);
  // Everything after the "facet" keyword up to "endfacet"; false at the end
  // of the stream or (with Problem set) for a damaged facet: a word other
  // than the one the format has there, a vertex or normal with other than
  // three coordinates, a loop with other than three vertices, a coordinate
  // that is no finite decimal number (each named with its line).
  bool ReadFacetBody(std::string& token, StlRawTriangle& triangle);
  // The coordinates after "vertex" or "normal": the first three into values
  // (with `lines`, each must be a finite decimal number, whose line goes
  // there), and `count` of them up to the next keyword of the format or,
  // after the third, to the last number on the line of the third; token
  // then holds the word after them. False at the end of the stream or with
  // Problem set.
  bool ReadCoordinates(std::string& token, double (&values)[3], uint64_t (*lines)[3], int& count);

  static constexpr std::size_t kNameBytes = 4096;

  std::string SolidName;
  uint64_t Line = 1;          // the line of the last word taken (the stream's first line is 1)
  bool afterCr_ = false;      // the last character passed was a CR (a CR LF pair ends one line)
  bool started_ = false;      // the first word has been looked at
  bool afterEnd_ = false;     // the last words taken were an "endsolid" and its name
  std::string given_[2];      // words given back, the last one on top
  uint64_t givenLine_[2] = {};
  int givenCount_ = 0;
  uint64_t coordinateLine_[3][3] = {};  // the lines of the last facet's vertex coordinates
};

class IStlRawTriangleTarget {
 public:
  virtual ~IStlRawTriangleTarget() = default;
  virtual void Begin(const StlHeaderInfo& info) = 0;
  // false when the facet is dropped (or the target refuses to go on, below).
  virtual bool AddTriangle(const StlRawTriangle& triangle) = 0;
  virtual bool BeginSolid(const std::string& name);
  virtual void End() = 0;
  // Non-empty once the target cannot take further facets (the reader then
  // stops and fails with this text).
  virtual std::wstring FailureText() const { return {}; }
  // A hint, no more: this facet is about to be added (the reader gives the
  // facets of a binary file a few ahead, in the order they will be added,
  // and may stop before adding them all). Default: nothing.
  virtual void Prefetch(const StlRawTriangle& triangle);
};

// Adds raw triangles to one mesh: vertices merged, facets whose corners
// collapse dropped, adjacency off during the read and rebuilt by End. Every
// Begin starts a read afresh, so one target serves any number of reads. The
// mesh is completed in bulk by End (or at a refused facet): its new vertices
// are linked and the corners of the read's triangles set then, with the same
// result as one AddPoint per corner and one AddTriangle per facet. Nothing
// else may read or change the mesh from Begin to End.
class MStlRawTriangleTargetStandard : public IStlRawTriangleTarget {
 public:
  explicit MStlRawTriangleTargetStandard(MStlBase& mesh);
  ~MStlRawTriangleTargetStandard() override;

  void Begin(const StlHeaderInfo& info) override;
  bool AddTriangle(const StlRawTriangle& triangle) override;
  bool BeginSolid(const std::string& name) override;
  void End() override;
  std::wstring FailureText() const override;
  void Prefetch(const StlRawTriangle& triangle) override;

 private:
  MStlBase& Mesh;
  uint8_t UseColours = 1;
  // Collects the read from Begin to End (or to a refused facet). None for a
  // class derived from MStlBase, whose own AddPoint then merges each corner.
  std::unique_ptr<detail::BulkLoader> Loader;
};

// True when the bytes from the current position to the end are no binary
// STL whose length agrees with its facet count (84 + 50 x the count at
// byte 80) and the first of them (up to 84, a binary file's preamble) are
// text: no byte below 0x20 other than tab, line feed, vertical tab, form
// feed, CR and 0x1A (the old end-of-file mark). An empty stream, or one
// whose size or bytes cannot be read, counts as binary. The position is
// restored.
bool IsAsciiStlText(std::istream& stream);
// Same test on a file; a file that cannot be opened counts as binary.
bool IsAsciiStlText(const std::wstring& path);

// The read job. Fill Path (or SetStream) and Scale, SetTarget, then Read.
class MStlReader {
 public:
  MStlReader() = default;
  ~MStlReader();
  MStlReader(const MStlReader&) = delete;
  MStlReader& operator=(const MStlReader&) = delete;

  void SetTarget(MStlBase& mesh);
  void SetTarget(std::shared_ptr<IStlRawTriangleTarget> target) { Target = std::move(target); }
  // The caller's stream (not owned); used when Path is empty.
  void SetStream(std::istream* stream) { Stream = stream; }

  // Reads the whole file into the target. False when there is no target, no
  // input, the file cannot be opened (a folder, a file without read access)
  // or is shorter than a binary preamble, a binary file cannot be read on,
  // its length does not match its header's facet count (it ends inside a
  // facet, holds bytes after the counted facets, or stops short of them:
  // "the file ends after facet 1344 of 2688"; the header's count is named
  // in every such case), a facet has a coordinate that is not a finite
  // number (ASCII: or the file ends inside it, or it differs from the
  // format's grammar, named with its line), a coordinate lies beyond
  // +-kMaxCoordinate internal units (ASCII: named with its line), an ASCII
  // file does not begin with "solid" or holds a word between facets or
  // after a solid's end where the format has none (named with its line),
  // or the target refuses a facet (a
  // vertex would carry more than 65535 triangles). ErrorText() then names
  // the file and the place (facet number from 1). A failure found before
  // the first facet leaves the target untouched; one found later ends the
  // target (the mesh is consistent and holds the facets read before).
  //
  // A binary header count of 0, which writers that stream their facets
  // leave, gives no count: every whole facet the file holds is read. A
  // binary file of the 84 bytes of its preamble alone that counts no facets
  // reads as a file without facets.
  bool Read();

  const std::wstring& ErrorText() const { return Error; }
  // The same without the file's name: ErrorText() is "STL file "<path>": "
  // followed by it. Empty after a read that succeeded.
  const std::wstring& CauseText() const { return Cause; }
  const StlHeaderDescription& Description() const { return Header; }

  std::wstring Path;   // wide path; empty when a stream is given
  double Scale = 1.0;  // internal units per file unit

 private:
  // "STL file "<path>": " + text.
  std::wstring Decorated(const std::wstring& text) const;
  bool Fail(const std::wstring& cause);
  bool ReadFacets(StlHeaderInfo& info);
  // The facets of one solid of a source that does not know their number, up
  // to its end; and those of a source that does.
  bool ReadSolidFacets(uint64_t& counter);
  bool ReadCountedFacets(uint64_t& counter);
  // Hands a facet to the target; false (after Fail) when the target refuses
  // to go on. counter: the facet's number from 0.
  bool Hand(const StlRawTriangle& triangle, uint64_t counter);
  bool RangeFailure(const StlRawTriangle& triangle, uint64_t counter);

  std::istream* Stream = nullptr;
  std::shared_ptr<IStlRawTriangleTarget> Target;
  std::unique_ptr<MStlRawTriangleSourceStlFileBase> Source;
  StlHeaderDescription Header;
  std::wstring Error;
  std::wstring Cause;
};

}  // namespace Vorpex
