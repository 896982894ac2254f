/*
 * Publishes an editor window's view models and lists to QML by name. It sets the fixed names
 * first, then walks tabs and prefixes side by side, and last reads the combo lists out of the
 * tabs' rows, so the tabs need their rows before the call.
 */
#include "gui/editor/TabbedWindowContext.h"

#include <QQmlContext>
#include <QVariant>

#include "gui/editor/RowViewModels.h"
#include "gui/editor/SaveLoadModels.h"

namespace VorpexGUI {

namespace {

// Skips objects that are no ParamRowViewModel (qobject_cast gives null) and stops at the first
// combo-box row, even when that row's list is empty.
QStringList FirstComboItems(const CategoryViewModel& tab) {
  for (QObject* object : tab.GetRows()) {
    auto* row = qobject_cast<ParamRowViewModel*>(object);
    if (row != nullptr && row->IsComboBox()) return row->GetComboItems();
  }
  return {};
}

}  // namespace

void SetTabbedWindowContextProperties(QQmlContext& context, QObject& rootModel, SaveLoadViewModel* saveLoad,
                                      const QStringList& tabNames,
                                      const std::vector<std::unique_ptr<CategoryViewModel>>& tabs,
                                      std::span<const char* const> prefixes,
                                      std::span<const TabComboList> comboLists) {
  context.setContextProperty(QStringLiteral("rootModel"), &rootModel);
  context.setContextProperty(QStringLiteral("saveLoadVM"), saveLoad);
  context.setContextProperty(QStringLiteral("tabModel"), tabNames);
  context.setContextProperty(QStringLiteral("defaultComboList"), QStringList());
  for (size_t i = 0; i < tabs.size() && i < prefixes.size(); ++i) {
    const QString prefix = QString::fromLatin1(prefixes[i]);
    context.setContextProperty(prefix + QStringLiteral("ParamsVM"), tabs[i].get());
    // Stores a copy of the row list as it is now; rows added later appear under this name only
    // after another call.
    context.setContextProperty(prefix + QStringLiteral("ParamsRowsVM"), QVariant::fromValue(tabs[i]->GetRows()));
  }
  for (const TabComboList& list : comboLists) {
    const QStringList items = list.Tab < tabs.size() ? FirstComboItems(*tabs[list.Tab]) : QStringList();
    context.setContextProperty(QString::fromLatin1(list.Name), items);
  }
}

}  // namespace VorpexGUI
