#pragma once

#include <span>

#include "gui/common/GuiSettingsProfile.h"
#include "gui/editor/RowViewModels.h"

namespace VorpexGUI {

// Fills the settings editor's tabs with the rows of the live GUI settings
// profile: Input (4 rows), Output (8), Processing (1) and Debug (none).
// The rows have no limits: text rows store the entered text, check boxes
// store true exactly for "true", and number and choice rows store the
// parsed integer ("Units" and "Maximum Number Of Cores Used" through the
// system locale, "Output Format" as a plain decimal; a text that is no
// number gives 0). A choice row's index is the stored value. Labels, tips
// and items pass through the translation function. The object must outlive
// every tab it filled.
class SettingsParamsCreators {
 public:
  // `profile` (not owned) is the record the rows edit.
  explicit SettingsParamsCreators(GuiSettingsRecord* profile);

  // Each appends the rows of one tab to `owner` (the tab) in display order.
  void CreateInputParams(ResetNotifyBase* owner);
  void CreateOutputParams(ResetNotifyBase* owner);
  void CreateProcessingParams(ResetNotifyBase* owner);
  // The Debug tab has no rows.
  void CreateDebugParams(ResetNotifyBase* owner);

  using Create = void (SettingsParamsCreators::*)(ResetNotifyBase* owner);
  // The creator of one tab, bound to this object.
  CategoryCreator Creator(Create create);

 private:
  void Build(ResetNotifyBase* owner, const char* tab);

  GuiSettingsRecord* m_Profile;
};

// The tabs of the settings editor in order; the last ("Debug") is shown by
// no view.
struct SettingsTab {
  const char* Label;  // untranslated: "Input", "Output", "Processing", "Debug"
  SettingsParamsCreators::Create Create;
};
std::span<const SettingsTab> SettingsTabs();

}  // namespace VorpexGUI
