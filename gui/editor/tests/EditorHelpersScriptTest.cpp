// javascript/Helpers.js of the editor windows, run in a QML engine (which
// provides the "Qt" object the script uses), and the tooltip pictures the
// rows name.

#include <gtest/gtest.h>

#include <QFile>
#include <QPixmap>
#include <QJSValue>
#include <QLocale>
#include <QQmlEngine>
#include <QTextDocument>
#include <QUrl>
#include <memory>

#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/editor/tests/support/EditorTestSupport.h"

namespace VorpexGUI {
namespace {

// The script's functions, evaluated inside a function so nothing is added to
// the engine's global object.
class HelpersScript {
 public:
  // The script text sits on its own lines between the wrapper's opening and its return, so a line
  // comment at the end of the script cannot swallow the return. Function declarations stay local
  // to the wrapper, and the returned object is the one way to reach them. A function that a test
  // wants to call must therefore be listed in that object.
  HelpersScript() {
    QFile file(":/javascript/Helpers.js");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(file.readAll());
    m_Functions = m_Engine.evaluate(
        "(function() {\n" + source +
        "\nreturn { IsAcceptableEdit: IsAcceptableEdit, TooltipImageSource: TooltipImageSource,"
        " FullScreenWidth: FullScreenWidth, FullScreenHeight: FullScreenHeight };\n})()");
    EXPECT_FALSE(m_Functions.isError()) << m_Functions.toString().toStdString();
  }

  // A name that the returned object lacks gives undefined, and calling undefined gives undefined
  // again, which isError does not report. Such a mistake surfaces in the caller's comparison
  // instead, as the text "undefined" or the number 0.
  QJSValue Call(const char* name, const QJSValueList& arguments) {
    QJSValue result = m_Functions.property(name).call(arguments);
    EXPECT_FALSE(result.isError()) << name << ": " << result.toString().toStdString();
    return result;
  }

 private:
  QApplication& m_Application = testing::TestApplication();  // before the engine
  QQmlEngine m_Engine;
  // Declared after the engine whose objects it refers to, so it is destroyed before that engine.
  QJSValue m_Functions;
};

// QLocale() for its lifetime; the program itself never sets it.
class ScopedDefaultLocale {
 public:
  explicit ScopedDefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  ~ScopedDefaultLocale() { QLocale::setDefault(m_Previous); }

