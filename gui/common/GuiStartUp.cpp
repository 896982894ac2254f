#include "gui/common/GuiStartUp.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QString>

// The resource initialiser lives in the generated resource file of this
// library; calling it also keeps the linker from dropping that file.
static void InitialiseResourceTree() { Q_INIT_RESOURCE(vorpex_gui); }

namespace VorpexGUI {

namespace {
constexpr char kLinuxWindowFont[] = "DejaVu Sans";
constexpr const char* kWindowsFonts[] = {"MS Shell Dlg 2", "Segoe UI"};
}  // namespace

void InstallFontSubstitutions() {
  for (const char* family : kWindowsFonts) {
    const QString name = QString::fromLatin1(family);
    if (!QFont::substitutes(name).contains(QLatin1String(kLinuxWindowFont), Qt::CaseInsensitive))
      QFont::insertSubstitution(name, QString::fromLatin1(kLinuxWindowFont));
  }
}

QFont FixedWidthFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!QFontInfo(font).fixedPitch()) {
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
  }
  return font;
}

void InitialiseGuiResources() {
  static const bool done = [] {
    InitialiseResourceTree();
    return true;
  }();
  (void)done;
}

}  // namespace VorpexGUI
