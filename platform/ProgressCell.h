#pragma once

// The progress cell: two bytes of named shared memory through which a running
// generator tells the front end how far it is. The front end creates one per
// batch and passes its name to every generator it starts ("-filemap:<name>");
// the generator opens it and stores its percentage (0 to 100) there; the
// front end reads it about once a second.
//
// Names. A cell name is "Local_" followed by a GUID in registry form, as
// NewProgressCellName makes it: "Local_{6B29FC40-CA47-1067-B31D-00DD010662DA}".
// The shared-memory object of a name is "/" + the name, with every "\" of the
// name replaced by "_" (so the older form "Local\{...}" names the same cell);
// on Linux it shows as /dev/shm/<name>.
//
// Value. One unsigned 16-bit integer in the processor's byte order at the
// start of the object, aligned; it is written and read whole (atomically), so
// neither side takes a lock.

#include <cstdint>
#include <memory>
#include <string>

namespace Vorpex::Platform {

inline constexpr std::size_t kProgressCellSize = 2;

// "Local_" + a fresh random GUID (version 4) in braces with upper-case
// hexadecimal digits: 44 characters. Empty when the system has no random
// source.
std::wstring NewProgressCellName();

// The shared-memory object name of a cell name ("/" + name, "\" as "_").
std::string ProgressCellObjectName(const std::wstring& name);

// One mapped cell. Not copyable; Load and Store may be called from any
// thread and any process that has the cell mapped.
class MProgressCell {
 public:
  // Creates the object (O_CREAT | O_EXCL, mode 0600, exactly 2 bytes, value 0)
  // and maps it. The creator owns the name: the object is removed
  // (shm_unlink) when the returned cell is destroyed. Null when the object
  // exists already or cannot be made; *error (when given) then holds errno,
  // and nothing is left behind.
  static std::unique_ptr<MProgressCell> Create(const std::wstring& name, int* error = nullptr);

  // Opens an object that exists already (never creates one) and maps it; the
  // object stays when the cell is destroyed. Null, with *error, when there is
  // no such object, it cannot be opened for reading and writing, or it is
  // smaller than 2 bytes.
  static std::unique_ptr<MProgressCell> OpenExisting(const std::wstring& name, int* error = nullptr);

  ~MProgressCell();
  MProgressCell(const MProgressCell&) = delete;
  MProgressCell& operator=(const MProgressCell&) = delete;

  uint16_t Load() const;
  void Store(uint16_t value);
  // The mapped value, for writers that store into it themselves (whole
  // 16-bit atomic stores only). Valid while the cell lives.
  uint16_t* Cell() const { return cell_; }
  // "/Local_{...}".
  const std::string& ObjectName() const { return objectName_; }

 private:
  MProgressCell(std::string objectName, uint16_t* cell, bool owner);

  std::string objectName_;
  uint16_t* cell_;
  bool owner_;
};

}  // namespace Vorpex::Platform