 private:
  // Default-constructed before the constructor's body runs, so it holds the default locale from
  // before setDefault.
  QLocale m_Previous;
};

// The script answers with the whole text after the edit, or "nan" when it does not take the key
// over. Either separator key yields the locale's own point: a period typed at cursor 2 of "1234"
// under German gives "12,34". A separator of either kind already in the text, or a cursor at 0,
// refuses the key.
TEST(EditorHelpersScript, IsAcceptableEditPutsTheLocaleDecimalPointAtTheCursor) {
  struct Row {
    const char* name;
    const char* text;
    int cursor;
    int key;
    QLocale::Language language;  // English: '.', German: ','
    const char* expected;
  };
  const Row rows[] = {
      {"dot after 12", "12", 2, Qt::Key_Period, QLocale::English, "12."},
      {"comma after 12, dot locale", "12", 2, Qt::Key_Comma, QLocale::English, "12."},
      {"dot after 12, comma locale", "12", 2, Qt::Key_Period, QLocale::German, "12,"},
      {"comma after 12, comma locale", "12", 2, Qt::Key_Comma, QLocale::German, "12,"},
      {"in the middle", "1234", 2, Qt::Key_Period, QLocale::German, "12,34"},
      {"cursor at 0", "12", 0, Qt::Key_Comma, QLocale::English, "nan"},
      {"empty text", "", 0, Qt::Key_Period, QLocale::English, "nan"},
      {"text holds a dot", "1.5", 3, Qt::Key_Period, QLocale::English, "nan"},
      {"text holds a comma", "1,5", 1, Qt::Key_Period, QLocale::German, "nan"},
      {"comma locale, text holds a dot", "1.5", 3, Qt::Key_Comma, QLocale::German, "nan"},
      {"another key", "12", 2, Qt::Key_3, QLocale::English, "nan"},
      {"blank key", "12", 2, Qt::Key_Space, QLocale::English, "nan"},
  };
  HelpersScript script;
  for (const Row& row : rows) {
    // One engine serves both languages, so the script has to look up the locale at each call and
    // not once when it is loaded.
    ScopedDefaultLocale locale(QLocale(row.language));
    EXPECT_EQ(script.Call("IsAcceptableEdit", {row.text, row.cursor, row.key}).toString(), row.expected)
        << row.name;
  }
}

TEST(EditorHelpersScript, FullScreenSizeFollowsTheScreen) {
  struct Row {
    int screenWidth, screenHeight;
    int width, height;
  };
  // Width and height are each computed from their own argument. In these rows the width stays at
  // 1510 from a 1600 wide screen up, and the height at 900 from 1080 up. Below that the margin
  // varies: 1280 leaves 40 and 1024 leaves 44, while a height of 900 leaves 105 and one of 720
  // leaves 120.
  const Row rows[] = {
      {1920, 1080, 1510, 900},
      {1280, 720, 1240, 600},
      {1600, 900, 1510, 795},
      {1024, 768, 980, 652},
      {2560, 1440, 1510, 900},
  };
  HelpersScript script;
  for (const Row& row : rows) {
    EXPECT_EQ(script.Call("FullScreenWidth", {row.screenWidth}).toInt(), row.width) << row.screenWidth;
    EXPECT_EQ(script.Call("FullScreenHeight", {row.screenHeight}).toInt(), row.height) << row.screenHeight;
  }
}

TEST(EditorHelpersScript, TooltipImageSourceIsAPlainResourcePath) {
  struct Row {
    const char* path;
    const char* source;
  };
  // Doubled slashes collapse and a qrc scheme is dropped, while blanks inside a file name stay as
  // they are and an empty path stays empty.
  const Row rows[] = {
      {"://Images//ToolTipImages//Diamond Width.png", ":/Images/ToolTipImages/Diamond Width.png"},
      {"://Images//ToolTipImages//XYOffset.png", ":/Images/ToolTipImages/XYOffset.png"},
      {":/Icons/InfoButton.png", ":/Icons/InfoButton.png"},
      {"qrc:/Icons/InfoButton.png", ":/Icons/InfoButton.png"},
      {"", ""},
  };
  HelpersScript script;
  for (const Row& row : rows)
    EXPECT_EQ(script.Call("TooltipImageSource", {row.path}).toString(), row.source) << row.path;
}

// Rich text draws a picture it could load; one it could not becomes a small
// placeholder. Every row's picture, in both units and with the
// force-conversion marks, is one rich text loads from the resource tree.
TEST(EditorHelpersScript, EveryRowPictureIsLoadedByRichText) {
  HelpersScript script;
  const auto loaded = [](const QString& source) {
    QTextDocument document;
    document.setHtml("<img src=\"" + source + "\"/>");
    document.size();  // lays the picture out
    // Both conditions are needed: a missing file, or bytes that could not be decoded into a
    // picture, must not count as loaded.
    const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(source));
    return resource.type() == QVariant::Pixmap && !resource.value<QPixmap>().isNull();
  };
  // Shows that the check can fail at all; otherwise a placeholder taken for a picture would let
  // every row below pass.
  EXPECT_FALSE(loaded(":/Images/ToolTipImages/NoSuchPicture.png"));
  int pictures = 0;
  for (const bool metric : {true, false}) {
    for (const bool editingDefaults : {false, true}) {
      testing::EditorTabsFixture tabs(metric, editingDefaults);
      for (const auto& tab : tabs.Tabs()) {
        for (ParamRowViewModel* row : testing::RowsOf(tab->GetRows())) {
          if (row->TooltipImage().isEmpty()) continue;
          ++pictures;
          const QString source = script.Call("TooltipImageSource", {row->TooltipImage()}).toString();
          EXPECT_TRUE(loaded(source)) << row->ParamLabel().trimmed().toStdString() << ": " << source.toStdString();
        }
      }
    }
  }
  // Guards against loops that check nothing: the four combinations of unit and editing mode must
  // together bring more than 120 pictures.
  EXPECT_GT(pictures, 4 * 30);
}

}  // namespace
}  // namespace VorpexGUI
