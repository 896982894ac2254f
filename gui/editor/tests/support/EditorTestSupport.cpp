/*
 * Gives editor tests a parameter set with its tabs, and reads back editor logs. The fixture
 * prepares the set first, then builds the creators on it and one view model per tab. Row lookups
 * go through the tab lookup, and a failed lookup is recorded as a test failure without ending the
 * test.
 */
#include "gui/editor/tests/support/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>
#include <cstdlib>

namespace VorpexGUI::testing {

QChar ExpectedDecimalPoint() {
  const char* point = std::getenv("VORPEX_TEST_DECIMAL_POINT");
  // Takes just the first byte, as Latin-1: "," gives ',', while an unset or empty variable gives
  // '.'.
  return point != nullptr && point[0] != '\0' ? QChar::fromLatin1(point[0]) : QChar('.');
}

QString Localised(const char* text) {
  QString localised = QString::fromUtf8(text);
  // Replaces every period, so "0.3" becomes "0,3" under a comma locale.
  localised.replace(QLatin1Char('.'), ExpectedDecimalPoint());
  return localised;
}

bool LocaleMismatch() { return QLocale::system().decimalPoint() != ExpectedDecimalPoint(); }

EditorTabsFixture::EditorTabsFixture(bool metric, bool editingDefaults,
                                     const std::function<void(Vorpex::VyrVorpexParameters&)>& prepare) {
  m_Set.SetDefaults(Vorpex::kSystemTechnologyMask);
  m_Set.Version = Vorpex::CurrentParameterFileVersion;
  if (prepare) prepare(m_Set);
  m_Creators = std::make_unique<EditorParamsCreators>(&m_Set, Vorpex::kSystemTechnologyMask, metric, editingDefaults);
  for (const EditorTab& tab : EditorTabs()) {
    m_Tabs.push_back(
        std::make_unique<CategoryViewModel>(QString::fromUtf8(tab.Label), m_Creators->Creator(tab.Create)));
  }
}

CategoryViewModel& EditorTabsFixture::Tab(const QString& label) const {
  for (const auto& tab : m_Tabs)
    if (tab->Label() == label) return *tab;
  ADD_FAILURE() << "no tab " << label.toStdString();
  return *m_Tabs.front();
}

ParamRowViewModel* EditorTabsFixture::Row(const QString& tab, const QString& label, int occurrence) const {
  for (ParamRowViewModel* row : RowsOf(Tab(tab).GetRows())) {
    // The count drops on matching labels only, since && skips the decrement otherwise: with
    // occurrence 1 the first match fails 1 == 0, the second passes 0 == 0.
    if (row->ParamLabel().trimmed() == label && occurrence-- == 0) return row;
  }
  ADD_FAILURE() << "no row \"" << label.toStdString() << "\" in tab " << tab.toStdString();
  return nullptr;
}

std::vector<ParamRowViewModel*> RowsOf(const QList<QObject*>& rows) {
  std::vector<ParamRowViewModel*> result;
  for (QObject* row : rows) result.push_back(qobject_cast<ParamRowViewModel*>(row));
  return result;
}

EditorLogContent ReadEditorLog(const std::filesystem::path& path) {
  EditorLogContent log;
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return log;
  QXmlStreamReader xml(file.readAll());
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const QString name = xml.name().toString();
    // readElementText consumes the element through its end tag. A repeated single-value element
    // keeps its last text, whereas warnings and errors accumulate.
    if (name == QLatin1String("ApplicationVersion")) log.applicationVersion = xml.readElementText();
    else if (name == QLatin1String("ParameterFilePath")) log.parameterFilePath = xml.readElementText();
    else if (name == QLatin1String("ValidationInfo")) log.validationInfo = xml.readElementText();
    else if (name == QLatin1String("Warning")) log.warnings << xml.readElementText();
    else if (name == QLatin1String("Error")) log.errors << xml.readElementText();
  }
  // The loop also ends on malformed XML, so the error state decides; texts read before the error
  // stay in the result.
  log.read = !xml.hasError();
  return log;
}

}  // namespace VorpexGUI::testing
