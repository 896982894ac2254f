#include "gui/common/UserDialogs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/common/tests/support/TextColumns.h"
#include "platform/tests/support/Regex.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using testing::DialogCall;
using testing::ScriptedUserDialogs;

// What a box looked like when it came up; filled by the timer that then
// presses the button named `press`.
struct SeenBox {
  bool seen = false;
  QString title, text, defaultButton;
  QStringList buttons;
  bool hasParent = true;
};

// What a box's text reads (and copies) as.
QString Reading(const QMessageBox& box) {
  if (box.textFormat() != Qt::RichText) return box.text();
  QTextDocument document;
  document.setHtml(box.text());
  return document.toPlainText();
}

void InspectNextBox(SeenBox& seen, const QString& press) {
  QTimer::singleShot(0, [&seen, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    seen.seen = true;
    seen.title = box->windowTitle();
    seen.text = Reading(*box);
    seen.hasParent = box->parentWidget() != nullptr;
    seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    QAbstractButton* toPress = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      seen.buttons << button->text();
      if (button->text() == press) toPress = button;
    }
    if (toPress != nullptr) toPress->click();
    else box->reject();
  });
}

TEST(QtUserDialogs, BoxesHaveNoParentAndTheNamedButtons) {
  testing::TestApplication();
  QtUserDialogs dialogs;
  struct Row {
    const char* kind;
    std::function<bool()> show;
    const char* press;
    QStringList buttons;
    bool result;
  };
  const std::vector<Row> rows = {
      {"critical", [&] { dialogs.Critical("VorpexGUI", "Invalid command line arguments!"); return true; },
       "Ok", {"Ok"}, true},
      {"warning", [&] { dialogs.Warning("VorpexGUI", "Invalid command line arguments!"); return true; },
       "Ok", {"Ok"}, true},
      {"information", [&] { dialogs.Information("VorpexGUI", "Invalid command line arguments!"); return true; },
       "Ok", {"Ok"}, true},
      {"question answered Yes", [&] { return dialogs.Question("VorpexGUI", "Invalid command line arguments!"); },
       "Yes", {"Yes", "No"}, true},
      {"question answered No", [&] { return !dialogs.Question("VorpexGUI", "Invalid command line arguments!"); },
       "No", {"Yes", "No"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    SeenBox seen;
    InspectNextBox(seen, row.press);
    EXPECT_EQ(row.show(), row.result);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.title, "VorpexGUI");
    EXPECT_EQ(seen.text, "Invalid command line arguments!");
    EXPECT_FALSE(seen.hasParent);
    EXPECT_EQ(seen.buttons, row.buttons);
    EXPECT_EQ(seen.defaultButton, row.buttons.front());
  }
}

// The usage's columns are made of tabs. The box keeps them: tabs become
// blanks up to columns of 8, every character the text uses is as wide as
// any other in the label's font (whatever the font's name or its fixed-pitch
// flag says), so each description starts at one x; no line wraps and the
// label is as wide as the widest line.
TEST(QtUserDialogs, AboutKeepsTheColumnsOfItsText) {
  testing::TestApplication();
  const QString text = QStringLiteral(
      "Usage:\nparameter_source\tSpecifies the full path of the CMD or GUI parameter file\n"
      "\t\t\tAll subsequent parameters are ignored \n/l:logfile\t\tSpecifies the full path of the output xml "
      "file\n\tvalidate:\n/?, /h, -h, --help\tShows this help (iiiWWW_|.)");
  struct Seen {
    bool seen = false;
    QString title;
    QStringList lines;
    ::testing::AssertionResult columns = ::testing::AssertionFailure();
    bool wraps = true;
    int labelWidth = 0, widestLine = 0;
  } seen;
  QTimer::singleShot(0, [&seen] {
    QWidget* box = QApplication::activeModalWidget();
    auto* label = box != nullptr ? box->findChild<QLabel*>(QStringLiteral("text")) : nullptr;
    if (label == nullptr) return;
    seen.seen = true;
    seen.title = box->windowTitle();
    seen.lines = label->text().split(QLatin1Char('\n'));
    seen.columns = testing::ColumnsLineUp(*label, 24);
    seen.wraps = label->wordWrap();
    seen.labelWidth = label->width();
    for (const QString& line : seen.lines)
      seen.widestLine = std::max(seen.widestLine, QFontMetrics(label->font()).horizontalAdvance(line));
    for (QPushButton* button : box->findChildren<QPushButton*>())
      if (button->text() == QLatin1String("Ok")) button->click();
  });
  QtUserDialogs().About("VorpexGUI", text);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.title, "VorpexGUI");
  ASSERT_EQ(seen.lines.size(), 6);
  EXPECT_EQ(seen.lines[1], "parameter_source        Specifies the full path of the CMD or GUI parameter file");
  EXPECT_EQ(seen.lines[2], QString(24, QLatin1Char(' ')) + "All subsequent parameters are ignored ");
  EXPECT_EQ(seen.lines[3].indexOf("Specifies"), 24);
  EXPECT_EQ(seen.lines[4], "        validate:");
  EXPECT_EQ(seen.lines[5].indexOf("Shows"), 24);
  EXPECT_TRUE(seen.columns);
  EXPECT_FALSE(seen.wraps);
  EXPECT_GE(seen.labelWidth, seen.widestLine);
}

