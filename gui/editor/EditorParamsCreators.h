#pragma once

#include <span>

#include "gui/editor/ParameterRowRules.h"
#include "gui/editor/RowViewModels.h"
#include "parameters/Parameters.h"

namespace Vorpex {
struct ParameterDescriptor;
}

namespace VorpexGUI {

namespace detail {
struct RowSpec;
}

// Fills the parameter editor's eight tabs with the rows of the live
// parameter set. Each row edits one record, named by its place in the
// parameter file; its limits, default and lock come from the record. A row
// is made only for a record that is not Locked when its tab is built (the
// platform connection and the material type, with their rows, follow the
// range of their record instead). The getters and setters read the set and
// the units flag when they run; the unit labels are fixed when a row is built.
// The object must outlive every tab it filled.
class EditorParamsCreators {
 public:
  // `parameters` (not owned) is the set the rows edit. `metric`: millimetres,
  // else inches. `editingDefaults`: the rows show the force-conversion marks.
  EditorParamsCreators(Vorpex::VyrVorpexParameters* parameters, Vorpex::TechnologyMask mask, bool metric,
                       bool editingDefaults);

  // Each appends the rows of one tab to `owner` (the tab) in display order.
  void CreateMachineParams(ResetNotifyBase* owner);
  void CreateMaterialParams(ResetNotifyBase* owner);
  void CreatePointDistributionParams(ResetNotifyBase* owner);
  void CreateTopConnectionParams(ResetNotifyBase* owner);
  void CreateBottomConnectionParams(ResetNotifyBase* owner);
  void CreateGussetPreferencesParams(ResetNotifyBase* owner);
  void CreateGridParams(ResetNotifyBase* owner);
  void CreateSlicingParams(ResetNotifyBase* owner);

  using Create = void (EditorParamsCreators::*)(ResetNotifyBase* owner);
  // The creator of one tab, bound to this object.
  CategoryCreator Creator(Create create);

  bool Metric() const { return m_Metric; }
  bool EditingDefaults() const { return m_EditingDefaults; }

 private:
  struct Chooser;

  void Build(ResetNotifyBase* owner, std::span<const detail::RowSpec> rows);
  void AddChooser(ResetNotifyBase* owner, const detail::RowSpec& rowSpec, Chooser& chooser);
  void AddChosen(ResetNotifyBase* owner, const detail::RowSpec& rowSpec, const Chooser& chooser);
  std::shared_ptr<ParamRowViewModel> MakeGrouping(ResetNotifyBase* owner, const detail::RowSpec& rowSpec);
  ParamRowDescriptor Describe(const detail::RowSpec& rowSpec, int indent, bool underline);
  RecordRef Ref(const detail::RowSpec& rowSpec) const;
  bool IsLocked(const detail::RowSpec& rowSpec) const;

  Vorpex::VyrVorpexParameters* m_Parameters;
  [[maybe_unused]] Vorpex::TechnologyMask m_Mask;  // no row depends on the technology yet
  bool m_Metric;
  bool m_EditingDefaults;
};

// The tabs of the parameter editor in display order.
struct EditorTab {
  const char* Label;  // untranslated: "Machine", "Material", ...
  EditorParamsCreators::Create Create;
};
std::span<const EditorTab> EditorTabs();

// True when one of the editor's tabs has a row for the record (made while the
// record is not Locked).
bool HasEditorRow(const Vorpex::ParameterDescriptor& record);

}  // namespace VorpexGUI
