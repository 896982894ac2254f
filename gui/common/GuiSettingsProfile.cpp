/*
 * Moves a GuiSettingsRecord to and from a profile document. On loading, the library's reader
 * drives the work: it calls back into StartElement, and OnElement picks the field from the
 * element's name and its parent's name. Meeting the document element under the root sets
 * m_Recognised, which Load checks once the reader has finished. On saving, WriteElements walks the
 * record in a fixed order and nests the groups through scope objects. Both directions use the same
 * table of output format texts, so a name and its number stay paired.
 */
#include "gui/common/GuiSettingsProfile.h"

#include <array>
#include <string_view>

#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "parameters/ParameterFile.h"
#include "parameters/SAXValue.h"

namespace VorpexGUI {

namespace {

// The position is the stored number, so the order must follow the OutputFormat enum: L"Stl" stands
// at index 5, the value of OutputFormat::Stl. Reading and writing both rely on this.
constexpr std::array<const wchar_t*, 9> kOutputFormatTexts = {
    L"SameAsInputAndStl", L"SlcAndStl", L"SliAndStl", L"CliAndStl", L"SameAsInput",
    L"Stl",               L"Slc",       L"Sli",       L"Cli"};

// Only compared while reading; WriteElements starts at the document element and does not write
// this root itself.
constexpr wchar_t kRootElement[] = L"vyr:ProjectFile";
constexpr wchar_t kDocumentElement[] = L"VorpexGUIParameterFile";

// Elements that only group others; their children are read wherever they stand.
constexpr std::array<std::wstring_view, 6> kGroupElements = {L"vyr:ProjectFile", L"Version", L"Input",
                                                             L"Output",          L"Processing", L"General"};

constexpr int kDefaultCompression = -1;
constexpr bool kAlternativeSignatures = true;  // "QZ" record signatures

// Whole element text, unchanged.
bool ReadString(VyrSAX::ISAXReader& reader, std::wstring& value) { return reader.GetText(value); }

// Stays as it was when the text is empty; true words give true, other words false.
bool ReadBool(VyrSAX::ISAXReader& reader, bool& value) { return Vorpex::ReadSAXValue(reader, value); }

// Read starting from 0: an empty or unreadable text gives 0.
bool ReadUnits(VyrSAX::ISAXReader& reader, int32_t& value) {
  // A local is used so that the field's old value cannot survive: a profile with an empty Units
  // element turns an earlier 1 into 0, whereas ReadBool passes the field itself and keeps it.
  int32_t units = 0;
  const bool ok = Vorpex::ReadSAXValue(reader, units);
  value = units;
  return ok;
}

// The scope closes the element when the function returns, so the value must be written while it is
// alive.
void WriteBool(VyrSAX::ISAXWriter& writer, const wchar_t* name, bool value) {
  VyrSAX::SAXElementScope leaf(&writer, name);
  Vorpex::WriteSAXValue(writer, value);
}

void WriteInt(VyrSAX::ISAXWriter& writer, const wchar_t* name, int32_t value) {
  VyrSAX::SAXElementScope leaf(&writer, name);
  Vorpex::WriteSAXValue(writer, value);
}

}  // namespace

const wchar_t* OutputFormatText(int32_t value) {
  // Both -1 and 9 give null, which WriteElements takes as the sign to leave the element out.
  if (value < 0 || static_cast<size_t>(value) >= kOutputFormatTexts.size()) return nullptr;
  return kOutputFormatTexts[static_cast<size_t>(value)];
}

// ---------------------------------------------------------------- record

GuiSettingsRecord::GuiSettingsRecord() { SetDefaults(); }

// These values win over the initialisers in the struct, since the constructor calls this: a new
// record has the prefix "s_", not an empty one. A new field needs a line here too, or Load would
// leave its old value standing after an error.
void GuiSettingsRecord::SetDefaults() {
  Version = 0;
  VorpexParametersFilePath.clear();
  TreatSubfoldersAsPlatforms = true;
  IgnoreFormats.clear();
  TryAndReusePointCalculations = true;
  Units = 0;
  // The namespace is spelled out because the member OutputFormat hides the enum of the same name
  // inside the struct.
  OutputFormat = static_cast<int32_t>(VorpexGUI::OutputFormat::SameAsInputAndStl);
  EnableColoredStl = true;
  Prefix = L"s_";
  Postfix.clear();
  BaseplatePrefix = L"s_";
  BaseplatePostfix = L"_baseplate";
  EnableSupportFolder = true;
  OverWriteExistingFiles = true;
  MaxNumberOfCores = 0;
}

// Fields are listed by hand, so a new one takes no part in the comparison until it is added. Two
// records that differ only in their parameter file path count as equal.
bool GuiSettingsRecord::operator==(const GuiSettingsRecord& other) const {
  return TreatSubfoldersAsPlatforms == other.TreatSubfoldersAsPlatforms &&
         IgnoreFormats == other.IgnoreFormats &&
         TryAndReusePointCalculations == other.TryAndReusePointCalculations && Units == other.Units &&
         OutputFormat == other.OutputFormat && EnableColoredStl == other.EnableColoredStl &&
         Prefix == other.Prefix && Postfix == other.Postfix && BaseplatePrefix == other.BaseplatePrefix &&
         BaseplatePostfix == other.BaseplatePostfix && EnableSupportFolder == other.EnableSupportFolder &&
         OverWriteExistingFiles == other.OverWriteExistingFiles &&
         MaxNumberOfCores == other.MaxNumberOfCores;
}

// ---------------------------------------------------------------- reading

ParametersFile::ParametersFile(GuiSettingsRecord& target) : m_Target(&target) {}

ParametersFile::~ParametersFile() = default;

bool ParametersFile::Load(const std::wstring& path) {
  // Cleared first so that an object used for a second Load does not carry over the answer of the
  // previous one.
  m_Recognised = false;
  m_LoadError.clear();
  try {
    VyrSAX::SAXReader reader;
    reader.Read(path, this);
  } catch (...) {
    // Fields are filled while the reader runs, so an error halfway leaves some new and some old;
    // the reset removes that mixture.
    m_Target->SetDefaults();
    // Memory that runs out here leaves the reason unsaid: the load still
    // fails without throwing.
    try {
      // Stays inside the handler, where the exception being described is still the current one.
      // Joining the strings allocates and may itself throw.
      m_LoadError = L"Cannot read the settings profile " + path + L": " + Vorpex::CurrentReadErrorText();
    } catch (...) {
      m_LoadError.clear();
    }
    return false;
  }
  if (m_Recognised) return true;
  try {
    m_LoadError = L"Not a GUI settings profile: " + path;
  } catch (...) {
    m_LoadError.clear();
  }
  return false;
}

bool ParametersFile::StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) {
  return OnElement(name, reader);
}

