// The About window: its texts, showing it again after a close, opening the
// user guide through the dialog seam and through the desktop's opener, and
// the guide the build puts beside the programs.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QUrl>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "gui/AboutWindowViewModel.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"

namespace VorpexGUI {
namespace {

using testing::ScriptedUserDialogs;

TEST(AboutWindow, Texts) {
  testing::TestApplication();
  const AboutWindowViewModel model("7.3.0.176");
  EXPECT_EQ(model.Title(), "Veltrane Vorpex");
  EXPECT_EQ(model.AboutHeader(), "About");
  EXPECT_EQ(model.AboutVersionText(), "Version: 7.3.0.176");
  EXPECT_EQ(model.ManualHeaderText(), "Help");
  EXPECT_EQ(model.HelpButtonText(), "PDF Manual");
  EXPECT_EQ(model.CloseButtonText(), "Close");
  for (const QString& notice : {model.AboutCopyrightText(), model.AboutTrademarksText(), model.AboutPatentsText()})
    EXPECT_FALSE(notice.isEmpty());
  EXPECT_FALSE(model.AboutWindowShown());
}

// The window loads hidden-bound, fixed at 650 x 450; closing only hides it,
// and Show brings it back every time.
TEST(AboutWindow, ShowsAgainAfterItWasClosed) {
  AboutWindowViewModel model("7.3.0.176");
  testing::QmlWindowTest qml;
  qml.SetContextProperty("aboutWindowVM", &model);
  ASSERT_TRUE(qml.Load(QUrl("qrc:/QML/AboutWindow.qml")));
  QQuickWindow* window = qml.Window();
  EXPECT_EQ(window->title(), "Veltrane Vorpex");
  EXPECT_EQ(window->size(), QSize(650, 450));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_EQ(window->modality(), Qt::ApplicationModal);

  QSignalSpy shown(&model, &AboutWindowViewModel::AboutWindowShownChangedEvent);
  for (int round = 0; round < 2; ++round) {
    window->close();
    EXPECT_FALSE(window->isVisible()) << round;
    model.Show();
    EXPECT_TRUE(window->isVisible()) << round;
  }
  EXPECT_EQ(shown.count(), 2);
  EXPECT_TRUE(model.AboutWindowShown());
}

// The user guide's place beside the test program is one for every test
// process that runs at once (ctest -j): a test that puts a guide there, or
// needs it missing, holds this lock on the place for its whole run.
class ManualPlaceLock {
 public:
  ManualPlaceLock()
      : fd_(open((AboutWindowViewModel::ManualPath() + ".lock").toLocal8Bit().constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << "cannot open the lock of " << AboutWindowViewModel::ManualPath().toStdString();
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~ManualPlaceLock() {
    if (fd_ >= 0) close(fd_);
  }
  ManualPlaceLock(const ManualPlaceLock&) = delete;
  ManualPlaceLock& operator=(const ManualPlaceLock&) = delete;

 private:
  int fd_;
};

// Puts a file at the user guide's place beside the test program for its
// lifetime (under a ManualPlaceLock).
class ScopedManual {
 public:
  ScopedManual() {
    QFile file(AboutWindowViewModel::ManualPath());
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << AboutWindowViewModel::ManualPath().toStdString();
    file.write("%PDF-1.4\n");
  }
  ~ScopedManual() { QFile::remove(AboutWindowViewModel::ManualPath()); }
};

TEST(AboutWindow, ShowManualOpensTheGuideOrSaysWhyNot) {
  testing::TestApplication();
  const ManualPlaceLock place;
  EXPECT_EQ(AboutWindowViewModel::ManualPath(),
            QCoreApplication::applicationDirPath() + "/User guide Veltrane Vorpex 7.3.0.176.pdf");
  const QString url = QUrl::fromLocalFile(AboutWindowViewModel::ManualPath()).toString();
  AboutWindowViewModel model("7.3.0.176");
  const std::string byHand = ".\n\nOpen the user guide with a PDF viewer:\n\t" +
                             AboutWindowViewModel::ManualPath().toStdString();
  const char* noViewer = "xdg-open found no program for this kind of file (exit status 3)";
  struct Row {
    const char* name;
    bool exists;
    const char* failure;  // the desktop's answer when asked; empty: opened
    std::string box;      // empty: no box
  };
  const Row rows[] = {
      {"no guide", false, "", "Failed to open the help file. \nFile doesn't exist."},
      {"guide opened", true, "", ""},
      {"guide not opened", true, noViewer, "Failed to open the help file. \n" + std::string(noViewer) + byHand},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<ScopedManual> manual = row.exists ? std::make_unique<ScopedManual>() : nullptr;
    ScriptedUserDialogs dialogs;
    if (row.exists) dialogs.AnswerOpenUrl(QString::fromLatin1(row.failure));
    if (!row.box.empty()) dialogs.Expect(DialogKind::Critical);
    model.ShowManual();
    size_t next = 0;
    if (row.exists) {
      ASSERT_GT(dialogs.Calls().size(), next);
      EXPECT_EQ(dialogs.Calls()[next++].Text, url);
    }
    if (!row.box.empty()) {
      ASSERT_GT(dialogs.Calls().size(), next);
      EXPECT_EQ(dialogs.Calls()[next].Title, "Vorpex");
      EXPECT_EQ(dialogs.Calls()[next++].Text.toStdString(), row.box);
    }
    EXPECT_EQ(dialogs.Calls().size(), next);
  }
}

// The desktop's own opener without a viewer for PDF files (xdg-open exits
// with 3): the box comes once it has answered, and says what is missing and
// where the guide is.
TEST(AboutWindow, ShowManualWithoutAViewerSaysWhereTheGuideIs) {
  testing::TestApplication();
  // The scripted boxes, but the desktop's real opener.
  struct DesktopOpening : ScriptedUserDialogs {
    void OpenUrl(const QUrl& url, std::function<void(const QString&)> done) override {
      QtUserDialogs().OpenUrl(url, std::move(done));
    }
  } dialogs;
  dialogs.Expect(DialogKind::Critical);
  const ManualPlaceLock place;
  ScopedManual manual;
  testing::ScopedFakeOpener opener(3);
  AboutWindowViewModel("7.3.0.176").ShowManual();
  EXPECT_TRUE(dialogs.Calls().empty()) << "the box came before the opener answered";
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !dialogs.Calls().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(dialogs.Calls()[0].Text.toStdString(),
            "Failed to open the help file. \nxdg-open found no program for this kind of file (exit status 3).\n\n"
            "Open the user guide with a PDF viewer:\n\t" + AboutWindowViewModel::ManualPath().toStdString());
  EXPECT_EQ(opener.Arguments(), AboutWindowViewModel::ManualPath().toStdString() + "\n");
}

// Both programs of a build share one folder, and the user guide, rendered
// from its Markdown at build time, lies there as a PDF of several pages,
// named with the version the About window shows.
TEST(AboutWindow, UserGuideLiesBesideBothPrograms) {
  EXPECT_EQ(AboutWindowViewModel(MakeVersionString()).AboutVersionText(), "Version: 7.3.0.176");
  const std::filesystem::path folder = std::filesystem::path(VORPEX_GUI_PROGRAM).parent_path();
#ifdef VORPEX_GENERATOR_PROGRAM
  EXPECT_EQ(std::filesystem::path(VORPEX_GENERATOR_PROGRAM).parent_path(), folder);
#endif
  std::ifstream file(folder / "User guide Veltrane Vorpex 7.3.0.176.pdf", std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(pdf.size(), 5u) << "no user guide in " << folder;
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  size_t pages = 0;
  for (size_t at = pdf.find("/Type /Page\n"); at != std::string::npos; at = pdf.find("/Type /Page\n", at + 1)) ++pages;
  EXPECT_GE(pages, 3u);
  std::string title = "\xFE\xFF";
  for (const char c : std::string("Vorpex User Guide")) title += std::string(1, '\0') + c;
  EXPECT_NE(pdf.find(title), std::string::npos) << "the PDF's title";
}

}  // namespace
}  // namespace VorpexGUI
