#include "gui/common/tests/support/QmlWindowTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickItem>
#include <QTextDocument>
#include <atomic>
#include <cstring>
#include <string>
#include <memory>

#include "gui/common/tests/support/GuiTestApplication.h"

namespace VorpexGUI::testing {

namespace {

// Notices that are expected under the software scene graph and may pass, by
// their exact text. Qt 5.15's software backend skips shader effects
// (ColorOverlay) without a notice, so the list is empty; a notice that a
// later Qt prints would be added here verbatim.
const QStringList& AllowedNotices() {
  static const QStringList notices;
  return notices;
}

// How long Load waits for the component and the first frame, and a tab
// switch for its frame: every wait ends at its event, and the bound holds on
// a loaded machine.
constexpr int kFrameLimitMs = 60000;

// The messages of the running Load; the handler adds to it.
QStringList* g_Recording = nullptr;
QtMessageHandler g_PreviousHandler = nullptr;

bool FromQml(const QMessageLogContext& context, const QString& message) {
  const char* category = context.category ? context.category : "";
  if (std::strcmp(category, "qml") == 0 || std::strcmp(category, "js") == 0) return true;
  return message.startsWith(QLatin1String("qrc:/")) || message.startsWith(QLatin1String("file:/"));
}

void RecordingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_Recording != nullptr && type != QtDebugMsg && type != QtInfoMsg && FromQml(context, message) &&
      !AllowedNotices().contains(message)) {
    g_Recording->append(message);
  }
  if (g_PreviousHandler != nullptr) g_PreviousHandler(type, context, message);
}

class MessageRecording {
 public:
  explicit MessageRecording(QStringList& target) {
    g_Recording = &target;
    g_PreviousHandler = qInstallMessageHandler(RecordingHandler);
  }
  ~MessageRecording() {
    qInstallMessageHandler(g_PreviousHandler);
    g_PreviousHandler = nullptr;
    g_Recording = nullptr;
  }
};

}  // namespace

// One engine for every window of the process, as in the program: each file
// is compiled once. Never destroyed, as the application.
QQmlEngine& SharedEngine() {
  static QQmlEngine* engine = [] {
    auto* made = new QQmlEngine;
    made->setOutputWarningsToStandardError(false);
    return made;
  }();
  return *engine;
}

QmlWindowTest::QmlWindowTest() {
  TestApplication();
  m_Engine = &SharedEngine();
  m_WarningsConnection =
      QObject::connect(m_Engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
          if (!AllowedNotices().contains(warning.toString())) m_Warnings.append(warning.toString());
      });
  m_Context = std::make_unique<QQmlContext>(m_Engine->rootContext());
}

QmlWindowTest::~QmlWindowTest() {
  m_Root.reset();
  m_OwnWindow.reset();
  m_Context.reset();
  QObject::disconnect(m_WarningsConnection);
}

void QmlWindowTest::SetContextProperty(const QString& name, QObject* value) {
  m_Context->setContextProperty(name, value);
}

void QmlWindowTest::SetContextProperty(const QString& name, const QVariant& value) {
  m_Context->setContextProperty(name, value);
}

::testing::AssertionResult QmlWindowTest::Load(const QUrl& url) {
  if (m_Root) return ::testing::AssertionFailure() << "one Load per QmlWindowTest";
  {
    MessageRecording recording(m_Warnings);
    QQmlComponent component(m_Engine, url, QQmlComponent::PreferSynchronous);
    QElapsedTimer clock;
    clock.start();
    while (component.isLoading() && clock.elapsed() < kFrameLimitMs) QCoreApplication::processEvents();
    if (component.isError()) {
      for (const QQmlError& error : component.errors()) m_Warnings.append(error.toString());
    } else {
      m_Root.reset(component.create(m_Context.get()));
      for (const QQmlError& error : component.errors()) m_Warnings.append(error.toString());
    }
    if (m_Root) {
      m_Window = qobject_cast<QQuickWindow*>(m_Root.get());
      if (m_Window == nullptr) {
        if (auto* item = qobject_cast<QQuickItem*>(m_Root.get())) {
          m_OwnWindow = std::make_unique<QQuickWindow>();
          m_OwnWindow->resize(qMax(1, int(item->width())), qMax(1, int(item->height())));
          item->setParentItem(m_OwnWindow->contentItem());
          m_Window = m_OwnWindow.get();
        }
      }
    }
    if (m_Window != nullptr) {
      bool rendered = false;
      const QMetaObject::Connection frames =
          QObject::connect(m_Window, &QQuickWindow::frameSwapped, m_Window, [&rendered] { rendered = true; });
      m_Window->show();
      while (!rendered && clock.elapsed() < kFrameLimitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QObject::disconnect(frames);
      QCoreApplication::processEvents();
      if (!rendered) m_Warnings.append(QStringLiteral("the window rendered no frame within 60 s"));
    } else if (m_Root) {
      m_Warnings.append(QStringLiteral("the root object is neither a window nor an item"));
    }
  }
  if (!m_Root && m_Warnings.isEmpty()) m_Warnings.append(QStringLiteral("no object was created"));
  if (m_Warnings.isEmpty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << url.toString().toStdString() << ":";
  for (const QString& warning : m_Warnings) failure << "\n  " << warning.toStdString();
  return failure;
}

namespace {

void CollectItems(QQuickItem* root, const QString& objectName, QList<QQuickItem*>& found) {
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == objectName) found << child;
    CollectItems(child, objectName, found);
  }
}

}  // namespace