// Gives true for a group, the document element or a field that was read, and false for an unknown
// name or a value that could not be read. StartElement hands this result back to the reader.
bool ParametersFile::OnElement(const std::wstring& name, VyrSAX::ISAXReader& reader) {
  for (std::wstring_view group : kGroupElements)
    if (name == group) return true;

  std::wstring parent;
  // Level 1 is the direct parent. It is needed because leaves are accepted by place: "Units"
  // counts under "Input" or "General" but not under "Output".
  reader.GetAncestorName(parent, 1);
  if (name == kDocumentElement && parent == kRootElement) {
    m_Recognised = true;
    return true;
  }

  GuiSettingsRecord& r = *m_Target;
  if (parent == L"Version") {
    if (name == L"ParameterFileVersion") return Vorpex::ReadSAXValue(reader, r.Version);
  } else if (parent == L"Input") {
    if (name == L"VorpexParametersFilePath") return ReadString(reader, r.VorpexParametersFilePath);
    if (name == L"TreatSubfoldersAsPlatforms") return ReadBool(reader, r.TreatSubfoldersAsPlatforms);
    return ReadInputLeaf(name, reader);
  } else if (parent == L"Output") {
    return ReadOutputLeaf(name, reader);
  } else if (parent == L"Processing") {
    if (name == L"MaxNumberOfCores") return Vorpex::ReadSAXValue(reader, r.MaxNumberOfCores);
  } else if (parent == L"General") {
    // Only the three shared leaves are accepted here; VorpexParametersFilePath and
    // TreatSubfoldersAsPlatforms are read under "Input" alone. If a leaf stands in both groups,
    // the one read later wins.
    return ReadInputLeaf(name, reader);
  }
  return false;
}

// The leaves that older profiles kept under "General" and newer ones under "Input".
bool ParametersFile::ReadInputLeaf(const std::wstring& name, VyrSAX::ISAXReader& reader) {
  GuiSettingsRecord& r = *m_Target;
  if (name == L"IgnoreFormats") return ReadString(reader, r.IgnoreFormats);
  if (name == L"TryAndReusePointCalculations") return ReadBool(reader, r.TryAndReusePointCalculations);
  if (name == L"Units") return ReadUnits(reader, r.Units);
  return false;
}

