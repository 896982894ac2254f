#include "documents/Encryption.h"

#include <fstream>

#include "documents/detail/NativePath.h"

namespace VyrSDK::FileIO::Encryption {
namespace {

std::shared_ptr<const EncryptionParameters> LevelZeroParameters() {
  return std::make_shared<const EncryptionParameters>();
}

}  // namespace

SAXEncryptorBase::SAXEncryptorBase(std::shared_ptr<const EncryptionParameters> parameters)
    : m_Parameters(std::move(parameters)) {}

bool SAXEncryptorBase::IsOutputCompressed() { return m_Parameters->OutputCompressed; }
bool SAXEncryptorBase::NeedsWholeText() { return m_Parameters->NeedsWholeText; }
int SAXEncryptorBase::GetVariant() { return m_Parameters->Variant; }
int SAXEncryptorBase::GetLevel() { return m_Parameters->Level; }

SAXDecryptorBase::SAXDecryptorBase(std::shared_ptr<const EncryptionParameters> parameters)
    : m_Parameters(std::move(parameters)) {}

bool SAXDecryptorBase::NeedsWholeText() { return m_Parameters->NeedsWholeText; }
int SAXDecryptorBase::GetLevel() { return m_Parameters->Level; }

MSAXEncryptorDummy::MSAXEncryptorDummy() : SAXEncryptorBase(LevelZeroParameters()) {}

bool MSAXEncryptorDummy::Transform(std::string& out, const std::string& in) {
  out = in;
  return true;
}

bool MSAXEncryptorDummy::EncryptInPlace(void*, size_t) { return true; }

std::vector<uint8_t> MSAXEncryptorDummy::GetHeader() { return std::vector<uint8_t>(4, 0); }

bool MSAXEncryptorDummy::WriteHeaderFile(const wchar_t* path) {
  if (path == nullptr) return false;
  const std::filesystem::path native = VyrSAX::detail::ToNativePath(path);
  if (native.empty()) return false;
  std::ofstream file(native, std::ios::binary | std::ios::trunc);
  const std::vector<uint8_t> header = GetHeader();
  file.write(reinterpret_cast<const char*>(header.data()),
             static_cast<std::streamsize>(header.size()));
  file.close();
  return !file.fail();
}

MSAXDecryptorDummy::MSAXDecryptorDummy() : SAXDecryptorBase(LevelZeroParameters()) {}

bool MSAXDecryptorDummy::Transform(std::string& out, const std::string& in) {
  out = in;
  return true;
}

bool MSAXDecryptorDummy::DecryptInPlace(void*, size_t) { return true; }

bool MSAXDecryptorDummy::ReadHeader(const void*, size_t) { return true; }

}  // namespace VyrSDK::FileIO::Encryption
