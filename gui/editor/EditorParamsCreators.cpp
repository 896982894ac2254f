/*
 * Turns static row tables into the rows of the editor's tabs. Each tab's create method passes its
 * table to Build, which walks it once in order and acts on each entry's role. Describe makes the
 * text and layout of a row and binds it to a record of the live set, so the row's getter and
 * setter work on that set directly. Order in a table matters: sub-rows attach to the grouping open
 * before them, and chosen rows rely on the state that the last chooser left in Chooser.
 */
#include "gui/editor/EditorParamsCreators.h"

#include <QCoreApplication>
#include <cassert>

#include "gui/editor/ParameterRowRules.h"
#include "gui/editor/detail/EditorRowTables.h"
#include "parameters/ParameterTable.h"

namespace VorpexGUI {

using detail::RowRole;
using detail::RowSpec;

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("EditorParamsCreators", text); }

// A table entry must name an existing record, because IsLocked dereferences the result without a
// test. Renaming a record in the parameter table therefore means renaming it in the row tables
// too.
const Vorpex::ParameterDescriptor* RecordOf(const RowSpec& rowSpec) {
  const Vorpex::ParameterDescriptor* d = Vorpex::FindParameter(rowSpec.Parent, rowSpec.Name);
  assert(d != nullptr && "a row names a record that the parameter table does not hold");
  return d;
}

// Only choices and booleans get a control of their own; every other value kind is edited as text
// in a number field.
ParamRowKind KindOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::Choice:
      return ParamRowKind::ComboBox;
    case ValueKind::Boolean:
      return ParamRowKind::CheckBox;
    default:
      break;
  }
  return ParamRowKind::DoubleField;
}

}  // namespace

// The combo row that shows the rows of its value, while its rows are built.
struct EditorParamsCreators::Chooser {
  RowVisibilityGroup* Group = nullptr;  // owned by the combo row; null while there is none
  int32_t Min = 0;
  // Max below Min makes the range empty until AddChooser reads the record. AddChosen looks at the
  // range only when Group is set.
  int32_t Max = -1;
  // Counts the labelled items, not the keys; at 0 or 1 the chosen rows stand at top level.
  int ItemCount = 0;
};

EditorParamsCreators::EditorParamsCreators(Vorpex::VyrVorpexParameters* parameters, Vorpex::TechnologyMask mask,
                                           bool metric, bool editingDefaults)
    : m_Parameters(parameters), m_Mask(mask), m_Metric(metric), m_EditingDefaults(editingDefaults) {}

void EditorParamsCreators::CreateMachineParams(ResetNotifyBase* owner) { Build(owner, detail::MachineRows()); }
void EditorParamsCreators::CreateMaterialParams(ResetNotifyBase* owner) { Build(owner, detail::MaterialRows()); }
void EditorParamsCreators::CreatePointDistributionParams(ResetNotifyBase* owner) {
  Build(owner, detail::PointDistributionRows());
}
void EditorParamsCreators::CreateTopConnectionParams(ResetNotifyBase* owner) {
  Build(owner, detail::TopConnectionRows());
}
void EditorParamsCreators::CreateBottomConnectionParams(ResetNotifyBase* owner) {
  Build(owner, detail::BottomConnectionRows());
}
void EditorParamsCreators::CreateGussetPreferencesParams(ResetNotifyBase* owner) {
  Build(owner, detail::GussetPreferencesRows());
}
void EditorParamsCreators::CreateGridParams(ResetNotifyBase* owner) { Build(owner, detail::GridRows()); }
void EditorParamsCreators::CreateSlicingParams(ResetNotifyBase* owner) { Build(owner, detail::SlicingRows()); }

// The row group argument is ignored, since the create methods append straight to the owner. The
// returned function holds a plain pointer to this object.
CategoryCreator EditorParamsCreators::Creator(Create create) {
  return [this, create](ResetNotifyBase* owner, RowGroupVector&) { (this->*create)(owner); };
}

// The group's address is worked out again on each call instead of being stored. The function
// captures the set's pointer and the descriptor, not this object, so it stays usable as long as
// the set lives.
RecordRef EditorParamsCreators::Ref(const RowSpec& rowSpec) const {
  const Vorpex::ParameterDescriptor* d = RecordOf(rowSpec);
  Vorpex::VyrVorpexParameters* parameters = m_Parameters;
  return RecordRef{d, [parameters, d] { return Vorpex::GroupAddress(*parameters, d->Group); }};
}

