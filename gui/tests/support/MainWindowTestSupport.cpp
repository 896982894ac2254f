/*
 * Builds the input files of front-end tests and finds things in the windows they open. The
 * document builders return text that WriteText can put on disk, and a window found by name gives
 * the root for an item search, whose result gives a point to click.
 */
#include "gui/tests/support/MainWindowTestSupport.h"

#include <QGuiApplication>
#include <QWindow>

#include "parameters/ParameterFile.h"
#include "parameters/tests/support/ParameterTestSupport.h"
#include "platform/tests/support/FileBytes.h"

namespace VorpexGUI::testing {

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void WriteText(const std::filesystem::path& path, const std::string& bytes) {
  Vorpex::Platform::testing::WriteFileBytes(path, bytes);
}

bool Exists(const std::filesystem::path& path) {
  // With the error code, a path that cannot be examined counts as absent instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string ProfileDocument(const std::string& content) {
  return "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexGUIParameterFile>"
         "<Version><ParameterFileVersion>2 </ParameterFileVersion></Version>" +
         content + "</VorpexGUIParameterFile></vyr:ProjectFile>";
}

std::string ParameterDocument() {
  return Vorpex::testing::Document("<Version><ParameterFileVersion>" +
                                   std::to_string(Vorpex::CurrentParameterFileVersion) +
                                   " </ParameterFileVersion></Version>");
}

QQuickWindow* TopLevelWindow(const QString& objectName) {
  // The first window of that name ends the search, so one that is no QQuickWindow gives null.
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->objectName() == objectName) return qobject_cast<QQuickWindow*>(window);
  return nullptr;
}

QQuickItem* FindItem(QQuickItem* root, const QString& objectName) {
  // A null root is allowed, and ends the recursion's result as null too.
  if (root == nullptr) return nullptr;
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == objectName) return child;
    if (QQuickItem* found = FindItem(child, objectName)) return found;
  }
  return nullptr;
}

QPoint Centre(const QQuickItem& item) {
  return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
}

}  // namespace VorpexGUI::testing
