#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Vorpex {

// Why a slice file cannot be read, in plain English, kept in a buffer of its
// own: the readers say it on their failure path, which allocates nothing (a
// run short of memory reads its inputs too). Text beyond the capacity is cut.
class MSliceFaultText {
 public:
  static constexpr size_t kCapacity = 512;
  // Longest part of a file's value that is quoted; longer ones end in "...".
  static constexpr size_t kMaxQuoted = 64;

  void Clear() { size_ = 0; }
  bool Empty() const { return size_ == 0; }
  std::string_view View() const { return {text_, size_}; }

  MSliceFaultText& Add(std::string_view text);
  MSliceFaultText& AddNumber(int64_t value);
  MSliceFaultText& AddUnsigned(uint64_t value);
  // Shortest text that reads back as the value ("nan", "inf" as such),
  // whatever the process locale.
  MSliceFaultText& AddFloat(double value);
  // The value between double quotes as the file holds it, for a message:
  // well-formed UTF-8 stays, control bytes and bytes of no UTF-8 character
  // are written as \xNN; at most kMaxQuoted bytes of it.
  MSliceFaultText& AddQuoted(std::string_view value);

 private:
  void Put(char c);

  char text_[kCapacity] = {};
  size_t size_ = 0;
};

}  // namespace Vorpex