// A text taller and wider than the screen (800 x 600 offscreen): the box
// stays within the screen's free area with its Ok button, and the text
// scrolls both ways.
TEST(QtUserDialogs, AboutOfALongTextFitsTheScreenAndScrolls) {
  testing::TestApplication();
  QStringList lines;
  for (int i = 1; i <= 80; ++i) lines << QStringLiteral("line %1\t").arg(i) + QString(150, QLatin1Char('x'));
  struct Seen {
    bool seen = false, okShown = false;
    QRect box, area;
    int verticalRange = 0, horizontalRange = 0;
  } seen;
  QTimer::singleShot(0, [&seen] {
    QWidget* box = QApplication::activeModalWidget();
    auto* area = box != nullptr ? box->findChild<QScrollArea*>() : nullptr;
    if (area == nullptr || !QTest::qWaitForWindowExposed(box)) return;
    // Where the box stands once placed: the platform's frame is known then.
    testing::ProcessEventsUntil([&] { return box->screen()->availableGeometry().contains(box->frameGeometry()); },
                                std::chrono::seconds(10));
    seen.seen = true;
    seen.box = box->frameGeometry();
    seen.area = box->screen()->availableGeometry();
    seen.verticalRange = area->verticalScrollBar()->isVisible() ? area->verticalScrollBar()->maximum() : 0;
    seen.horizontalRange = area->horizontalScrollBar()->isVisible() ? area->horizontalScrollBar()->maximum() : 0;
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
      if (button->text() != QLatin1String("Ok")) continue;
      const QRect shown(button->mapTo(box, QPoint(0, 0)), button->size());
      seen.okShown = button->isVisible() && box->rect().contains(shown);
      button->click();
    }
  });
  QtUserDialogs().About("VorpexGUI", lines.join('\n'));
  ASSERT_TRUE(seen.seen);
  EXPECT_TRUE(seen.area.contains(seen.box)) << seen.box.x() << "," << seen.box.y() << " " << seen.box.width()
                                            << "x" << seen.box.height();
  EXPECT_TRUE(seen.okShown);
  EXPECT_GT(seen.verticalRange, 0);
  EXPECT_GT(seen.horizontalRange, 0);
}