// Reads the lock as it stands at the moment of the call. Build asks while it makes the rows, so a
// lock that changes later does not add or remove a row by itself.
bool EditorParamsCreators::IsLocked(const RowSpec& rowSpec) const {
  const RecordRef record = Ref(rowSpec);
  return Vorpex::VisitRecordIn(
      *record.Descriptor, [](const auto& r) { return r.Locked != 0; }, record.Group());
}

ParamRowDescriptor EditorParamsCreators::Describe(const RowSpec& rowSpec, int indent, bool underline) {
  const QString title = Tr(rowSpec.Title != nullptr ? rowSpec.Title : rowSpec.Label);
  // The setter starts as one that does nothing, which is what a grouping row keeps.
  ParamRowDescriptor row(
      Tr(rowSpec.Label), QString(), {}, [](const QString&) {}, title, Tr(rowSpec.Help), indent);
  // Image, Tip and Units must point to text, with "" for none, because their first character is
  // read without a null test. Only Title may be null, and the label then serves as the title.
  if (*rowSpec.Image != '\0')
    row.TooltipImage = QStringLiteral("://Images//ToolTipImages//") + QString::fromUtf8(rowSpec.Image);
  if (*rowSpec.Tip != '\0') row.TooltipTip = Tr(rowSpec.Tip);
  row.HasUnderline = underline;
  // A grouping is finished before any record is looked up, so its table entry needs no valid
  // record name.
  if (rowSpec.Role == RowRole::Grouping) {
    row.Kind = ParamRowKind::Grouping;
    row.ValueGetter = [] { return QString(); };
    return row;
  }
  row.Units = UnitLabel(rowSpec.Kind, m_Metric);
  // The unit that follows from the value kind wins; the table's own text is used only where the
  // kind has none.
  if (row.Units.isEmpty() && *rowSpec.Units != '\0') row.Units = Tr(rowSpec.Units);
  row.Kind = KindOf(rowSpec.Kind);
  row.IsEditingDefault = m_EditingDefaults;
  BindRecord(row, Ref(rowSpec), rowSpec.Kind, [this] { return m_Metric; });
  for (const char* item : rowSpec.Items) row.ComboItems << Tr(item);
  return row;
}

std::shared_ptr<ParamRowViewModel> EditorParamsCreators::MakeGrouping(ResetNotifyBase* owner, const RowSpec& rowSpec) {
  return std::make_shared<ParamRowViewModel>(Describe(rowSpec, 0, rowSpec.Underline), owner);
}

void EditorParamsCreators::Build(ResetNotifyBase* owner, std::span<const RowSpec> rows) {
  std::shared_ptr<ParamRowViewModel> grouping;  // joins the tab after its sub-rows
  Chooser chooser;
  for (const RowSpec& rowSpec : rows) {
    // Any role but Child closes the open grouping. A grouping G with children a and b, followed by
    // a parameter p, gives the tab G and then p, with a and b inside G. G joins the tab even if
    // all its children were locked and left out.
    if (rowSpec.Role != RowRole::Child && grouping) owner->AddChild(std::move(grouping));
    switch (rowSpec.Role) {
      case RowRole::Grouping:
        grouping = MakeGrouping(owner, rowSpec);
        break;
      case RowRole::Child:
        if (grouping && !IsLocked(rowSpec)) {
          grouping->AddChild(std::make_shared<ParamRowViewModel>(Describe(rowSpec, 1, rowSpec.Underline), grouping.get()));
        }
        break;
      case RowRole::Parameter:
        if (!IsLocked(rowSpec))
          owner->AddChild(std::make_shared<ParamRowViewModel>(Describe(rowSpec, 0, rowSpec.Underline), owner));
        break;
      case RowRole::Chooser:
        AddChooser(owner, rowSpec, chooser);
        break;
      case RowRole::Chosen:
        AddChosen(owner, rowSpec, chooser);
        break;
    }
  }
  // A table that ends inside a grouping has no later entry to close it.
  if (grouping) owner->AddChild(std::move(grouping));
}

