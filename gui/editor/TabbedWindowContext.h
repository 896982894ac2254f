#pragma once

#include <QStringList>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

class QObject;
class QQmlContext;

namespace VorpexGUI {

class CategoryViewModel;
class SaveLoadViewModel;

// A combo list of an editor window: its context property name and the index
// of the tab whose first combo-box row (in GetRows order) gives its items.
struct TabComboList {
  const char* Name;
  size_t Tab;
};

// Sets the context properties that an editor window of tabs of rows reads
// on `context` (all arguments not owned; they must outlive the context's
// use): "rootModel", "saveLoadVM", "tabModel" (`tabNames`),
// "defaultComboList" (an empty list), for each tab that has a prefix
// "<prefix>ParamsVM" (the tab) and "<prefix>ParamsRowsVM" (its rows), and
// each combo list (empty when its tab does not exist).
void SetTabbedWindowContextProperties(QQmlContext& context, QObject& rootModel, SaveLoadViewModel* saveLoad,
                                      const QStringList& tabNames,
                                      const std::vector<std::unique_ptr<CategoryViewModel>>& tabs,
                                      std::span<const char* const> prefixes,
                                      std::span<const TabComboList> comboLists);

}  // namespace VorpexGUI