// A message box wraps its text to its width, but never a path at a blank:
// a line that starts with a tab holds a name or a path; it is indented as a
// whole, wraps after a slash at most, and reads (and copies) as it stands.
TEST(QtUserDialogs, MessageBoxesKeepIndentedPathsWhole) {
  testing::TestApplication();
  const QString path = QStringLiteral(
      "/home/a user/Programs of the laboratory/Veltrane Vorpex 7.3.0.176/bin/User guide Veltrane Vorpex "
      "7.3.0.176.pdf");
  const QString text = QStringLiteral("Failed to open the help file. \nxdg-open found no program for this kind of "
                                      "file (exit status 3).\n\nOpen the user guide with a PDF viewer:\n\t") +
                       path;
  struct Seen {
    bool seen = false;
    QStringList reading;
    QStringList pathLines;  // the path's block as laid out, line by line
    QList<qreal> pathXs;
    qreal firstX = -1;
  } seen;
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    auto* label = box != nullptr ? box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")) : nullptr;
    if (label == nullptr) return;
    seen.seen = true;
    seen.reading = Reading(*box).split('\n');
    // The label's text laid out as the label lays it out, at its width.
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    if (box->textFormat() == Qt::RichText) document.setHtml(box->text());
    else document.setPlainText(box->text());
    document.setTextWidth(label->contentsRect().width());
    (void)document.size();  // lays the whole document out
    const QTextBlock first = document.firstBlock();
    if (first.layout()->lineCount() > 0) seen.firstX = first.layout()->lineAt(0).x();
    const QTextBlock last = document.lastBlock();
    for (int i = 0; i < last.layout()->lineCount(); ++i) {
      const QTextLine line = last.layout()->lineAt(i);
      seen.pathLines << last.text().mid(line.textStart(), line.textLength());
      seen.pathXs << line.x();
    }
    box->buttons().front()->click();
  });
  QtUserDialogs().Critical("Vorpex", text);
  ASSERT_TRUE(seen.seen);
  ASSERT_EQ(seen.reading.size(), 5);
  EXPECT_EQ(seen.reading[4], path) << "what the box reads and copies";
  ASSERT_GT(seen.pathLines.size(), 1) << "the path is wider than the box and wraps";
  for (int i = 0; i + 1 < seen.pathLines.size(); ++i)
    EXPECT_TRUE(seen.pathLines[i].endsWith('/')) << "broken after \"" << seen.pathLines[i].toStdString() << "\"";
  for (const qreal x : seen.pathXs) EXPECT_GT(x, seen.firstX) << "every line of the path is indented";
  EXPECT_EQ(QSet<qreal>(seen.pathXs.begin(), seen.pathXs.end()).size(), 1) << "one indent for the whole path";
}

// The save dialog hands back an existing file without asking: the caller
// adds its extension and asks about the file it will really write.
TEST(QtUserDialogs, SaveDialogLeavesTheReplaceQuestionToTheCaller) {
  testing::TestApplication();
  Vorpex::Platform::testing::TempFolder folder;
  const QString existing = QString::fromStdString((folder.Path() / "p2.vorpex_par").string());
  std::ofstream(existing.toStdString()) << "kept";
  bool dialogSeen = false;
  int attempts = 0;
  QStringList boxes;
  // Whatever comes up modally: the file dialog gets the existing file's
  // name typed and is accepted (again while it is still open); a box on top
  // of it is noted and refused, and the file dialog, still open then, is
  // cancelled.
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes << box->text();
      box->reject();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      dialogSeen = true;
      if (!boxes.isEmpty() || ++attempts > 100) {
        dialog->reject();
        return;
      }
      // The name as typed into the dialog's name field.
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText("p2.vorpex_par");
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }
  });
  watcher.start(20);
  const QString chosen = QtUserDialogs().SaveFileName("Save File", QString::fromStdString(folder.Path().string()),
                                                      "Vorpex Parameter File (*.vorpex_par);;All Files (*)");
  watcher.stop();
  EXPECT_TRUE(dialogSeen);
  EXPECT_EQ(chosen, existing);
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
}

// The desktop's opener runs without being waited for: its answer comes
// through the event loop, once, and names what is missing.
struct OpenerRow {
  const char* Label;
  int ExitStatus;       // of the stand-in xdg-open; negative: there is none
  const char* Failure;  // empty: opened
};

void PrintTo(const OpenerRow& row, std::ostream* os) { *os << row.Label; }

class DesktopOpener : public ::testing::TestWithParam<OpenerRow> {};

