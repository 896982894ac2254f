// Keys, names and values of the registry stand-in that have no UTF form are
// refused; nothing is written for them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Registry.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using testing::TempRegistry;

const std::wstring kLoneSurrogate(1, wchar_t(0xD800));
const std::wstring kKey = L"SOFTWARE\\Veltrane\\Vorpex";

TEST(RegistryText, KeysWithoutUtfFormAreRefused) {
  TempRegistry registry;
  for (const std::wstring& path : {L"SOFTWARE\\Velt" + kLoneSurrogate + L"\\App",
                                   L"SOFTWARE\\Veltrane\\App" + std::wstring(1, wchar_t(0x110000)),
                                   kKey + L"\\sub" + kLoneSurrogate}) {
    EXPECT_FALSE(RegistryKey::Create(RegistryHive::CurrentUser, path));
    EXPECT_FALSE(RegistryKey::Open(RegistryHive::CurrentUser, path));
  }
  EXPECT_FALSE(std::filesystem::exists(registry.UserRoot()));  // no folder made for them
}

TEST(RegistryText, NamesAndValuesWithoutUtfFormAreRefused) {
  TempRegistry registry;
  auto key = RegistryKey::Create(RegistryHive::CurrentUser, kKey);
  ASSERT_TRUE(key);
  uint32_t number = 0;
  std::wstring text;
  EXPECT_EQ(key->WriteDword(L"a" + kLoneSurrogate, 1), RegistryResult::InvalidName);
  EXPECT_EQ(key->ReadDword(L"a" + kLoneSurrogate, number), RegistryResult::InvalidName);
  EXPECT_EQ(key->WriteString(L"Folder", L"/tmp/" + kLoneSurrogate), RegistryResult::WrongType);
  EXPECT_FALSE(std::filesystem::exists(key->File()));

  // A file written elsewhere may hold an escaped lone surrogate.
  std::ofstream(key->File(), std::ios::binary) << "[General]\nFolder=a\\xd800\nPlain=caf\\xe9\n";
  EXPECT_EQ(key->ReadString(L"Folder", text), RegistryResult::WrongType);
  EXPECT_EQ(key->ReadString(L"Plain", text), RegistryResult::Ok);
  EXPECT_EQ(text, L"caf\u00e9");
}

}  // namespace
}  // namespace Vorpex::Platform
