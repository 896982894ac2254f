#include <exception>
#include <fstream>
#include <new>
#include <stdexcept>

#include "cmd/Periphery.h"
#include "documents/ValueText.h"
#include "documents/XMLReader.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

constexpr wchar_t kDocumentElement[] = L"VorpexConfigurationfile";
constexpr wchar_t kInternal[] = L"Internal";
constexpr wchar_t kTempParameter[] = L"TempParameter";
constexpr size_t kTempParameterCount = sizeof(DevConfiguration::TempParameter) / sizeof(double);

// Accepts the known elements at their places; the first element it does not
// know, or finds elsewhere, makes it refuse that element and every later one.
class VorpexDevConfigInfoFile : public VyrSAX::IXMLReader {
 public:
  explicit VorpexDevConfigInfoFile(DevConfiguration& configuration) : m_Configuration(configuration) {}

  bool OnElement(const std::wstring& name, VyrSAX::MXMLReader& reader) override {
    if (!m_Accepting) return false;
    if (name.starts_with(kTempParameter)) return TempParameter(name, reader);
    const std::wstring parent = reader.GetAncestor(1);
    const bool underDocument = parent == kDocumentElement && reader.GetAncestor(2).empty();
    const bool underInternal = parent == kInternal && reader.GetAncestor(2) == kDocumentElement &&
                               reader.GetAncestor(3).empty();
    if (name == kDocumentElement && parent.empty()) return true;
    if (name == kInternal && underDocument) return true;
    if (name == L"JobReplicaOutputFolderPath" && underDocument) {
      return reader.GetText(m_Configuration.JobReplicaOutputFolderPath);
    }
    if (name == L"JobReplicaInputFilePath" && underInternal) {
      return reader.GetText(m_Configuration.JobReplicaInputFilePath);
    }
    if (name == L"JobReplicaExtractionFolder" && underInternal) {
      return reader.GetText(m_Configuration.JobReplicaExtractionFolder);
    }
    return Refuse();
  }

 private:
  bool Refuse() {
    m_Accepting = false;
    return false;
  }

  // "TempParameter" and a slot number: a name without the number is no
  // configuration file at all (the load fails).
  bool TempParameter(const std::wstring& name, VyrSAX::MXMLReader& reader) {
    const std::wstring rest = name.substr(std::char_traits<wchar_t>::length(kTempParameter));
    if (rest.empty() || rest[0] < L'0' || rest[0] > L'9') {
      throw std::invalid_argument("TempParameter without a number");
    }
    size_t slot = 0;
    for (size_t i = 0; i < rest.size() && rest[i] >= L'0' && rest[i] <= L'9' && slot < kTempParameterCount; ++i) {
      slot = slot * 10 + static_cast<size_t>(rest[i] - L'0');
    }
    const bool placed = reader.GetAncestor(1) == kInternal && reader.GetAncestor(2) == kDocumentElement &&
                        reader.GetAncestor(3).empty();
    if (slot >= kTempParameterCount || !placed) return Refuse();
    std::wstring text;
    reader.GetText(text);
    VyrSAX::MStreamTextIn in(text);
    double value = 0;
    VyrSAX::ExtractDouble(in, value);
    m_Configuration.TempParameter[slot] = value;
    return true;
  }

  DevConfiguration& m_Configuration;
  bool m_Accepting = true;
};

}  // namespace

bool LoadConfigurationFile(const std::wstring& path, DevConfiguration& configuration) {
  configuration = DevConfiguration{};
  if (path.empty()) return false;
  std::ifstream file(Platform::ToFileSystemPath(path), std::ios::binary);
  if (!file) return false;
  try {
    VyrSAX::MXMLReader reader;
    VorpexDevConfigInfoFile handler(configuration);
    reader.PushHandler(&handler);
    configuration.Loaded = reader.Parse(file);
  } catch (const std::bad_alloc&) {
    // Memory that ran out says nothing of the file; a run without the
    // configuration it names would be another run.
    throw;
  } catch (...) {
    // A malformed document, or a TempParameter without its number.
    configuration = DevConfiguration{};
  }
  if (!configuration.Loaded) configuration = DevConfiguration{};
  return configuration.Loaded;
}

}  // namespace Vorpex