TEST_P(DesktopOpener, AnswersThroughTheEventLoop) {
  testing::TestApplication();
  const OpenerRow& row = GetParam();
  testing::ScopedFakeOpener opener(row.ExitStatus);
  const QString file = QStringLiteral("/nowhere/a folder/User guide 7.3.0.176.pdf");
  int answers = 0;
  QString failure;
  QtUserDialogs().OpenUrl(QUrl::fromLocalFile(file), [&](const QString& text) {
    ++answers;
    failure = text;
  });
  EXPECT_EQ(answers, 0) << "answered before the event loop ran";
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return answers > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(failure.toStdString(), row.Failure);
  if (row.ExitStatus >= 0) {
    EXPECT_EQ(opener.Arguments(), file.toStdString() + "\n");
  }
  testing::ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(answers, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopOpener,
    ::testing::Values(
        OpenerRow{"opened", 0, ""},
        OpenerRow{"no_program_for_the_file", 3, "xdg-open found no program for this kind of file (exit status 3)"},
        OpenerRow{"other_failure", 4, "xdg-open could not open it (exit status 4)"},
        OpenerRow{"no_opener", -1,
                  "No program to open it was found: xdg-open (of the xdg-utils package) is not installed"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(ScriptedUserDialogs, RecordsCallsAndAnswersFromTheScript) {
  ScriptedUserDialogs scripted;
  scripted.AnswerQuestion(true)
      .AnswerPath(DialogKind::SaveFile, "/tmp/out.vorpex_par")
      .Expect(DialogKind::Warning)
      .AnswerOpenUrl("no viewer");

  IUserDialogs& dialogs = UserDialogs();
  EXPECT_TRUE(dialogs.Question("VorpexGUI", "Create?"));
  EXPECT_EQ(dialogs.SaveFileName("Save File", "/home", "A (*.a)"), "/tmp/out.vorpex_par");
  dialogs.Warning("VorpexGUI", "Careful");
  QString failure;
  dialogs.OpenUrl(QUrl("file:///guide.pdf"), [&failure](const QString& text) { failure = text; });
  EXPECT_EQ(failure, "no viewer");

  ASSERT_EQ(scripted.Calls().size(), 4u);
  EXPECT_EQ(scripted.Calls()[0].Kind, DialogKind::Question);
  EXPECT_EQ(scripted.Calls()[0].Text, "Create?");
  EXPECT_EQ(scripted.Calls()[1].Title, "Save File");
  EXPECT_EQ(scripted.Calls()[1].Folder, "/home");
  EXPECT_EQ(scripted.Calls()[1].Text, "A (*.a)");
  EXPECT_EQ(scripted.Calls()[3].Text, "file:///guide.pdf");
  EXPECT_EQ(scripted.PendingAnswers(), 0u);
}

TEST(ScriptedUserDialogs, FailsOnCallsOutsideTheScript) {
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedUserDialogs scripted;
        UserDialogs().Critical("VorpexGUI", "not expected");
      },
      "unscripted dialog: Critical \"VorpexGUI\" \"not expected\"");
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedUserDialogs scripted;
        scripted.AnswerQuestion(true);
        UserDialogs().OpenUrl(QUrl("file:///x"), [](const QString& failure) { EXPECT_FALSE(failure.isEmpty()); });
        scripted.Question("t", "consumes the answer");
      },
      "where the script expects Question");
  EXPECT_NONFATAL_FAILURE({ ScriptedUserDialogs scripted; scripted.Expect(DialogKind::About); },
                          "scripted About was never asked for");
}

TEST(ScriptedUserDialogs, GuardsNestAndRestore) {
  IUserDialogs* before = &UserDialogs();
  {
    ScriptedUserDialogs outer;
    {
      ScriptedUserDialogs inner;
      EXPECT_EQ(&UserDialogs(), &inner);
    }
    EXPECT_EQ(&UserDialogs(), &outer);
  }
  EXPECT_EQ(&UserDialogs(), before);
}

// Every box, file dialog and URL opening goes through the seam: no other
// source of the front end includes the Qt classes behind it (this test looks
// at the Qt boxes themselves and is the one other exception).
TEST(UserDialogsSeam, OnlyTheSeamIncludesDialogClasses) {
  const std::filesystem::path gui = std::filesystem::path(VORPEX_SOURCE_DIR) / "gui";
  const std::filesystem::path exceptions[] = {gui / "common" / "UserDialogs.cpp",
                                               gui / "common" / "tests" / "UserDialogsTest.cpp"};
  const std::regex include(
      R"(#\s*include\s*[<"](QtWidgets/|QtGui/)?(QMessageBox|QFileDialog|QDesktopServices)\b)");
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(gui)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    ++files;
    if (std::find(std::begin(exceptions), std::end(exceptions), entry.path()) != std::end(exceptions)) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      EXPECT_FALSE(std::regex_search(line, include)) << entry.path() << ": " << line;
  }
  EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace VorpexGUI
