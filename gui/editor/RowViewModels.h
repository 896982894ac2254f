#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

// The view models behind the editors' tabs of rows: a tab is a
// CategoryViewModel, each row a ParamRowViewModel made from a
// ParamRowDescriptor; rows may own sub-rows, and a RowVisibilityGroup shows
// or hides rows by the value of a combo-box row. Reset requests and notices
// that a reset became possible travel from a row to its owner up to the tab.
// GUI thread only.
namespace VorpexGUI {

// Holds the rows below it (a tab its rows, a grouping row its sub-rows) and
// hears when their reset state changes.
class ResetNotifyBase : public QObject {
  Q_OBJECT

 public:
  using Child = std::shared_ptr<ResetNotifyBase>;

  ResetNotifyBase();
  ~ResetNotifyBase() override;

  // Appends a child (shared ownership); an empty pointer is ignored.
  void AddChild(Child child);
  const QList<Child>& Children() const { return m_Children; }

 public slots:
  // A child's reset state may have changed.
  virtual void NotifyResetEnabledChanged() = 0;
  virtual bool IsResetEnabled() = 0;
  virtual void ResetValue() = 0;
  // A combo-box child is about to take the item `index`. Does nothing.
  virtual void OnComboIndexChanged(int index);

 private:
  QList<Child> m_Children;
};

// The control of a row. Each value has a QML property that is true for it.
enum class ParamRowKind : int32_t {
  DoubleField = 0,   // text field for a floating-point number
  TextField = 1,     // free text
  ComboBox = 2,      // the value text is the selected index
  CheckBox = 3,      // the value text is "true" or "false"
  Grouping = 4,      // heading that owns sub-rows; no value control, no reset button
  IntegerField = 5,  // text field for an integer
  None = 6,          // no value control, no reset button, no info button
};

// What a row shows and how it reads and writes its value. Copies share
// nothing: the function objects are copied with it.
struct ParamRowDescriptor {
  using Getter = std::function<QString()>;
  using Setter = std::function<void(const QString&)>;

  QString Label;  // with six blanks in front per indent level
  QString Units;  // unit label shown after the value, or empty
  Getter ValueGetter;
  Setter ValueSetter;
  QString TooltipTitle;
  QString TooltipText;
  QString TooltipImage;  // resource path of a picture, or empty
  QString TooltipTip;
  ParamRowKind Kind = ParamRowKind::DoubleField;
  bool HasUnderline = false;
  QStringList ComboItems;
  Getter ForceConversionGetter = [] { return QString(); };
  Setter ForceConversionSetter = [](const QString&) {};
  bool IsEditingDefault = false;
  // Puts back the value the row was built with. Empty: a reset hands the
  // text the row showed when it was built to the value setter.
  std::function<void()> ValueResetter;
  // True while a reset would leave the stored value as it is. The shown text
  // may round (4 significant digits), so rows of stored numbers compare the
  // numbers. Empty: the value text is compared with the text the row showed
  // when it was built.
  std::function<bool()> ValueIsReset;

  ParamRowDescriptor(const QString& label, QString units, Getter getter, Setter setter, QString tooltipTitle,
                     QString tooltipText, int indentLevel = 0);
};

class ParamRowViewModel;

// Shows the rows registered under the current value of one combo-box row
// and hides the others.
class RowVisibilityGroup {
 public:
  // Every value text gets an entry without rows.
  explicit RowVisibilityGroup(const QStringList& values);

  // Appends `row` (not owned) to the rows of `value`, then Update.
  void AddRow(const QString& value, ParamRowViewModel* row);
  void SetCurrentValue(const QString& value) { m_CurrentValue = value; }
  const QString& CurrentValue() const { return m_CurrentValue; }
  // In key order, each row of each entry is shown exactly when the entry's
  // key is the current value: a row under several values ends as the last
  // of its entries says.
  void Update();

 private:
  QMap<QString, QList<ParamRowViewModel*>> m_RowsByValue;
  QString m_CurrentValue;
};

// One row of a tab, as the QML sees it.
class ParamRowViewModel : public ResetNotifyBase {
  Q_OBJECT
  Q_PROPERTY(QString ParamLabel READ ParamLabel CONSTANT)
  Q_PROPERTY(QString ParamValue READ ParamValue NOTIFY valueChangedEvent)
  Q_PROPERTY(QString ForceConversion READ ForceConversion NOTIFY forceConversionChangedEvent)
  Q_PROPERTY(QString ParamUnits READ ParamUnits CONSTANT)
  Q_PROPERTY(bool ResetEnabled READ IsResetEnabled NOTIFY ResetEnabledChangedEvent)
  Q_PROPERTY(QString TooltipTitle READ TooltipTitle CONSTANT)
  Q_PROPERTY(QString TooltipText READ TooltipText CONSTANT)
  Q_PROPERTY(QString TooltipImage READ TooltipImage CONSTANT)
  Q_PROPERTY(QString TooltipTipText READ TooltipTipText CONSTANT)
  Q_PROPERTY(bool IsDoubleField READ IsDoubleField CONSTANT)
  Q_PROPERTY(bool IsTextField READ IsTextField CONSTANT)
  Q_PROPERTY(bool IsIntegerField READ IsIntegerField CONSTANT)
  Q_PROPERTY(bool IsComboBox READ IsComboBox CONSTANT)
  Q_PROPERTY(bool IsCheckBox READ IsCheckBox CONSTANT)
  Q_PROPERTY(bool IsGrouping READ IsGrouping CONSTANT)
  Q_PROPERTY(bool IsNone READ IsNone CONSTANT)
  Q_PROPERTY(bool HasUnderline READ HasUnderline CONSTANT)
  Q_PROPERTY(bool IsEditingDefault READ IsEditingDefault CONSTANT)
  Q_PROPERTY(bool IsVisible READ IsVisible NOTIFY visibilityChangedEvent)

