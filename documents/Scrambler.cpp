#include "documents/Scrambler.h"

#include <type_traits>

#include "documents/detail/LittleEndian.h"

namespace VyrSDK::FileIO::Encryption {
namespace {

// The ten constants of one word width. They were drawn once from
// /dev/urandom (multipliers then made odd) and must never change: every
// scrambled document stored so far depends on them, and the tests pin them
// through golden vectors.
//   X1..X4  masks XORed in at the four XOR steps
//   M1, M3  odd multipliers of the first and third multiply-add
//   A1..A3  addends of the three multiply-adds
//   D       added to an even key before bit 0 is set
template <class Word>
struct Constants {
  Word X1, X2, X3, X4, M1, M3, A1, A2, A3, D;
};

constexpr Constants<uint32_t> kWide = {0xEB33C099u, 0x7A095903u, 0xBE52C19Fu, 0x580CFC34u,
                                       0x4A157405u, 0xB36D2AE9u, 0x48E6990Du, 0xC2A6EB01u,
                                       0x0C30A73Cu, 0xE92CAE24u};
constexpr Constants<uint16_t> kHalf = {0xBE0E, 0xF65B, 0xE638, 0xB256, 0x1D4F,
                                       0x4C3F, 0x0727, 0x1D09, 0x4E5A, 0x74BF};
constexpr Constants<uint8_t> kByte = {0xBB, 0xD7, 0x71, 0x13, 0x35, 0x4F, 0xDD, 0x19, 0xD1, 0xC0};

template <class Word>
constexpr const Constants<Word>& ConstantsOf() {
  if constexpr (std::is_same_v<Word, uint32_t>) {
    return kWide;
  } else if constexpr (std::is_same_v<Word, uint16_t>) {
    return kHalf;
  } else {
    return kByte;
  }
}

// Arithmetic happens in uint32_t so that 8- and 16-bit products are never
// promoted to a signed int that could overflow; the cast back takes the
// result modulo 2^width.
template <class Word>
constexpr Word Mul(Word a, Word b) {
  return static_cast<Word>(uint32_t{a} * uint32_t{b});
}
template <class Word>
constexpr Word Add(Word a, Word b) {
  return static_cast<Word>(uint32_t{a} + uint32_t{b});
}
template <class Word>
constexpr Word Sub(Word a, Word b) {
  return static_cast<Word>(uint32_t{a} - uint32_t{b});
}

constexpr uint32_t Reverse32(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}

// Bit i moves to bit width - 1 - i.
template <class Word>
constexpr Word Reverse(Word x) {
  return static_cast<Word>(Reverse32(x) >> (32 - 8 * sizeof(Word)));
}

// The key's multiplier: the key itself when odd, else key + D; bit 0 set
// either way so that it is invertible.
template <class Word>
constexpr Word KeyMultiplier(uint32_t key) {
  const Word k = static_cast<Word>(key);
  const Word odd = (k & 1u) != 0 ? k : Add<Word>(k, ConstantsOf<Word>().D);
  return static_cast<Word>(odd | 1u);
}

// x / m for odd m, as x - x*r + x*r^2 - ... with r = m - 1. Since r is even,
// x*r^j is 0 modulo 2^width after at most width terms.
template <class Word>
constexpr Word DivideOdd(Word x, Word m) {
  const Word r = static_cast<Word>(m - 1u);
  Word sum = 0;
  Word term = x;
  bool subtract = false;
  while (term != 0) {
    sum = subtract ? Sub(sum, term) : Add(sum, term);
    term = Mul(term, r);
    subtract = !subtract;
  }
  return sum;
}

template <class Word>
constexpr Word Scramble(Word x, uint32_t key) {
  const Constants<Word>& c = ConstantsOf<Word>();
  x = static_cast<Word>(x ^ c.X1);
  x = Add(Mul(x, c.M1), c.A1);
  x = Reverse(x);
  x = static_cast<Word>(x ^ c.X2);
  x = Add(Mul(x, KeyMultiplier<Word>(key)), c.A2);
  x = static_cast<Word>(x ^ c.X3);
  x = Add(Mul(x, c.M3), c.A3);
  x = Reverse(x);
  return static_cast<Word>(x ^ c.X4);
}

template <class Word>
constexpr Word Unscramble(Word x, uint32_t key) {
  const Constants<Word>& c = ConstantsOf<Word>();
  x = static_cast<Word>(x ^ c.X4);
  x = Reverse(x);
  x = DivideOdd(Sub(x, c.A3), c.M3);
  x = static_cast<Word>(x ^ c.X3);
  x = DivideOdd(Sub(x, c.A2), KeyMultiplier<Word>(key));
  x = static_cast<Word>(x ^ c.X2);
  x = Reverse(x);
  x = DivideOdd(Sub(x, c.A1), c.M1);
  return static_cast<Word>(x ^ c.X1);
}

static_assert(Unscramble(Scramble(uint32_t{0x12345678u}, 42u), 42u) == 0x12345678u);
static_assert(Unscramble(Scramble(uint16_t{0xBEEF}, 7u), 7u) == 0xBEEF);
static_assert(Unscramble(Scramble(uint8_t{0x5A}, 0u), 0u) == 0x5A);

template <bool Forward>
void TransformBuffer(void* buffer, size_t length, uint32_t key) {
  if (length == 0) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  auto apply = [key](auto word) { return Forward ? Scramble(word, key) : Unscramble(word, key); };
  const size_t words = length / 4;
  for (size_t i = 0; i < words; ++i) {
    uint8_t* p = bytes + 4 * i;
    FileIO::detail::StoreLE32(p, apply(FileIO::detail::LoadLE32(p)));
  }
  uint8_t* tail = bytes + 4 * words;
  size_t rest = length % 4;
  if (rest >= 2) {
    const uint16_t half = apply(static_cast<uint16_t>(tail[0] | tail[1] << 8));
    tail[0] = static_cast<uint8_t>(half);
    tail[1] = static_cast<uint8_t>(half >> 8);
    tail += 2;
    rest -= 2;
  }
  if (rest == 1) tail[0] = apply(tail[0]);
}

}  // namespace

uint32_t ScrambleWord(uint32_t word, uint32_t key) { return Scramble(word, key); }
uint16_t ScrambleWord(uint16_t word, uint32_t key) { return Scramble(word, key); }
uint8_t ScrambleWord(uint8_t word, uint32_t key) { return Scramble(word, key); }
uint32_t UnscrambleWord(uint32_t word, uint32_t key) { return Unscramble(word, key); }
uint16_t UnscrambleWord(uint16_t word, uint32_t key) { return Unscramble(word, key); }
uint8_t UnscrambleWord(uint8_t word, uint32_t key) { return Unscramble(word, key); }

void ScrambleBuffer(void* buffer, size_t length, uint32_t key) {
  TransformBuffer<true>(buffer, length, key);
}

void UnscrambleBuffer(void* buffer, size_t length, uint32_t key) {
  TransformBuffer<false>(buffer, length, key);
}

}  // namespace VyrSDK::FileIO::Encryption