QList<QQuickItem*> FindItems(QQuickItem* root, const QString& objectName) {
  QList<QQuickItem*> found;
  if (root != nullptr) CollectItems(root, objectName, found);
  return found;
}

QQuickItem* VisibleItem(QQuickItem* root, const QString& objectName) {
  for (QQuickItem* item : FindItems(root, objectName))
    if (item->isVisible()) return item;
  return nullptr;
}

namespace {

// Processes events until the window has drawn a frame: texts lay themselves
// out, and know whether they are elided, when they are drawn.
// The render thread of a real window system signals the frame through a
// queued call, which may still come after the wait: the flag is shared.
void WaitForFrame(QQuickWindow& window) {
  const auto rendered = std::make_shared<std::atomic<bool>>(false);
  const QMetaObject::Connection frames =
      QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [rendered] { *rendered = true; });
  window.update();
  QElapsedTimer clock;
  clock.start();
  while (!*rendered && window.isExposed() && clock.elapsed() < kFrameLimitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QObject::disconnect(frames);
}

}  // namespace

bool SelectTab(QQuickWindow& window, int index) {
  const QList<QQuickItem*> views = FindItems(window.contentItem(), QStringLiteral("tabbedView"));
  if (views.isEmpty()) return false;
  views.front()->setProperty("selectedTab", index);
  QCoreApplication::processEvents();
  WaitForFrame(window);
  return views.front()->property("selectedTab").toInt() == index;
}

void ExpectChoicesAfterTabSwitches(QQuickWindow& window, const std::vector<ShownChoice>& choices, int otherTab) {
  for (const bool viaOtherTab : {false, true}) {
    for (const ShownChoice& c : choices) {
      SCOPED_TRACE(std::string(c.label) + (viaOtherTab ? " after tab " + std::to_string(otherTab) : ""));
      if (viaOtherTab) {
        ASSERT_TRUE(SelectTab(window, otherTab));
      }
      ASSERT_TRUE(SelectTab(window, c.tab));
      QQuickItem* row = VisibleItem(window.contentItem(), QStringLiteral("row:") + QString::fromUtf8(c.label));
      ASSERT_NE(row, nullptr);
      QQuickItem* combo = VisibleItem(row, QStringLiteral("valueCombo"));
      ASSERT_NE(combo, nullptr);
      EXPECT_EQ(combo->property("currentText").toString().toStdString(), c.shown);
      EXPECT_EQ(combo->property("currentIndex").toInt(), c.index);
    }
  }
}

QString TooltipReading(QQuickItem& row) {
  QQuickItem* info = VisibleItem(&row, QStringLiteral("infoButton"));
  if (info == nullptr) return {};
  QTextDocument document;
  document.setHtml(info->property("tooltip").toString());
  QString text = document.toPlainText();
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return text;
}

namespace {

// The text a combo box draws is cut: the desktop style draws an elided copy
// of the current text; the base style's label elides itself.
bool ComboTextCut(QQuickItem& combo) {
  const QString current = combo.property("currentText").toString();
  QList<QQuickItem*> items = combo.childItems();
  while (!items.isEmpty()) {
    QQuickItem* item = items.takeFirst();
    if (item->property("elementType").toString() == QLatin1String("combobox"))
      return item->property("text").toString() != current;
    if (item->property("truncated").toBool() && item->property("text").toString() == current) return true;
    items << item->childItems();
  }
  return false;
}

}  // namespace

QStringList CutRowTexts(QQuickWindow& window) {
  QStringList cut;
  WaitForFrame(window);
  for (QQuickItem* label : FindItems(window.contentItem(), QStringLiteral("rowLabel"))) {
    if (label->isVisible() && (label->property("truncated").toBool() || label->implicitWidth() > label->width()))
      cut << QStringLiteral("label: ") + label->property("text").toString();
  }
  for (QQuickItem* combo : FindItems(window.contentItem(), QStringLiteral("valueCombo"))) {
    if (!combo->isVisible()) continue;
    const QVariant shown = combo->property("currentIndex");
    for (int i = 0; i < combo->property("count").toInt(); ++i) {
      combo->setProperty("currentIndex", i);
      QCoreApplication::processEvents();
      WaitForFrame(window);
      if (ComboTextCut(*combo)) cut << QStringLiteral("combo: ") + combo->property("currentText").toString();
    }
    combo->setProperty("currentIndex", shown);
  }
  return cut;
}

}  // namespace VorpexGUI::testing