 public:
  // Reads the value getter once: its text becomes the reset target. `owner`
  // (the tab or grouping row that will hold the row; not owned, may be null)
  // hears of value and reset changes. The row owns `group` alone.
  ParamRowViewModel(ParamRowDescriptor descriptor, ResetNotifyBase* owner,
                    std::unique_ptr<RowVisibilityGroup> group = nullptr);
  ~ParamRowViewModel() override;

  QString ParamLabel() const { return m_Descriptor.Label; }
  // The pending text while one is set, else the value getter's text.
  QString ParamValue() const;
  QString ForceConversion() const { return m_Descriptor.ForceConversionGetter(); }
  QString ParamUnits() const { return m_Descriptor.Units; }
  QString TooltipTitle() const { return m_Descriptor.TooltipTitle; }
  QString TooltipText() const { return m_Descriptor.TooltipText; }
  QString TooltipImage() const { return m_Descriptor.TooltipImage; }
  QString TooltipTipText() const { return m_Descriptor.TooltipTip; }
  ParamRowKind Kind() const { return m_Descriptor.Kind; }
  bool IsDoubleField() const { return Kind() == ParamRowKind::DoubleField; }
  bool IsTextField() const { return Kind() == ParamRowKind::TextField; }
  bool IsIntegerField() const { return Kind() == ParamRowKind::IntegerField; }
  bool IsComboBox() const { return Kind() == ParamRowKind::ComboBox; }
  bool IsCheckBox() const { return Kind() == ParamRowKind::CheckBox; }
  bool IsGrouping() const { return Kind() == ParamRowKind::Grouping; }
  bool IsNone() const { return Kind() == ParamRowKind::None; }
  bool HasUnderline() const { return m_Descriptor.HasUnderline; }
  bool IsEditingDefault() const { return m_Descriptor.IsEditingDefault; }
  bool IsVisible() const { return m_Visible; }
  const QString& ResetTarget() const { return m_ResetTarget; }
  QStringList GetComboItems() const { return m_Descriptor.ComboItems; }
  RowVisibilityGroup* VisibilityGroup() const { return m_Group.get(); }

  // Stores `value` unless the row already shows it; then tells the QML and
  // the owner, and shows the rows of the stored value (visibility group).
  Q_INVOKABLE void SetValue(const QString& value);
  // Puts back the value the row was built with, resets every child and
  // clears a pending text.
  Q_INVOKABLE void ResetValue() override;
  Q_INVOKABLE void SetForceConversion(const QString& value);

  // Rereads the value after the stored values changed outside the row (a
  // load, a reset of the whole set), also in every child row.
  void Refresh();
  // Emits visibilityChangedEvent also when the flag stays.
  void SetVisible(bool visible);

  void NotifyResetEnabledChanged() override;
  // A child's reset is enabled; else, for a row with a value, a reset would
  // change it (ValueIsReset), or without that test the value text differs
  // from the reset target.
  bool IsResetEnabled() override;

 public slots:
  // Shows `value` without storing it (a decimal point being typed) until the
  // next SetValue or Refresh.
  void SetTempValue(const QString& value);

 signals:
  void valueChangedEvent();
  void ResetEnabledChangedEvent();
  void visibilityChangedEvent();
  void forceConversionChangedEvent();

 private:
  void UpdateGroup(const QString& value);

  ParamRowDescriptor m_Descriptor;
  ResetNotifyBase* m_Owner;
  QString m_ResetTarget;
  QString m_LastValue;
  std::unique_ptr<RowVisibilityGroup> m_Group;
  bool m_Visible = true;
  bool m_Pending = false;
  QString m_PendingText;
};

// Lists of rows handed to a tab's creator with the tab; no creator uses them.
using RowGroupVector = QVector<std::shared_ptr<QList<ResetNotifyBase*>>>;
// Fills one tab: called once with the tab and its row-group vector.
using CategoryCreator = std::function<void(ResetNotifyBase* owner, RowGroupVector& groups)>;

// One tab of rows.
class CategoryViewModel : public ResetNotifyBase {
  Q_OBJECT
  Q_PROPERTY(QString Label READ Label CONSTANT)
  Q_PROPERTY(bool ResetEnabled READ IsResetEnabled NOTIFY ResetEnabledChangedEvent)

 public:
  // Calls `creator` with the new tab; an empty creator throws
  // std::bad_function_call.
  CategoryViewModel(QString label, const CategoryCreator& creator);
  ~CategoryViewModel() override;

  const QString& Label() const { return m_Label; }
  // Every row the QML repeats, depth first in pre-order; the children of
  // combo-box rows are never listed.
  QList<QObject*> GetRows() const;
  // Refresh on every top-level row.
  void RefreshRows();

  void NotifyResetEnabledChanged() override;
  bool IsResetEnabled() override;
  // Resets the rows whose reset is enabled; one ResetEnabledChangedEvent.
  Q_INVOKABLE void ResetValue() override;

 signals:
  void ResetEnabledChangedEvent();

 private:
  QString m_Label;
  RowGroupVector m_RowGroups;
  bool m_Resetting = false;
};

}  // namespace VorpexGUI
