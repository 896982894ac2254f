#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <vector>

namespace VorpexGUI::testing {

// Loads one QML window (or item, which it puts into a window of its own) the
// way the front end does, in the one engine of the process (as the program
// has one), under the offscreen platform with the software scene graph
// (TestApplication()), and reports every QML or JavaScript
// warning as a failure: a failed import or another component error, an
// undefined name, a binding loop, an image that cannot be opened, a
// console.warn or console.error. Messages of other origins (the platform
// plugin, say) are not QML warnings and pass.
//
//   QmlWindowTest qml;
//   qml.SetContextProperty("rootModel", &model);
//   ASSERT_TRUE(qml.Load(QUrl("qrc:/QML/StandaloneWindow.qml")));
class QmlWindowTest {
 public:
  QmlWindowTest();
  ~QmlWindowTest();
  QmlWindowTest(const QmlWindowTest&) = delete;
  QmlWindowTest& operator=(const QmlWindowTest&) = delete;

  // Properties of the child context the file is created in.
  void SetContextProperty(const QString& name, QObject* value);
  void SetContextProperty(const QString& name, const QVariant& value);

  // Creates the file's root object, shows its window, waits for the first
  // rendered frame (at most 60 s: a loaded machine is slow, and a window
  // that never renders fails all the same) and processes pending events.
  // Success only when there was no component error and no warning; the
  // failure message lists them. One Load per object.
  ::testing::AssertionResult Load(const QUrl& url);

  QQmlEngine& Engine() { return *m_Engine; }
  // The child context the file is created in.
  QQmlContext& Context() { return *m_Context; }
  QObject* Root() const { return m_Root.get(); }
  QQuickWindow* Window() const { return m_Window; }
  // Everything recorded by Load, in order.
  const QStringList& Warnings() const { return m_Warnings; }

 private:
  QQmlEngine* m_Engine;  // the process's
  QMetaObject::Connection m_WarningsConnection;
  std::unique_ptr<QQmlContext> m_Context;
  std::unique_ptr<QQuickWindow> m_OwnWindow;  // for an item root
  std::unique_ptr<QObject> m_Root;
  QQuickWindow* m_Window = nullptr;
  QStringList m_Warnings;
};

// The items below `root` with this object name, depth first.
QList<QQuickItem*> FindItems(QQuickItem* root, const QString& objectName);
// The first visible item below `root` with this object name; null when none.
QQuickItem* VisibleItem(QQuickItem* root, const QString& objectName);
// Shows a tab of the window's tab sheets ("tabbedView") as a click on its
// sheet does, and lets the view settle. False when the window has no tab view.
bool SelectTab(QQuickWindow& window, int index);
// A combo box row of an editor, set away from its first item.
struct ShownChoice {
  int tab;
  const char* label;  // without indent blanks
  int index;
  const char* shown;  // the item's text
};
// Shows the tab of each choice, first straight from the tab shown before,
// then by way of `otherTab`, and expects the row's combo box to show the
// choice each time.
void ExpectChoicesAfterTabSwitches(QQuickWindow& window, const std::vector<ShownChoice>& choices, int otherTab);

// What the tooltip of the row's info button ("infoButton") reads: its text
// laid out as rich text, line breaks as "\n"; empty when there is none.
QString TooltipReading(QQuickItem& row);
// The texts of the editor rows shown in the window that are cut: row labels
// ("rowLabel") that are elided, and items of combo boxes ("valueCombo") that
// the style draws cut, each item shown in turn. Each as "<label>: <text>".
QStringList CutRowTexts(QQuickWindow& window);

}  // namespace VorpexGUI::testing
