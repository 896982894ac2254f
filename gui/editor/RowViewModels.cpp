/*
 * Keeps the rows of an editor tab in step with the values behind them and tells the QML what
 * changed. An entry goes through the descriptor's setter, then signals go out and the reset notice
 * climbs from owner to owner until the tab emits it. Resets and refreshes run the other way, from
 * the tab down through the children. The shown text is read from the getter each time, except
 * while a pending text covers it.
 */
#include "gui/editor/RowViewModels.h"

#include <algorithm>
#include <utility>

namespace VorpexGUI {

ResetNotifyBase::ResetNotifyBase() = default;

ResetNotifyBase::~ResetNotifyBase() = default;

void ResetNotifyBase::AddChild(Child child) {
  if (child) m_Children.append(std::move(child));
}

void ResetNotifyBase::OnComboIndexChanged(int) {}

ParamRowDescriptor::ParamRowDescriptor(const QString& label, QString units, Getter getter, Setter setter,
                                       QString tooltipTitle, QString tooltipText, int indentLevel)
    : Label(QString(6 * std::max(indentLevel, 0), QLatin1Char(' ')) + label),
      Units(std::move(units)),
      ValueGetter(std::move(getter)),
      ValueSetter(std::move(setter)),
      TooltipTitle(std::move(tooltipTitle)),
      TooltipText(std::move(tooltipText)) {}

RowVisibilityGroup::RowVisibilityGroup(const QStringList& values) {
  for (const QString& value : values) m_RowsByValue.insert(value, {});
}

void RowVisibilityGroup::AddRow(const QString& value, ParamRowViewModel* row) {
  // A value that was not given to the constructor gets its entry here. The group keeps the bare
  // pointer and uses it in each Update, so the row must live as long as the group is updated.
  m_RowsByValue[value].append(row);
  Update();
}

void RowVisibilityGroup::Update() {
  for (auto entry = m_RowsByValue.cbegin(); entry != m_RowsByValue.cend(); ++entry) {
    const bool shown = entry.key() == m_CurrentValue;
    for (ParamRowViewModel* row : entry.value()) row->SetVisible(shown);
  }
}

// Calls the value getter, so an empty one throws std::bad_function_call. The row does not add
// itself to `owner`, nor does it set the group's current value; whoever builds the row has to do
// both.
ParamRowViewModel::ParamRowViewModel(ParamRowDescriptor descriptor, ResetNotifyBase* owner,
                                     std::unique_ptr<RowVisibilityGroup> group)
    : m_Descriptor(std::move(descriptor)), m_Owner(owner), m_Group(std::move(group)) {
  m_ResetTarget = m_Descriptor.ValueGetter();
  m_LastValue = m_ResetTarget;
  m_PendingText = m_LastValue;
}

ParamRowViewModel::~ParamRowViewModel() = default;

QString ParamRowViewModel::ParamValue() const { return m_Pending ? m_PendingText : m_Descriptor.ValueGetter(); }

void ParamRowViewModel::UpdateGroup(const QString& value) {
  if (!m_Group) return;
  m_Group->SetCurrentValue(value);
  m_Group->Update();
}

void ParamRowViewModel::SetValue(const QString& value) {
  // Must come before the comparison: with the pending flag down, ParamValue returns the stored
  // text, so a value that was only typed so far is still stored.
  m_Pending = false;
  if (ParamValue() == value) return;
  m_Descriptor.ValueSetter(value);
  emit valueChangedEvent();
  m_LastValue = value;
  emit ResetEnabledChangedEvent();
  if (m_Owner != nullptr) m_Owner->NotifyResetEnabledChanged();
  // The rows of the stored value show: a locked record keeps its value
  // whatever was entered.
  UpdateGroup(m_Descriptor.ValueGetter());
}

void ParamRowViewModel::SetTempValue(const QString& value) {
  m_Pending = true;
  m_PendingText = value;
  emit valueChangedEvent();
}

void ParamRowViewModel::SetForceConversion(const QString& value) {
  if (m_Descriptor.ForceConversionGetter() == value) return;
  m_Descriptor.ForceConversionSetter(value);
  emit forceConversionChangedEvent();
}

void ParamRowViewModel::NotifyResetEnabledChanged() {
  emit ResetEnabledChangedEvent();
  if (m_Owner != nullptr) m_Owner->NotifyResetEnabledChanged();
}

bool ParamRowViewModel::IsResetEnabled() {
  // Children are asked first because a grouping row has no value of its own to test; its answer is
  // theirs alone.
  for (const Child& child : Children())
    if (child->IsResetEnabled()) return true;
  if (IsGrouping() || IsNone()) return false;
  if (m_Descriptor.ValueIsReset) return !m_Descriptor.ValueIsReset();
  return m_Descriptor.ValueGetter() != m_ResetTarget;
}

void ParamRowViewModel::ResetValue() {
  // The owner hears of the index before the value is stored. A reset target that is no number is
  // passed as 0.
  if (IsComboBox() && m_Owner != nullptr) m_Owner->OnComboIndexChanged(m_ResetTarget.toInt());
  if (m_Descriptor.ValueResetter) {
    m_Descriptor.ValueResetter();
  } else {
    m_Descriptor.ValueSetter(m_ResetTarget);
  }
  // Children are reset without asking whether their reset is enabled, unlike in
  // CategoryViewModel::ResetValue.
  for (const Child& child : Children()) child->ResetValue();
  // A text typed before the reset no longer applies.
  m_Pending = false;
  // Read back instead of copied from m_ResetTarget, since a locked record keeps its value through
  // a reset.
  m_LastValue = m_Descriptor.ValueGetter();
  m_PendingText = m_LastValue;
  UpdateGroup(m_LastValue);
  emit valueChangedEvent();
  emit ResetEnabledChangedEvent();
  if (m_Owner != nullptr) m_Owner->NotifyResetEnabledChanged();
}

void ParamRowViewModel::Refresh() {
  // With the flag down, ParamValue on the next line reads the getter. m_ResetTarget stays the text
  // from construction, so a row without ValueIsReset goes on comparing with that.
  m_Pending = false;
  m_LastValue = ParamValue();
  if (IsComboBox() && m_Owner != nullptr) m_Owner->OnComboIndexChanged(m_LastValue.toInt());
  m_PendingText = m_LastValue;
  emit valueChangedEvent();
  emit forceConversionChangedEvent();
  NotifyResetEnabledChanged();
  for (const Child& child : Children()) {
    if (auto* row = qobject_cast<ParamRowViewModel*>(child.get())) row->Refresh();
  }
}

void ParamRowViewModel::SetVisible(bool visible) {
  m_Visible = visible;
  emit visibilityChangedEvent();
}

CategoryViewModel::CategoryViewModel(QString label, const CategoryCreator& creator) : m_Label(std::move(label)) {
  // The members are initialized before this body runs, so the creator may already add children to
  // the tab and name it as their owner.
  creator(this, m_RowGroups);
}

CategoryViewModel::~CategoryViewModel() = default;

QList<QObject*> CategoryViewModel::GetRows() const {
  QList<QObject*> rows;
  for (const Child& top : Children()) {
    QList<ResetNotifyBase*> stack{top.get()};
    while (!stack.isEmpty()) {
      ResetNotifyBase* node = stack.takeLast();
      rows.append(node);
      const auto* row = qobject_cast<const ParamRowViewModel*>(node);
      if (row != nullptr && row->IsComboBox()) continue;
      const QList<Child>& children = node->Children();
      // Pushed in reverse because the stack hands out its last entry first: for a row A with
      // children B and C, C goes on before B, and the list reads A, B, C. The pointers remain
      // owned by the tree.
      for (auto child = children.crbegin(); child != children.crend(); ++child) stack.append(child->get());
    }
  }
  return rows;
}

void CategoryViewModel::RefreshRows() {
  for (const Child& child : Children()) {
    // The top level is enough, as Refresh goes down into the sub-rows itself.
    if (auto* row = qobject_cast<ParamRowViewModel*>(child.get())) row->Refresh();
  }
}

void CategoryViewModel::NotifyResetEnabledChanged() {
  // A reset of the whole tab reports once, when it is over.
  if (!m_Resetting) emit ResetEnabledChangedEvent();
}

bool CategoryViewModel::IsResetEnabled() {
  for (const Child& child : Children())
    if (child->IsResetEnabled()) return true;
  return false;
}

void CategoryViewModel::ResetValue() {
  // Clears the flag on every way out, also when a reset throws; otherwise the tab would stay
  // silent for good. The inner scope ends before the signal, so a notice raised by a listener
  // passes through again.
  struct Quiet {
    bool& flag;
    explicit Quiet(bool& f) : flag(f) { flag = true; }
    ~Quiet() { flag = false; }
  };
  {
    Quiet quiet(m_Resetting);
    for (const Child& child : Children()) {
      if (child->IsResetEnabled()) child->ResetValue();
    }
  }
  emit ResetEnabledChangedEvent();
}

}  // namespace VorpexGUI
