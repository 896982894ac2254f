/*
 * Encrypts and decrypts buffers in place by XOR with a byte stream drawn from three chained keys.
 * The keys advance by every plain byte, so one object must take an entry's bytes once and in file
 * order.
 */
#include "documents/detail/ZipCrypto.h"

#include <zlib.h>

namespace VyrSAX::detail {
namespace {

uint32_t CrcStep(uint32_t crc, unsigned char byte) {
  static const z_crc_t* const table = get_crc_table();
  return static_cast<uint32_t>(table[(crc ^ byte) & 0xFFu]) ^ (crc >> 8);
}

}  // namespace

ZipCryptoKeys::ZipCryptoKeys(const std::string& password)
    : m_Keys{0x12345678u, 0x23456789u, 0x34567890u} {
  for (const char c : password) Update(static_cast<unsigned char>(c));
}

void ZipCryptoKeys::Update(unsigned char plain) {
  m_Keys[0] = CrcStep(m_Keys[0], plain);
  m_Keys[1] = (m_Keys[1] + (m_Keys[0] & 0xFFu)) * 134775813u + 1u;
  m_Keys[2] = CrcStep(m_Keys[2], static_cast<unsigned char>(m_Keys[1] >> 24));
}

unsigned char ZipCryptoKeys::StreamByte() const {
  // The product is formed as unsigned 32 bits, since two 16-bit factors near 65,535 would overflow
  // an int.
  const uint16_t temp = static_cast<uint16_t>(m_Keys[2] | 2u);
  return static_cast<unsigned char>((static_cast<uint32_t>(temp) * (temp ^ 1u)) >> 8);
}

void ZipCryptoKeys::Encrypt(unsigned char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // The plain byte is saved before the XOR overwrites it, because the keys must advance by it.
    const unsigned char plain = data[i];
    data[i] = plain ^ StreamByte();
    Update(plain);
  }
}

void ZipCryptoKeys::Decrypt(unsigned char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    data[i] ^= StreamByte();
    Update(data[i]);
  }
}

}  // namespace VyrSAX::detail
