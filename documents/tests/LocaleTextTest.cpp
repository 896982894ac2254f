/*
 * Checks that LocaleToWString decodes bytes by the LC_CTYPE in force and answers bytes that are
 * invalid there with an empty string.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "documents/TextConversion.h"

namespace VyrSAX {
namespace {

// Switches the C library's LC_CTYPE for one test.
class CtypeLocale {
 public:
  // The name is copied into a string because a later setlocale call may overwrite the storage it
  // points to.
  explicit CtypeLocale(const char* name) : m_Old(std::setlocale(LC_CTYPE, nullptr)) {
    m_Ok = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~CtypeLocale() { std::setlocale(LC_CTYPE, m_Old.c_str()); }
  bool Ok() const { return m_Ok; }

 private:
  std::string m_Old;
  bool m_Ok = false;
};

TEST(TextConversion, LocaleToWStringFollowsTheCurrentLocale) {
  {
    CtypeLocale c("C");
    ASSERT_TRUE(c.Ok());
    EXPECT_EQ(LocaleToWString("blob_0001"), L"blob_0001");
    EXPECT_EQ(LocaleToWString(""), L"");
    EXPECT_EQ(LocaleToWString("caf\xC3\xA9"), L"");  // not ASCII: invalid in "C"
  }
  // The "C" guard ended with its block, so this one saves the original locale.
  CtypeLocale utf8("C.UTF-8");
  if (!utf8.Ok()) GTEST_SKIP() << "C.UTF-8 locale not available";
  EXPECT_EQ(LocaleToWString("caf\xC3\xA9"), L"caf\u00E9");
  EXPECT_EQ(LocaleToWString("\xFF"), L"");
}

}  // namespace
}  // namespace VyrSAX
