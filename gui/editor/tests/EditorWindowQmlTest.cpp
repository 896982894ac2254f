// The editor window's QML with the real view model, under the offscreen
// platform: it loads without a QML warning in both layouts, its combo boxes
// show the stored choices whichever tab was shown before, and its tooltips
// show the help texts as the rich text they are.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QValidator>
#include <filesystem>
#include <memory>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "gui/editor/tests/support/EditorTestSupport.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterTable.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

struct LayoutCase {
  const char* name;
  const char* remembered;  // "EditorIsFullScreen"; null: not set
  bool editingDefaults;
  bool fullScreen;
};

class EditorWindowQml : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EditorWindowQml, LoadsWithoutWarnings) {
  const LayoutCase& c = GetParam();
  testing::ScopedSettingsFolder folder;
  QSettingsEx settings(GuiSettingsPrefix());
  if (c.remembered != nullptr) settings.SetValue("EditorIsFullScreen", c.remembered);
  EditorLaunchOptions options;
  options.Settings = &settings;
  options.StartedByAction = 1;
  options.EditingDefaults = c.editingDefaults ? 1 : 0;
  EditorWindowViewModel model(options);
  ASSERT_TRUE(model.OpenFile(""));

  testing::QmlWindowTest qml;
  SetEditorContextProperties(qml.Context(), model);
  ASSERT_TRUE(qml.Load(QUrl("qrc:/QML/ParameterEditorWindow.qml")));
  QQuickWindow* window = qml.Window();
  EXPECT_EQ(window->title(), "Edit Parameter File");
  EXPECT_EQ(window->modality(), Qt::ApplicationModal);
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_EQ(window->size(), window->minimumSize());
  if (!c.fullScreen) {
    EXPECT_EQ(window->size(), QSize(784, 696));
  } else {
    // The full-screen layout fits the screen (800 x 600 offscreen) where
    // the window stands.
    const QRect area = window->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->geometry()))
        << window->x() << "," << window->y() << " " << window->width() << "x" << window->height();
  }
  auto* tabbed = window->findChild<QQuickItem*>("tabbedView");
  auto* full = window->findChild<QQuickItem*>("fullScreenView");
  ASSERT_NE(tabbed, nullptr);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(tabbed->isVisible(), !c.fullScreen);
  EXPECT_EQ(full->isVisible(), c.fullScreen);
}

