#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "gui/editor/EditorParamsCreators.h"
#include "gui/editor/RowViewModels.h"
#include "parameters/ParameterTable.h"
#include "parameters/Parameters.h"

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace VorpexGUI::testing {

// The decimal point the texts of the tables must carry: the one named by
// VORPEX_TEST_DECIMAL_POINT (set by the CTest entries that run under other
// locales), else '.'.
QChar ExpectedDecimalPoint();
// A table's text with that decimal point in place of '.'.
QString Localised(const char* text);
// True when the system locale's decimal point is not the expected one (the
// test should skip: run it under LC_ALL=C).
bool LocaleMismatch();

// A descriptor of one record that is its own group object: VisitRecordIn
// with the record's address as the group reaches the record itself.
template <class T>
Vorpex::ParameterDescriptor LoneDescriptor();

// The parameter editor's live set (defaults under the system's mask), its
// creators and its eight tabs, built like the editor window builds them.
class EditorTabsFixture {
 public:
  // `prepare`, when given, changes the fresh set before the tabs are built.
  explicit EditorTabsFixture(bool metric = true, bool editingDefaults = false,
                             const std::function<void(Vorpex::VyrVorpexParameters&)>& prepare = {});

  Vorpex::VyrVorpexParameters& Set() { return m_Set; }
  // The tab with this label ("Machine" ... "Slicing").
  CategoryViewModel& Tab(const QString& label) const;
  const std::vector<std::unique_ptr<CategoryViewModel>>& Tabs() const { return m_Tabs; }
  // The row of the tab with this label (indent blanks ignored), the
  // `occurrence`-th of those that share it; fails the test and gives null
  // when there is none.
  ParamRowViewModel* Row(const QString& tab, const QString& label, int occurrence = 0) const;

 private:
  Vorpex::VyrVorpexParameters m_Set;
  std::unique_ptr<EditorParamsCreators> m_Creators;
  std::vector<std::unique_ptr<CategoryViewModel>> m_Tabs;
};

// The rows of a GetRows list as row view models.
std::vector<ParamRowViewModel*> RowsOf(const QList<QObject*>& rows);

// What an editor log file holds, read with an XML reader of its own.
struct EditorLogContent {
  bool read = false;  // the file exists and is well-formed XML
  QString applicationVersion, parameterFilePath, validationInfo;
  QStringList warnings, errors;
};
EditorLogContent ReadEditorLog(const std::filesystem::path& path);

}  // namespace VorpexGUI::testing

namespace VorpexGUI::testing {

template <class T>
Vorpex::ParameterDescriptor LoneDescriptor() {
  Vorpex::ParameterType type = Vorpex::ParameterType::Double;
  if constexpr (std::is_same_v<T, float>) type = Vorpex::ParameterType::Float;
  if constexpr (std::is_same_v<T, int32_t>) type = Vorpex::ParameterType::Int32;
  if constexpr (std::is_same_v<T, uint16_t>) type = Vorpex::ParameterType::UInt16;
  if constexpr (std::is_same_v<T, bool>) type = Vorpex::ParameterType::Bool;
  Vorpex::ParameterDescriptor d{};
  d.Name = L"Lone";
  d.Type = type;
  d.Compared = true;
  d.Locate = [](void* group) { return group; };
  return d;
}

}  // namespace VorpexGUI::testing
