// Test-only program: the front end in main-window mode as VorpexGUI runs it
// (its start, GuiApplication, its event loop and its end: RunGuiProgram),
// with its rows chosen before the loop starts and Go pressed once it runs,
// as a user presses it, so that a test can end a front end that runs a
// batch as a desktop does, by a signal:
//
//   gui_go_driver WORKING_FOLDER PARAMETER_FILE PROFILE GENERATOR COMMAND_FILE_FOLDER
//
// An empty COMMAND_FILE_FOLDER leaves the choice to the program's rule (the
// temporary folder the environment names).
//
// Its exit code is GuiApplication::Run's. A Go that refuses to start shows
// its warning and leaves the front end running, as the main window stays
// open, until a signal ends it. Run it with a private settings folder
// (XDG_CONFIG_HOME) on any Qt platform (offscreen, say): every box it would
// show goes to standard error instead.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "gui/FileRowViewModel.h"
#include "gui/GuiApplication.h"
#include "gui/StandaloneViewModel.h"
#include "gui/batch/GeneratorProcess.h"
#include "gui/batch/ProcessingOperator.h"
#include "gui/common/UserDialogs.h"
#include "gui/tests/support/PrintedDialogs.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: gui_go_driver WORKING_FOLDER PARAMETER_FILE PROFILE GENERATOR COMMAND_FILE_FOLDER\n");
    return 2;
  }
  VorpexGUI::testing::PrintedDialogs dialogs;
  VorpexGUI::ScopedUserDialogs placed(dialogs);
  // The program's own start, with no argument: main-window mode.
  return VorpexGUI::RunGuiProgram(1, argv, [argv](VorpexGUI::GuiApplication& application) {
    VorpexGUI::GeneratorLaunchOptions options;
    options.ProgramPath = argv[4];
    options.TempFolder = argv[5];  // empty: the rule's
    application.Processing()->SetLaunchOptions(options);
    VorpexGUI::StandaloneViewModel& main = *application.MainViewModel();
    main.DirectoryRow()->SetPath(QString::fromUtf8(argv[1]));
    main.ParamsFileRow()->SetPath(QString::fromUtf8(argv[2]));
    main.SettingsFileRow()->SetPath(QString::fromUtf8(argv[3]));
    // Pressed from the running loop, whose end by a signal is in place by
    // then: a signal sent once a box shows ends the program as it ends
    // VorpexGUI (exit 128 + the signal's number).
    QTimer::singleShot(0, QCoreApplication::instance(), [model = &main] { model->GoAction(); });
    return 0;
  });
}
