#pragma once

#include <cstdint>
#include <string>

#include "documents/SAXPersist.h"

// The GUI settings profile (.vorpex_gui_par): how the front end runs its
// batches. Held in memory as GuiSettingsRecord, stored as a project document
// whose document element "VorpexGUIParameterFile" sits under the library's
// root "vyr:ProjectFile".
namespace VorpexGUI {

// What a batch asks the generator to write. Stored in the record as int32;
// values outside 0..8 have no text and are not written.
enum class OutputFormat : int32_t {
  SameAsInputAndStl = 0,
  SlcAndStl = 1,
  SliAndStl = 2,
  CliAndStl = 3,
  SameAsInput = 4,
  Stl = 5,
  Slc = 6,
  Sli = 7,
  Cli = 8,
};

// The file's text of an output format ("SameAsInputAndStl" ... "Cli"); null
// for a value outside 0..8.
const wchar_t* OutputFormatText(int32_t value);

// A plain record copied by value; the constructor gives the defaults.
struct GuiSettingsRecord {
  uint32_t Version = 0;  // ParameterFileVersion of the profile last read; not compared

  // Input
  std::wstring VorpexParametersFilePath;  // support parameter file of the batch
  bool TreatSubfoldersAsPlatforms = true;
  std::wstring IgnoreFormats;             // input formats to skip
  bool TryAndReusePointCalculations = true;
  int32_t Units = 0;                      // 0 millimetres, 1 inches

  // Output
  int32_t OutputFormat = 0;  // an OutputFormat value
  bool EnableColoredStl = true;
  std::wstring Prefix;
  std::wstring Postfix;
  std::wstring BaseplatePrefix;
  std::wstring BaseplatePostfix;
  bool EnableSupportFolder = true;
  bool OverWriteExistingFiles = true;

  // Processing
  int32_t MaxNumberOfCores = 0;  // 0: all cores

  GuiSettingsRecord();
  // Every field at its default, Version 0.
  void SetDefaults();
  // Every field except Version and VorpexParametersFilePath; strings compare
  // exactly (case-sensitive).
  bool operator==(const GuiSettingsRecord& other) const;
};

// Reads and writes a profile for one target record (not owned; it must
// outlive the object).
class ParametersFile : public VyrSAX::ISAXPersist {
 public:
  // The file's format version written by Save.
  static constexpr uint32_t kFileVersion = 2;
  // Saved profiles: zip container at this encryption level with "QZ" record
  // signatures. Load accepts every container the library recognises.
  static constexpr uint32_t kEncryptionLevel = 1;

  explicit ParametersFile(GuiSettingsRecord& target);
  ~ParametersFile() override;

  // True when the file was read and its document element recognised.
  // The record is not reset first: fields whose elements are missing keep
  // their values. A readable document that is not a profile (a parameter
  // file, say) gives false with the record unchanged. Any error of the
  // library (missing, unreadable, malformed or undecryptable file) is caught:
  // the record gets its defaults and the result is false. Either way
  // LoadError says why.
  bool Load(const std::wstring& path);
  // Why the last Load failed, naming the file: "Cannot read the settings
  // profile <file>: <the library's reason>" or "Not a GUI settings profile:
  // <file>"; empty after a Load that succeeded.
  const std::wstring& LoadError() const { return m_LoadError; }

  // Writes the record's profile over `path` (through a working file beside
  // it). False when the target cannot be prepared or opened for writing, or
  // when finishing fails; the previous file then stays as it was. Errors
  // raised by the library (VyrSDK::FileIO::MSAXError) reach the caller.
  bool Save(const std::wstring& path);

  // The element handler of the library's reader (see Load).
  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override;
  // Writes "VorpexGUIParameterFile" with its groups; true.
  bool Write(VyrSAX::ISAXWriter& writer) override;

 private:
  bool OnElement(const std::wstring& name, VyrSAX::ISAXReader& reader);
  bool WriteElements(VyrSAX::ISAXWriter& writer);
  bool ReadInputLeaf(const std::wstring& name, VyrSAX::ISAXReader& reader);
  bool ReadOutputLeaf(const std::wstring& name, VyrSAX::ISAXReader& reader);

  GuiSettingsRecord* m_Target;
  bool m_Recognised = false;
  std::wstring m_LoadError;
};

}  // namespace VorpexGUI
