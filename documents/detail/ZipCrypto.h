#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Traditional PKWARE encryption of zip entries (APPNOTE 6.1): three 32-bit
// keys set up from the password and advanced by every plain byte with the
// standard CRC-32. It protects nothing against a determined reader; it is
// what other zip tools understand ("zip -P", "unzip -P").
namespace VyrSAX::detail {

inline constexpr size_t kZipCryptoHeaderSize = 12;

class ZipCryptoKeys {
 public:
  // The keys as the password (its bytes as they are) leaves them.
  explicit ZipCryptoKeys(const std::string& password);

  void Encrypt(unsigned char* data, size_t length);
  void Decrypt(unsigned char* data, size_t length);

 private:
  void Update(unsigned char plain);
  unsigned char StreamByte() const;

  uint32_t m_Keys[3];
};

}  // namespace VyrSAX::detail