bool ParametersFile::ReadOutputLeaf(const std::wstring& name, VyrSAX::ISAXReader& reader) {
  GuiSettingsRecord& r = *m_Target;
  if (name == L"OutputFormat") {
    std::wstring text;
    reader.GetText(text);
    // The match is exact and case-sensitive: "Stl" stores 5, while "stl" matches nothing, leaves
    // the field as it was and gives false.
    for (size_t i = 0; i < kOutputFormatTexts.size(); ++i) {
      if (text == kOutputFormatTexts[i]) {
        r.OutputFormat = static_cast<int32_t>(i);
        return true;
      }
    }
    return false;
  }
  if (name == L"EnableColoredStl") return ReadBool(reader, r.EnableColoredStl);
  if (name == L"EnableSupportFolder") return ReadBool(reader, r.EnableSupportFolder);
  if (name == L"OverWriteExistingFiles") return ReadBool(reader, r.OverWriteExistingFiles);
  if (name == L"Prefix") return ReadString(reader, r.Prefix);
  if (name == L"Postfix") return ReadString(reader, r.Postfix);
  if (name == L"BaseplatePrefix") return ReadString(reader, r.BaseplatePrefix);
  if (name == L"BaseplatePostfix") return ReadString(reader, r.BaseplatePostfix);
  return false;
}

// ---------------------------------------------------------------- writing

bool ParametersFile::Save(const std::wstring& path) {
  VyrSAX::SAXWriter writer;  // no database context
  // The steps depend on each other: prepare, open, write, finish. Each failure returns before
  // FinishSimpleSave, whose own result decides whether the save succeeded.
  if (!writer.PrepareSimpleSave(path)) return false;
  if (!writer.OpenWithLevel(path, kEncryptionLevel, kDefaultCompression, kAlternativeSignatures))
    return false;
  if (!WriteElements(writer)) return false;
  return writer.FinishSimpleSave();
}

// For a writer the caller has already opened; the content is the same as Save's because both go
// through WriteElements.
bool ParametersFile::Write(VyrSAX::ISAXWriter& writer) { return WriteElements(writer); }

bool ParametersFile::WriteElements(VyrSAX::ISAXWriter& writer) {
  using VyrSAX::SAXElementScope;
  const GuiSettingsRecord& r = *m_Target;
  // Declared first and therefore closed last, after the inner blocks have closed their groups.
  // Moving a leaf out of its block would change its parent, and OnElement would no longer find it.
  SAXElementScope document(&writer, kDocumentElement);
  {
    SAXElementScope version(&writer, L"Version");
    SAXElementScope leaf(&writer, L"ParameterFileVersion");
    // Writes the constant, not r.Version: a profile read with version 1 is saved as version 2,
    // while the record keeps 1.
    Vorpex::WriteSAXValue(writer, kFileVersion);
  }
  {
    SAXElementScope input(&writer, L"Input");
    writer.WriteTextElement(L"VorpexParametersFilePath", r.VorpexParametersFilePath);
    WriteBool(writer, L"TreatSubfoldersAsPlatforms", r.TreatSubfoldersAsPlatforms);
    writer.WriteTextElement(L"IgnoreFormats", r.IgnoreFormats);
    WriteBool(writer, L"TryAndReusePointCalculations", r.TryAndReusePointCalculations);
    WriteInt(writer, L"Units", r.Units);
  }
  {
    SAXElementScope processing(&writer, L"Processing");
    WriteInt(writer, L"MaxNumberOfCores", r.MaxNumberOfCores);
  }
  {
    SAXElementScope output(&writer, L"Output");
    // With a value such as 9 the element is missing from the file, and a later Load then keeps
    // whatever format its target record already held.
    if (const wchar_t* format = OutputFormatText(r.OutputFormat)) {
      writer.StartElement(L"OutputFormat");
      writer.WriteText(format);
      writer.EndElement(L"OutputFormat");
    }
    WriteBool(writer, L"EnableColoredStl", r.EnableColoredStl);
    writer.WriteTextElement(L"Prefix", r.Prefix);
    writer.WriteTextElement(L"Postfix", r.Postfix);
    writer.WriteTextElement(L"BaseplatePrefix", r.BaseplatePrefix);
    writer.WriteTextElement(L"BaseplatePostfix", r.BaseplatePostfix);
    WriteBool(writer, L"EnableSupportFolder", r.EnableSupportFolder);
    WriteBool(writer, L"OverWriteExistingFiles", r.OverWriteExistingFiles);
  }
  return true;
}

}  // namespace VorpexGUI
