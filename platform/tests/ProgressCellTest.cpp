/*
 * Exercises a two-byte counter in POSIX shared memory that processes find by name. A creator makes
 * the object and removes it when destroyed; an opener attaches to an existing object, shares its
 * value and leaves it in place. The tests look at the object itself under /dev/shm besides using
 * the class, so they see leftovers and wrong permissions too. Most take a new random name, which
 * keeps runs side by side from meeting in one object.
 */
#include "platform/ProgressCell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/tests/support/Regex.h"

namespace Vorpex::Platform {
namespace {

// Linux shows the objects of shm_open as files in /dev/shm, and the object name brings its own
// leading slash. The result is also false when stat fails for another reason than a missing file.
bool ObjectExists(const std::string& objectName, struct stat* status = nullptr) {
  struct stat local {};
  return stat(("/dev/shm" + objectName).c_str(), status != nullptr ? status : &local) == 0;
}

struct ObjectNameRow {
  const char* Label;
  const wchar_t* Name;
  const char* Expected;
};

class ProgressCellObjectNames : public ::testing::TestWithParam<ObjectNameRow> {};

// Both spellings of a name, "Local_{...}" and "Local\{...}", must end in one object name, or two
// processes that use different forms would not meet. The replacement goes by character: a\b\\c
// becomes a_b__c.
TEST_P(ProgressCellObjectNames, SlashPrefixAndBackslashAsUnderscore) {
  EXPECT_EQ(ProgressCellObjectName(GetParam().Name), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressCellObjectNames,
    ::testing::Values(
        ObjectNameRow{"front_end_form", L"Local_{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}",
                      "/Local_{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}"},
        ObjectNameRow{"backslash_form", L"Local\\{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}",
                      "/Local_{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}"},
        ObjectNameRow{"every_backslash", L"a\\b\\\\c", "/a_b__c"},
        ObjectNameRow{"non_ascii_as_utf8", L"Zelle\u00e4", "/Zelle\xc3\xa4"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(ProgressCell, NewNamesAreFreshRegistryFormGuids) {
  const std::wstring first = NewProgressCellName();
  const std::wstring second = NewProgressCellName();
  // 6 characters of "Local_", 2 braces and 36 of the GUID. In the pattern, the fixed 4 is the
  // version of a random GUID and [89AB] its variant.
  ASSERT_EQ(first.size(), 44u);
  const std::regex form("Local_\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  EXPECT_TRUE(std::regex_match(std::string(first.begin(), first.end()), form));
  EXPECT_TRUE(std::regex_match(std::string(second.begin(), second.end()), form));
  EXPECT_NE(first, second);
}

TEST(ProgressCell, CreatorMakesAPrivateTwoByteZeroCellAndRemovesIt) {
  const std::wstring name = NewProgressCellName();
  const std::string object = ProgressCellObjectName(name);
  {
    // Starts at a value other than 0 to show that Create sets it on success as well.
    int error = -1;
    auto cell = MProgressCell::Create(name, &error);
    ASSERT_NE(cell, nullptr) << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(cell->ObjectName(), object);
    struct stat status {};
    ASSERT_TRUE(ObjectExists(object, &status));
    // The mask takes in the set-id and sticky bits, so these must be clear too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 2);
    EXPECT_EQ(cell->Load(), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cell->Cell()) % alignof(uint16_t), 0u);

    // A second creator of the same name is refused and leaves the first alone.
    int again = 0;
    // The name is taken while the first cell lives. The failed attempt must not remove the object
    // on its way out, as it belongs to the first creator.
    EXPECT_EQ(MProgressCell::Create(name, &again), nullptr);
    EXPECT_EQ(again, EEXIST);
    EXPECT_TRUE(ObjectExists(object));
  }
  // The cell went out of scope at the brace above, and its destruction removed the object.
  EXPECT_FALSE(ObjectExists(object));
}

TEST(ProgressCell, OpenerSharesTheValueAndLeavesTheObject) {
  const std::wstring name = NewProgressCellName();
  auto creator = MProgressCell::Create(name);
  ASSERT_NE(creator, nullptr);
  {
    // The older name form reaches the same object.
    std::wstring backslashed = name;
    // Index 5 is the underscore after "Local".
    backslashed[5] = L'\\';
    auto opener = MProgressCell::OpenExisting(backslashed);
    ASSERT_NE(opener, nullptr);
    // Values are passed in both directions, which shows one shared cell and not a copy made on
    // opening.
    opener->Store(37);
    EXPECT_EQ(creator->Load(), 37u);
    creator->Store(0);
    EXPECT_EQ(opener->Load(), 0u);
  }
  // The opener is gone by now; only the creator's end may remove the object.
  EXPECT_TRUE(ObjectExists(creator->ObjectName()));
}

TEST(ProgressCell, AnotherProcessWritesTheCell) {
  const std::wstring name = NewProgressCellName();
  auto creator = MProgressCell::Create(name);
  ASSERT_NE(creator, nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child has inherited the creator's mapping, but opens the cell by name as an unrelated
    // process would. It leaves by _exit, which runs no destructors: otherwise its copy of the
    // creator would remove the object under the parent.
    auto opener = MProgressCell::OpenExisting(name);
    if (opener == nullptr) _exit(1);
    opener->Store(100);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Read after waitpid, so the child's store has surely happened.
  EXPECT_EQ(creator->Load(), 100u);
}

struct OpenFailureRow {
  const char* Label;
  int ObjectSize;  // -1: no object
  int Expected;
};

class ProgressCellOpenFailures : public ::testing::TestWithParam<OpenFailureRow> {};

TEST_P(ProgressCellOpenFailures, NoCellAndNothingCreated) {
  const OpenFailureRow& row = GetParam();
  const std::wstring name = NewProgressCellName();
  const std::string object = ProgressCellObjectName(name);
  // Made with shm_open directly, since Create gives only objects of the full size. An object
  // shorter than the two bytes of the cell must be refused with EINVAL, because access to a
  // mapping beyond the object's end can raise SIGBUS.
  if (row.ObjectSize >= 0) {
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, row.ObjectSize), 0);
    close(fd);
  }
  int error = 0;
  EXPECT_EQ(MProgressCell::OpenExisting(name, &error), nullptr);
  EXPECT_EQ(error, row.Expected);
  // Opening neither creates a missing object nor removes one it refuses.
  EXPECT_EQ(ObjectExists(object), row.ObjectSize >= 0);
  // Clears away the object made above; in the row without one the call just fails, and its result
  // is not used.
  shm_unlink(object.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressCellOpenFailures,
                         ::testing::Values(OpenFailureRow{"missing", -1, ENOENT},
                                           OpenFailureRow{"empty_object", 0, EINVAL},
                                           OpenFailureRow{"one_byte", 1, EINVAL}),
                         [](const auto& info) { return std::string(info.param.Label); });

// A slash inside the name is refused, not replaced as a backslash is.
TEST(ProgressCell, EmptyOrSlashedNamesMakeNoCell) {
  int error = 0;
  EXPECT_EQ(MProgressCell::Create(L"", &error), nullptr);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(MProgressCell::Create(L"Local_a/b", &error), nullptr);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(MProgressCell::OpenExisting(L"", &error), nullptr);
  EXPECT_EQ(error, EINVAL);
}

}  // namespace
}  // namespace Vorpex::Platform
