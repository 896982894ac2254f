/*
 * Tests the QML window harness itself: good files must load and give a window, and broken ones
 * must make Load fail with a message that names the cause. Context properties are set before Load,
 * since the bindings that use them are evaluated while the file loads. Load returns its outcome as
 * an AssertionResult, so a test can expect a failure and search its message without failing
 * itself. The moc include at the end is needed because TextModel, a Q_OBJECT class, is defined in
 * a source file.
 */
#include "gui/common/tests/support/QmlWindowTest.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QVariantMap>
#include <string>

namespace VorpexGUI::testing {
namespace {

// A view model as QML sees one: properties read through the meta-object.
class TextModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Text READ Text CONSTANT)

 public:
  QString Text() const { return QStringLiteral("Directory"); }
};

TEST(QmlWindowTest, LoadsAWindowWithItsContextProperties) {
  // Declared before the harness and so destroyed after it: the model outlives whatever in the
  // harness still refers to it.
  TextModel model;
  QmlWindowTest qml;
  qml.SetContextProperty("windowTitle", QVariant(QStringLiteral("Veltrane Vorpex")));
  qml.SetContextProperty("model", &model);
  // An ASSERT, because the lines below dereference the window.
  ASSERT_TRUE(qml.Load(QUrl("qrc:/QMLTest/Good.qml")));
  ASSERT_NE(qml.Window(), nullptr);
  EXPECT_EQ(qml.Window()->title(), "Veltrane Vorpex");
  EXPECT_EQ(qml.Window()->width(), 320);
  EXPECT_TRUE(qml.Window()->isVisible());
}

TEST(QmlWindowTest, PutsAnItemIntoAWindow) {
  QmlWindowTest qml;
  ASSERT_TRUE(qml.Load(QUrl("qrc:/QMLTest/GoodItem.qml")));
  ASSERT_NE(qml.Window(), nullptr);
  EXPECT_EQ(qml.Window()->width(), 100);
}

// The software scene graph skips shader effects without a warning.
TEST(QmlWindowTest, ShaderEffectsLoadUnderTheSoftwareSceneGraph) {
  QmlWindowTest qml;
  EXPECT_TRUE(qml.Load(QUrl("qrc:/QMLTest/ShaderEffect.qml")));
}

TEST(QmlWindowTest, MissingContextPropertyFails) {
  QmlWindowTest qml;
  // Nothing is set here, so the same file that loads in the first test must now fail.
  const ::testing::AssertionResult result = qml.Load(QUrl("qrc:/QMLTest/Good.qml"));
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("windowTitle is not defined"), std::string::npos)
      << result.message();
}

struct BrokenFile {
  const char* file;
  // Searched for as a substring, so the message may hold a file name or position around it.
  const char* warning;  // part of the failure message
};

class QmlWindowTestFails : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(QmlWindowTestFails, OnEveryQmlOrScriptWarning) {
  TextModel model;
  QmlWindowTest qml;
  qml.SetContextProperty("model", &model);
  const ::testing::AssertionResult result =
      qml.Load(QUrl(QStringLiteral("qrc:/QMLTest/") + QString::fromLatin1(GetParam().file)));
  EXPECT_FALSE(result);
  // A failed load alone would also pass for the wrong reason, such as a mistyped file name; the
  // text ties each row to its own fault.
  EXPECT_NE(std::string(result.message()).find(GetParam().warning), std::string::npos) << result.message();
}

INSTANTIATE_TEST_SUITE_P(
    BrokenFiles, QmlWindowTestFails,
    ::testing::Values(BrokenFile{"FailedImport.qml", "module \"QtQuick.NoSuchModule\" is not installed"},
                      BrokenFile{"UndefinedName.qml", "ReferenceError: noSuchName is not defined"},
                      BrokenFile{"UndefinedProperty.qml", "TypeError: Cannot read property 'Text' of undefined"},
                      BrokenFile{"BindingLoop.qml", "Binding loop detected"},
                      BrokenFile{"MissingImage.qml", "Cannot open: qrc:/Icons/NoSuchIcon.png"},
                      BrokenFile{"ConsoleWarning.qml", "layout gave up"},
                      BrokenFile{"ScriptError.qml", "TypeError"},
                      BrokenFile{"NoSuchFile.qml", "No such file"}),
    [](const ::testing::TestParamInfo<BrokenFile>& info) {
      // GoogleTest allows no '.' in a test name, so "BindingLoop.qml" is cut to "BindingLoop". The
      // parts before the first '.' must therefore differ between rows.
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace VorpexGUI::testing

#include "QmlWindowTestTest.moc"