// The combo row's keys and items run over its record's range as the tab is
// built; a range of one value hides it. Its getter and setter keep the
// group's current value equal to the value text.
void EditorParamsCreators::AddChooser(ResetNotifyBase* owner, const RowSpec& rowSpec, Chooser& chooser) {
  // Starting afresh keeps a second chooser in the same table from inheriting the first one's
  // range. If the lock then ends the method, Group stays null, and AddChosen adds the following
  // rows without a range test or an indent.
  chooser = Chooser{};
  if (rowSpec.LockGated && IsLocked(rowSpec)) return;
  const RecordRef record = Ref(rowSpec);
  Vorpex::VisitRecordIn(
      *record.Descriptor,
      [&chooser](const auto& r) {
        chooser.Min = static_cast<int32_t>(r.Min);
        chooser.Max = static_cast<int32_t>(r.Max);
      },
      record.Group());
  QStringList keys;
  QStringList items;
  // Both ends of the range are included, and values index the labels directly: Min 1 and Max 3
  // with four labels give the keys 1, 2, 3 and the labels at 1, 2 and 3, leaving out the one at 0.
  for (int32_t value = chooser.Min; value <= chooser.Max; ++value) {
    keys << QString::number(value);
    if (value >= 0 && static_cast<size_t>(value) < rowSpec.Items.size()) items << Tr(rowSpec.Items[value]);
  }
  chooser.ItemCount = items.size();

  auto group = std::make_unique<RowVisibilityGroup>(keys);
  // The plain pointer is taken before ownership moves to the combo row below. The getter and
  // setter that use it are stored in that same row.
  RowVisibilityGroup* shown = group.get();
  chooser.Group = shown;
  ParamRowDescriptor row = Describe(rowSpec, 0, rowSpec.Underline);
  row.ComboItems = items;
  // Reading the value has a side effect: it also shows or hides the chosen rows, so they follow
  // when the row is read again after the record changed elsewhere.
  row.ValueGetter = [this, record, shown] {
    const QString text = RecordText(record, ValueKind::Choice, m_Metric);
    shown->SetCurrentValue(text);
    shown->Update();
    return text;
  };
  row.ValueSetter = [this, record, shown](const QString& entered) {
    QString text = entered;
    Vorpex::VisitRecordIn(
        *record.Descriptor,
        [&text](const auto& r) {
          // On a locked record the entered text gives way to the default, so the visible rows
          // match the default and not the entry.
          if (r.Locked) text = QString::number(static_cast<int64_t>(r.Default));
        },
        record.Group());
    shown->SetCurrentValue(text);
    shown->Update();
    StoreRecordText(record, ValueKind::Choice, m_Metric, text);
  };
  auto view = std::make_shared<ParamRowViewModel>(std::move(row), owner, std::move(group));
  view->SetVisible(chooser.ItemCount > 1);
  owner->AddChild(std::move(view));
}

// A row of one chooser value: made only when the value lies in the chooser's
// range; indented under a visible combo box, underlined (where its table
// says) only while the combo box is hidden.
void EditorParamsCreators::AddChosen(ResetNotifyBase* owner, const RowSpec& rowSpec, const Chooser& chooser) {
  // With a range of 1 to 2, an entry shown for 3 gets no row at all, instead of a row that stays
  // hidden.
  if (chooser.Group != nullptr && (rowSpec.ShownFor < chooser.Min || rowSpec.ShownFor > chooser.Max)) return;
  if (rowSpec.LockGated && IsLocked(rowSpec)) return;
  const bool single = chooser.ItemCount <= 1;
  auto view = std::make_shared<ParamRowViewModel>(Describe(rowSpec, single ? 0 : 1, single && rowSpec.Underline), owner);
  // The key must be formatted as in AddChooser, or the group would not match it. The plain pointer
  // has to be taken here, before the row is moved to the owner.
  if (chooser.Group != nullptr) chooser.Group->AddRow(QString::number(rowSpec.ShownFor), view.get());
  owner->AddChild(std::move(view));
}

// Positions count: the window controller's context prefixes and combo lists refer to tabs by index
// (0 Machine, 1 Material, 6 Grid, 7 Slicing), so a tab moved or inserted here needs the same
// change there.
std::span<const EditorTab> EditorTabs() {
  static const EditorTab tabs[] = {
      {"Machine", &EditorParamsCreators::CreateMachineParams},
      {"Material", &EditorParamsCreators::CreateMaterialParams},
      {"Point Distribution", &EditorParamsCreators::CreatePointDistributionParams},
      {"Top Connection", &EditorParamsCreators::CreateTopConnectionParams},
      {"Bottom Connection", &EditorParamsCreators::CreateBottomConnectionParams},
      {"Gusset Preferences", &EditorParamsCreators::CreateGussetPreferencesParams},
      {"Grid", &EditorParamsCreators::CreateGridParams},
      {"Slicing", &EditorParamsCreators::CreateSlicingParams},
  };
  return tabs;
}

// Records are compared by address, so the argument must be the parameter table's own entry; a copy
// of it gives false.
bool HasEditorRow(const Vorpex::ParameterDescriptor& record) {
  for (std::span<const RowSpec> tab : detail::AllTabRows()) {
    for (const RowSpec& rowSpec : tab) {
      if (rowSpec.Role != RowRole::Grouping && Vorpex::FindParameter(rowSpec.Parent, rowSpec.Name) == &record) return true;
    }
  }
  return false;
}

}  // namespace VorpexGUI
