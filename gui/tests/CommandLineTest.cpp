/*
 * Checks how ParseCommandLine turns an argument list into a CommandLine, with the question whether
 * a path exists answered by a callback from each test. Two tables drive most of it: one for the
 * mode and the values read, one for the argument reported at fault. Both loops put a program name
 * in front of a row's arguments, as the parser expects a whole argument list. The last test
 * records what the callback is asked.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <vector>

#include "gui/GuiApplication.h"

namespace VorpexGUI {
namespace {

// Rows are filled by position, so a row that sets a late field has to spell out those before it:
// the /dsa rows write an empty log to reach the two flags. Fields left out expect the defaults
// below.
struct Row {
  const char* name;
  QStringList arguments;  // after the program
  GuiMode mode;
  // Stays empty when the source does not exist, but holds the path when a later argument is the
  // invalid one.
  QString source = {};
  QString log = {};
  bool metric = true;
  bool saveAsDisabled = false;
};

const QString kFile = QStringLiteral("/data/set.vorpex_par");
const QString kFolder = QStringLiteral("/data/parts");

TEST(ParseCommandLine, Table) {
  const QSet<QString> existing = {kFile, kFolder};
  const ExistsTest exists = [&](const QString& path) { return existing.contains(path); };
  // The order of arguments matters here. With "/a:bogus" then "/a:check" the later action wins and
  // the mode is Check, while after the stray "word" a following "/a:check" is no longer read. A
  // source alone means Edit; with only /l:, /dsa or /i beside it the mode is MainWindow.
  const std::vector<Row> rows = {
      {"no argument", {}, GuiMode::MainWindow},
      {"/reg decides whatever follows", {"/reg", "/a:bogus", "word"}, GuiMode::Register},
      {"/unreg", {"/unreg", kFile}, GuiMode::Unregister},
      {"/h", {"/h"}, GuiMode::Usage},
      {"-h", {"-h"}, GuiMode::Usage},
      {"--help with more", {"--help", "/a:check"}, GuiMode::Usage},
      {"/? with more", {"/?", "/a:check"}, GuiMode::Usage},
      {"upper-case /REG is a missing source", {"/REG"}, GuiMode::InvalidArguments},
      {"lone file", {kFile}, GuiMode::Edit, kFile},
      {"lone folder", {kFolder}, GuiMode::Edit, kFolder},
      {"missing source", {"/data/none.vorpex_par", "/a:check"}, GuiMode::InvalidArguments},
      {"check then log", {kFile, "/a:check", "/l:/tmp/log.xml"}, GuiMode::Check, kFile, "/tmp/log.xml"},
      {"log then check", {kFile, "/l:/tmp/log.xml", "/a:check"}, GuiMode::Check, kFile, "/tmp/log.xml"},
      {"validate", {kFile, "/l:/tmp/v.xml", "/a:validate"}, GuiMode::Validate, kFile, "/tmp/v.xml"},
      {"edit", {kFile, "/a:edit"}, GuiMode::Edit, kFile},
      {"edit defaults", {kFile, "/a:editd"}, GuiMode::EditDefaults, kFile},
      {"/l: alone opens the main window", {kFile, "/l:/tmp/log.xml"}, GuiMode::MainWindow, kFile,
       "/tmp/log.xml"},
      {"/l: with no path", {kFile, "/l:"}, GuiMode::MainWindow, kFile, ""},
      {"/l: wins over a /a: in the same argument", {kFile, "/l:/tmp/a/a:check.xml"}, GuiMode::MainWindow, kFile,
       "/tmp/a/a:check.xml"},
      {"bogus action replaced by a later one", {kFile, "/a:bogus", "/a:check"}, GuiMode::Check, kFile},
      {"bogus action after a valid one", {kFile, "/a:check", "/a:bogus"}, GuiMode::InvalidArguments, kFile},
      {"action names are case-sensitive", {kFile, "/a:Check"}, GuiMode::InvalidArguments, kFile},
      {"stray word stops parsing", {kFile, "word", "/a:check"}, GuiMode::InvalidArguments, kFile},
      {"/dsa and /i keep the main window", {kFile, "/dsa", "/i"}, GuiMode::MainWindow, kFile, "", false, true},
      {"flags with an action", {kFile, "/i", "/a:edit", "/dsa"}, GuiMode::Edit, kFile, "", false, true},
  };
  for (const Row& row : rows) {
    QStringList arguments = row.arguments;
    arguments.prepend("VorpexGUI");
    const CommandLine parsed = GuiApplication::ParseCommandLine(arguments, exists);
    // Compared by name, so that a failure prints the modes as text.
    EXPECT_STREQ(GuiModeName(parsed.Mode), GuiModeName(row.mode)) << row.name;
    EXPECT_EQ(parsed.ParameterSource, row.source) << row.name;
    EXPECT_EQ(parsed.LogPath, row.log) << row.name;
    EXPECT_EQ(parsed.Metric, row.metric) << row.name;
    EXPECT_EQ(parsed.SaveAsDisabled, row.saveAsDisabled) << row.name;
  }
}

// An invalid command line names the argument at fault, which a later
// valid action clears again.
struct FaultRow {
  const char* name;
  QStringList arguments;  // after the program
  ArgumentFault fault;
  // The argument as typed, with its "/a:" prefix; empty when there is no fault.
  QString argument;
};

TEST(ParseCommandLine, InvalidArgumentsNameTheArgumentAtFault) {
  const QSet<QString> existing = {kFile};
  const ExistsTest exists = [&](const QString& path) { return existing.contains(path); };
  // A first argument that is no known switch is looked up as the source, hence NoSuchSource for
  // "/x". In the stray word row parsing ends at "word", so the "/x" behind it is not the one
  // reported.
  const std::vector<FaultRow> rows = {
      {"unknown switch", {"/x"}, ArgumentFault::NoSuchSource, "/x"},
      {"unknown long switch", {"--helps"}, ArgumentFault::NoSuchSource, "--helps"},
      {"missing source", {"/data/no file.vorpex_par", "/a:check"}, ArgumentFault::NoSuchSource,
       "/data/no file.vorpex_par"},
      {"unknown action", {kFile, "/a:bogus", "/l:/tmp/log.xml"}, ArgumentFault::UnknownAction, "/a:bogus"},
      {"unknown action after a valid one", {kFile, "/a:check", "/a:Check"}, ArgumentFault::UnknownAction,
       "/a:Check"},
      {"unknown action replaced by a later one", {kFile, "/a:bogus", "/a:check"}, ArgumentFault::None, ""},
      {"stray word", {kFile, "/a:check", "word", "/x"}, ArgumentFault::UnknownOption, "word"},
      {"valid", {kFile, "/a:check"}, ArgumentFault::None, ""},
  };
  for (const FaultRow& row : rows) {
    QStringList arguments = row.arguments;
    arguments.prepend("VorpexGUI");
    const CommandLine parsed = GuiApplication::ParseCommandLine(arguments, exists);
    EXPECT_EQ(parsed.Fault, row.fault) << row.name;
    EXPECT_EQ(parsed.FaultyArgument, row.argument) << row.name;
    // Mode and fault must agree in both directions: a fault without InvalidArguments fails, and so
    // does the reverse.
    EXPECT_EQ(parsed.Mode == GuiMode::InvalidArguments, row.fault != ArgumentFault::None) << row.name;
  }
}

TEST(ParseCommandLine, UsesOnlyTheExistsTestForTheSource) {
  std::vector<QString> asked;
  const ExistsTest exists = [&](const QString& path) {
    // Saying yes to every path lets parsing run to its end, so a question about "/l:x" or a second
    // one about the source would show as an extra entry. The relative path must arrive unchanged.
    asked.push_back(path);
    return true;
  };
  GuiApplication::ParseCommandLine({"VorpexGUI", "relative/set.vorpex_par", "/l:x", "/a:check"}, exists);
  EXPECT_EQ(asked, std::vector<QString>{"relative/set.vorpex_par"});
}

}  // namespace
}  // namespace VorpexGUI