const LayoutCase kLayouts[] = {
    {"FirstStart", nullptr, false, false},
    {"FullScreen", "1", false, true},
    {"EditingDefaultsFullScreen", "1", true, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, EditorWindowQml, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// The editor window on a set of defaults, as an edit mode opens it.
class EditorWindowShown : public ::testing::Test {
 protected:
  EditorWindowShown() {
    options.Settings = &settings;
    options.StartedByAction = 1;
  }

  // Opens the set; with `choices`, every choice row of kChoices is set
  // first.
  ::testing::AssertionResult Open(bool choices, bool editingDefaults = false) {
    options.EditingDefaults = editingDefaults ? 1 : 0;
    qml.reset();
    model = std::make_unique<EditorWindowViewModel>(options);
    if (!model->OpenFile("")) return ::testing::AssertionFailure() << "not opened";
    for (const Choice& c : kChoices) {
      if (!choices) break;
      ParamRowViewModel* row = nullptr;
      for (ParamRowViewModel* candidate : testing::RowsOf(model->Tabs()[c.tab]->GetRows()))
        if (candidate->ParamLabel().trimmed() == c.label) row = candidate;
      if (row == nullptr) return ::testing::AssertionFailure() << "no row " << c.label;
      row->SetValue(QString::number(c.index));
      if (row->ParamValue() != QString::number(c.index)) return ::testing::AssertionFailure() << c.label;
    }
    qml = std::make_unique<testing::QmlWindowTest>();
    SetEditorContextProperties(qml->Context(), *model);
    return qml->Load(QUrl("qrc:/QML/ParameterEditorWindow.qml"));
  }

  struct Choice {
    int tab;
    const char* label;
    int index;
    const char* shown;
  };
  static constexpr Choice kChoices[] = {
      {0, "Platform Shape", 1, "Circular"},
      {1, "Material Type", 1, "Powder"},
      {6, "Platform Connection", 2, "Foundation"},
      {7, "Slice Position", 2, "Bottom"},
  };

  testing::ScopedSettingsFolder folder;
  QSettingsEx settings{GuiSettingsPrefix()};
  EditorLaunchOptions options;
  std::unique_ptr<EditorWindowViewModel> model;
  std::unique_ptr<testing::QmlWindowTest> qml;  // goes before the model it shows
};

// A choice away from 0 in every tab that has one. The tab view hands a
// shown tab its rows and its combo list one after the other; each combo box
// must still show the stored choice, coming from a tab with another combo
// list or from one without any.
TEST_F(EditorWindowShown, ChoicesShowTheStoredValueAfterATabSwitch) {
  ASSERT_TRUE(Open(true));
  std::vector<testing::ShownChoice> choices;
  for (const Choice& c : kChoices) choices.push_back({c.tab, c.label, c.index, c.shown});
  testing::ExpectChoicesAfterTabSwitches(*qml->Window(), choices, 3);  // Top Connection: no choice
  EXPECT_TRUE(qml->Warnings().isEmpty()) << qml->Warnings().join("\n").toStdString();
}

// Every label and every combo box item of every tab shows whole at the
// default font, with the choices that show the most rows (the foundation's
// among them) and while editing defaults (the force-conversion boxes).
TEST_F(EditorWindowShown, TextsShowWholeInEveryTab) {
  for (const bool editingDefaults : {false, true}) {
    SCOPED_TRACE(editingDefaults ? "editing defaults" : "editing");
    ASSERT_TRUE(Open(true, editingDefaults));
    for (int tab = 0; tab < 8; ++tab) {
      ASSERT_TRUE(testing::SelectTab(*qml->Window(), tab));
      const QStringList cut = testing::CutRowTexts(*qml->Window());
      EXPECT_TRUE(cut.isEmpty()) << "tab " << tab << ": " << cut.join(", ").toStdString();
    }
  }
}

// The help texts are rich text ("<br />" breaks a line, "&rsquo;" is an
// apostrophe); the tooltip shows them so, and keeps the line breaks of the
// plain tips. What the user reads is the tooltip laid out as rich text.
TEST_F(EditorWindowShown, TooltipsShowTheHelpTextsAsRichText) {
  ASSERT_TRUE(Open(false));
  struct Tooltip {
    int tab;
    const char* label;
    const char* shown;  // a piece of the laid-out text, "\n" for a line break
  };
  const Tooltip tooltips[] = {
      {5, "Gusset Preference Factor", "Gusset Preference Factor\n"},
      {5, "Gusset Preference Factor", "to the platform.\nSome value examples:\n0 : gussets are not preferred."},
      {5, "Gusset Preference Factor", "only when it\u2019s not possible"},
      {6, "Diamond Width", "is also increased.\nIf numerous connections"},
  };
  for (const Tooltip& t : tooltips) {
    SCOPED_TRACE(t.label);
    ASSERT_TRUE(testing::SelectTab(*qml->Window(), t.tab));
    QQuickItem* row = testing::VisibleItem(qml->Window()->contentItem(), QStringLiteral("row:") + t.label);
    ASSERT_NE(row, nullptr);
    const QString text = testing::TooltipReading(*row);
    EXPECT_TRUE(text.contains(QString::fromUtf8(t.shown))) << text.toStdString();
    for (const char* markup : {"<br", "&rsquo;", "&lt;", "&amp;"})
      EXPECT_FALSE(text.contains(QLatin1String(markup))) << markup << " in " << text.toStdString();
  }
}

// Every number a field shows can be typed back as it stands: its validator
// takes the text, and storing it shows the same text again. Young's Modulus
// in psi shows "1.74e+05"; limits give the widest and the smallest texts,
// integers among them ("1e+06").
TEST_F(EditorWindowShown, EveryShownNumberCanBeTypedBack) {
  Vorpex::Platform::testing::TempFolder files;
  auto fileAt = [&](const char* name, double Vorpex::ParameterDescriptor::*limit) {
    Vorpex::VyrVorpexParameters set;
    set.SetDefaults(Vorpex::kSystemTechnologyMask);
    set.Version = Vorpex::CurrentParameterFileVersion;
    for (const Vorpex::ParameterDescriptor& d : Vorpex::ParameterTable()) {
      void* group = Vorpex::GroupAddress(set, d.Group);
      const double value = d.*limit;
      switch (d.Type) {
        case Vorpex::ParameterType::Double: Vorpex::detail::RecordIn<double>(d, group).Value = value; break;
        case Vorpex::ParameterType::Float: Vorpex::detail::RecordIn<float>(d, group).Value = float(value); break;
        case Vorpex::ParameterType::Int32: Vorpex::detail::RecordIn<int32_t>(d, group).Value = int32_t(value); break;
        case Vorpex::ParameterType::UInt16: Vorpex::detail::RecordIn<uint16_t>(d, group).Value = uint16_t(value); break;
        default: break;
      }
    }
    const std::filesystem::path path = files.Path() / name;
    EXPECT_TRUE(Vorpex::SaveParameterFile(path.wstring(), set, false)) << name;
    return QString::fromStdString(path.string());
  };
  const QString limits[] = {fileAt("max.vorpex_par", &Vorpex::ParameterDescriptor::Max),
                            fileAt("min.vorpex_par", &Vorpex::ParameterDescriptor::Min)};

  for (const bool metric : {false, true}) {
    options.Metric = metric ? 1 : 0;
    ASSERT_TRUE(Open(false));
    // The defaults in imperial units, then the limits in both.
    for (const QString& file : {QString(), limits[0], limits[1]}) {
      if (file.isEmpty() && metric) continue;
      SCOPED_TRACE((metric ? "metric " : "imperial ") + (file.isEmpty() ? std::string("defaults") : file.toStdString()));
      if (!file.isEmpty()) {
        ASSERT_TRUE(model->OpenFile(file));
      }
      for (int tab = 0; tab < 8; ++tab) {
        ASSERT_TRUE(testing::SelectTab(*qml->Window(), tab));
        for (QQuickItem* field : testing::FindItems(qml->Window()->contentItem(), QStringLiteral("valueField"))) {
          auto* validator = qobject_cast<QValidator*>(field->property("validator").value<QObject*>());
          if (!field->isVisible() || validator == nullptr) continue;
          QString text = field->property("text").toString();
          int position = text.size();
          EXPECT_EQ(validator->validate(text, position), QValidator::Acceptable) << text.toStdString();
          QQuickItem* row = field;
          while (row != nullptr && !row->objectName().startsWith(QLatin1String("row:"))) row = row->parentItem();
          ASSERT_NE(row, nullptr);
          auto* rowModel = qobject_cast<ParamRowViewModel*>(row->property("rowModel").value<QObject*>());
          ASSERT_NE(rowModel, nullptr);
          rowModel->SetValue(text);
          EXPECT_EQ(rowModel->ParamValue(), text) << row->objectName().toStdString();
        }
      }
    }
  }
}

}  // namespace
}  // namespace VorpexGUI
