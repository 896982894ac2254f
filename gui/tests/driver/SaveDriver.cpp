// Test-only program: one Save of an editor window, as its Save button makes
// it, in a process that starts as VorpexGUI does (RunGuiProgram), so that a
// test or the bench's sweep can fail the save's writes from outside:
//
//   gui_save_driver parameters FILE   the parameter editor on FILE
//   gui_save_driver profile FILE      the settings editor on the profile FILE
//
// The file is loaded and saved back over itself. Exit status 0 when it was
// saved, 1 when the save failed (its boxes went to standard error as
// "Warning: ..." and "Critical: ..." lines), 2 when the file could not be
// loaded (its box, "Failed to load file" and the loader's reason, went there
// too) or the command line is wrong. Run it with a private settings
// folder (XDG_CONFIG_HOME) on any Qt platform (offscreen, say).

#include <QString>
#include <cstdio>
#include <cstring>
#include <string>

#include "gui/GuiApplication.h"
#include "gui/common/UserDialogs.h"
#include "gui/editor/SaveLoadModels.h"
#include "gui/settings/SettingsSaveLoadModel.h"
#include "gui/tests/support/PrintedDialogs.h"
#include "parameters/Parameters.h"

namespace {

using VorpexGUI::testing::PrintedDialogs;

// The status the program's start hands back: a save never runs the
// application's event loop.
constexpr int kSaved = 10;
constexpr int kNotSaved = 11;
constexpr int kNotLoaded = 12;

int LoadAndSave(VorpexGUI::SaveLoadModelBase& model, const QString& file, const PrintedDialogs& dialogs) {
  if (!model.Load(file)) {
    // As the editors' windows tell a file they cannot open: the loader's
    // reason, naming the file, on a line of its own.
    QString text = QStringLiteral("Failed to load file");
    if (!model.LoadError().isEmpty()) text += QLatin1Char('\n') + model.LoadError();
    VorpexGUI::UserDialogs().Critical(model.Description(), text);
    return kNotLoaded;
  }
  VorpexGUI::SaveLoadViewModel view(&model, true, true, false);
  view.Save();
  return dialogs.Shown() == 0 ? kSaved : kNotSaved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "parameters") != 0 && std::strcmp(argv[1], "profile") != 0)) {
    std::fprintf(stderr, "usage: gui_save_driver parameters|profile FILE\n");
    return 2;
  }
  PrintedDialogs dialogs;
  VorpexGUI::ScopedUserDialogs placed(dialogs);
  const bool parameters = std::strcmp(argv[1], "parameters") == 0;
  const QString file = QString::fromUtf8(argv[2]);
  // The program's own start, with no argument: main-window mode.
  const int status = VorpexGUI::RunGuiProgram(1, argv, [&](VorpexGUI::GuiApplication&) {
    if (parameters) {
      Vorpex::VyrVorpexParameters live;
      live.SetDefaults(Vorpex::kSystemTechnologyMask);
      VorpexGUI::EditorSaveLoadModel model(VorpexGUI::ParameterFileType(nullptr, false), &live,
                                           Vorpex::kSystemTechnologyMask);
      return LoadAndSave(model, file, dialogs);
    }
    VorpexGUI::GuiSettingsRecord live;
    VorpexGUI::SettingsSaveLoadModel model(VorpexGUI::SettingsFileType(nullptr), &live);
    return LoadAndSave(model, file, dialogs);
  });
  return status == kSaved ? 0 : status == kNotSaved ? 1 : 2;
}
