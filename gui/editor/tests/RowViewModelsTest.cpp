// The row framework on hand-built rows over lone records: what SetValue,
// ResetValue and Refresh store and signal, the reset chain from a row to its
// tab, the flat row list and the visibility groups.

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "gui/editor/ParameterRowRules.h"
#include "gui/editor/RowViewModels.h"
#include "gui/editor/tests/support/EditorTestSupport.h"

namespace VorpexGUI {
namespace {

using testing::Localised;
using testing::LoneDescriptor;

// What reaches a row's signals, its setter and its owner, in order.
using Trace = std::vector<std::string>;

// Stands in for the tab or grouping row above a row. Its notifications go into the same trace as
// the row's signals and setter calls, so one comparison checks the order across all three. It can
// never be reset itself, and the trace is held by reference, so it must outlive the owner.
class TracingOwner : public ResetNotifyBase {
 public:
  explicit TracingOwner(Trace& trace) : m_Trace(trace) {}
  void NotifyResetEnabledChanged() override { m_Trace.push_back("owner notified"); }
  bool IsResetEnabled() override { return false; }
  void ResetValue() override {}
  void OnComboIndexChanged(int index) override { m_Trace.push_back("owner combo " + std::to_string(index)); }

 private:
  Trace& m_Trace;
};

// The lambdas keep a reference to the trace for as long as the row's connections last, so no
// signal may fire once the trace is gone. Signals sent before this call are not recorded, which
// lets a test finish its setup first.
void TraceSignals(ParamRowViewModel& row, Trace& trace) {
  QObject::connect(&row, &ParamRowViewModel::valueChangedEvent, [&trace] { trace.push_back("value"); });
  QObject::connect(&row, &ParamRowViewModel::ResetEnabledChangedEvent, [&trace] { trace.push_back("reset"); });
  QObject::connect(&row, &ParamRowViewModel::visibilityChangedEvent, [&trace] { trace.push_back("visibility"); });
  QObject::connect(&row, &ParamRowViewModel::forceConversionChangedEvent,
                   [&trace] { trace.push_back("force conversion"); });
}

// A row bound to `record` by the common rules, whose setter calls are traced.
template <class T>
ParamRowDescriptor BoundRow(const char* label, Vorpex::MParameter<T>& record, const Vorpex::ParameterDescriptor& d,
                            ValueKind kind, bool metric, Trace* trace = nullptr,
                            ParamRowKind rowKind = ParamRowKind::DoubleField) {
  // The getter and setter start out empty here; BindRecord supplies them from the record.
  ParamRowDescriptor row(QString::fromUtf8(label), {}, {}, {}, {}, {});
  // The row keeps the address of the descriptor and a reference to the record, not copies. Both
  // must live longer than any row built from the result, so neither may be a temporary.
  BindRecord(row, RecordRef{&d, [&record] { return static_cast<void*>(&record); }}, kind, [metric] { return metric; });
  if (trace != nullptr) {
    // The wrapper has to come after BindRecord, because it takes over the setter that the binding
    // put there. The init capture copies that setter before the assignment replaces it, and the
    // entry is written before the inner call, so "setter" precedes whatever storing the value sets
    // off.
    row.ValueSetter = [inner = row.ValueSetter, trace](const QString& text) {
      trace->push_back("setter " + text.toStdString());
      inner(text);
    };
  }
  // Set after the binding, so the kind asked for by the caller is the one that counts.
  row.Kind = rowKind;
  return row;
}

// Value and Default start out equal, so a row over a fresh record has nothing to reset until a
// test changes it.
Vorpex::MParameter<double> DoubleRecord(double value, double min, double max) {
  Vorpex::MParameter<double> r;
  r.Value = r.Default = value;
  r.Min = min;
  r.Max = max;
  return r;
}

class RowViewModels : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are built for one decimal point. A skip raised in SetUp keeps the test
    // body from running, so another locale does not show up as a row of false failures.
    if (testing::LocaleMismatch()) GTEST_SKIP() << "the system locale's decimal point differs; run under LC_ALL=C";
  }
};

// Each case starts from a fresh record and row, so IsSet and the trace tell what this one SetValue
// call did.
TEST_F(RowViewModels, SetValueStoresLimitedNumbersAndSignalsInOrder) {
  const Vorpex::ParameterDescriptor d = LoneDescriptor<double>();
  struct Row {
    const char* name;
    const char* text;
    bool locked;
    double expected;
    uint8_t isSet;
    bool storedTrace;  // else nothing at all happens
  };
  // The record holds 2.5 with limits 0.5 to 10. Handing back "2.5", the text already shown, does
  // nothing, and IsSet stays 0. "1e10" ends at 10 and "-3" at 0.5; "abc" also ends at 0.5 and does
  // not keep the old value. A locked record keeps 2.5, yet IsSet becomes 1 and the full trace
  // still runs.
  const Row rows[] = {
      {"the text the row shows", "2.5", false, 2.5, 0, false},
      {"a number within the limits", "7.25", false, 7.25, 1, true},
      {"a text that is no number", "abc", false, 0.5, 1, true},
      {"a number above Max", "1e10", false, 10, 1, true},
      {"a number below Min", "-3", false, 0.5, 1, true},
      {"a locked record", "7", true, 2.5, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Vorpex::MParameter<double> record = DoubleRecord(2.5, 0.5, 10);
    record.Locked = row.locked;
    Trace trace;
    // Declared after the trace and before the row, so it is destroyed after the row that points to
    // it.
    TracingOwner owner(trace);
    ParamRowViewModel view(BoundRow("Lone", record, d, ValueKind::Number, true, &trace), &owner);
    TraceSignals(view, trace);

    view.SetValue(Localised(row.text));

    EXPECT_EQ(record.Value, row.expected);
    EXPECT_EQ(record.IsSet, row.isSet);
    Trace expected;
    // The setter entry carries the text as typed, before any limit: for "1e10" the trace says 1e10
    // while the record holds 10. The owner hears of the change last, after the row's own signals.
    if (row.storedTrace) expected = {"setter " + Localised(row.text).toStdString(), "value", "reset", "owner notified"};
    EXPECT_EQ(trace, expected);
  }
}

TEST_F(RowViewModels, PendingTextShowsUntilTheNextSetValue) {
  const Vorpex::ParameterDescriptor d = LoneDescriptor<double>();
  Vorpex::MParameter<double> record = DoubleRecord(12, 0, 100);
  // A row also works without an owner; its signals are then the one way to follow it.
  ParamRowViewModel view(BoundRow("Lone", record, d, ValueKind::Number, true), nullptr);
  Trace trace;
  TraceSignals(view, trace);

  // A half-typed number such as "12." would turn into "12" if it went through the record.
  // SetTempValue therefore changes just the text shown and signals the value, and the record stays
  // as it was.
  view.SetTempValue(Localised("12."));
  EXPECT_EQ(view.ParamValue(), Localised("12."));
  EXPECT_EQ(record.Value, 12);
  EXPECT_EQ(trace, Trace{"value"});

  // Storing a value drops the pending text, so the row shows the record again.
  view.SetValue(Localised("12.5"));
  EXPECT_EQ(view.ParamValue(), Localised("12.5"));
  EXPECT_EQ(record.Value, 12.5);
}

TEST_F(RowViewModels, ResetStoresTheExactDefaultAndClearsThePendingText) {
  // 8 mm shows as 0.315 inch: handing that text back would store 8.001 mm.
  const Vorpex::ParameterDescriptor d = LoneDescriptor<double>();
  Vorpex::MParameter<double> record = DoubleRecord(8, 0.0001, 100);
  Trace trace;
  TracingOwner owner(trace);
  ParamRowViewModel view(BoundRow("Diamond", record, d, ValueKind::Length, false), &owner);
  // 8 / 25.4 is 0.31496, shown with three decimals because the row is bound as a length in inches.
  EXPECT_EQ(view.ResetTarget(), Localised("0.315"));
  EXPECT_FALSE(view.IsResetEnabled());

  // One inch is stored as 25.4 mm, well inside the record's limits, and differs from the default,
  // so reset becomes possible.
  view.SetValue(QStringLiteral("1"));
  EXPECT_EQ(record.Value, 25.4);
  EXPECT_TRUE(view.IsResetEnabled());
  // Pending text is left in place on purpose: if the reset changed the record alone, the row would
  // go on showing "3.".
  view.SetTempValue(Localised("3."));
  TraceSignals(view, trace);
  // The owner has been writing into the trace since the SetValue above, so it is emptied to leave
  // the reset's entries alone.
  trace.clear();

  view.ResetValue();
  EXPECT_EQ(record.Value, 8.0);
  // Going back to the default does not count as unset: IsSet stays 1.
  EXPECT_EQ(record.IsSet, 1);
  EXPECT_EQ(view.ParamValue(), Localised("0.315"));
  EXPECT_FALSE(view.IsResetEnabled());
  // A reset notifies in the same order as SetValue: value, reset, then the owner.
  EXPECT_EQ(trace, (Trace{"value", "reset", "owner notified"}));
}

TEST_F(RowViewModels, ResetOfARowWithoutResetterHandsTheTargetTextToTheSetter) {
  QString stored = QStringLiteral("first");
  // This descriptor is filled by hand with a getter and a setter and never passes through
  // BindRecord, so no record's exact default is at hand. The text to go back to is "first", which
  // the getter returned when the row was built.
  ParamRowDescriptor descriptor(
      QStringLiteral("Text"), {}, [&stored] { return stored; }, [&stored](const QString& t) { stored = t; }, {}, {});
  // The combo kind is what makes the row report an index to its owner.
  descriptor.Kind = ParamRowKind::ComboBox;
  Trace trace;
  TracingOwner owner(trace);
  ParamRowViewModel view(descriptor, &owner);
  view.SetValue(QStringLiteral("second"));
  trace.clear();
  view.ResetValue();
  EXPECT_EQ(stored, QStringLiteral("first"));
  // Only the first entry is checked: the owner is told of the combo index before anything else
  // that the reset traces.
  EXPECT_EQ(trace.front(), "owner combo 0");
}

// Tab: A, then the grouping row G holding B and C.
struct ResetTab {
  // The descriptor and the records come before the tab, so they are destroyed after it; the rows
  // inside the tab refer to them. Since those references point into this struct, it must not be
  // copied or moved.
  const Vorpex::ParameterDescriptor d = LoneDescriptor<double>();
  Vorpex::MParameter<double> a = DoubleRecord(1, 0, 10);
  Vorpex::MParameter<double> b = DoubleRecord(2, 0, 10);
  Vorpex::MParameter<double> c = DoubleRecord(3, 0, 10);
  // Plain pointers to rows that the tab keeps alive; they are valid as long as the tab is.
  ParamRowViewModel* rowA = nullptr;
  ParamRowViewModel* group = nullptr;
  ParamRowViewModel* rowB = nullptr;
  std::unique_ptr<CategoryViewModel> tab;

  ResetTab() {
    // The tests use rowB right after building the struct, so this relies on the tab calling the
    // function inside its constructor.
    tab = std::make_unique<CategoryViewModel>(QStringLiteral("Tab"), [this](ResetNotifyBase* owner, RowGroupVector&) {
      auto first = std::make_shared<ParamRowViewModel>(BoundRow("A", a, d, ValueKind::Number, true), owner);
      ParamRowDescriptor heading(
          QStringLiteral("G"), {}, [] { return QString(); }, [](const QString&) {}, {}, {});
      heading.Kind = ParamRowKind::Grouping;
      auto grouping = std::make_shared<ParamRowViewModel>(heading, owner);
      // The owner passed here is the grouping row, not the tab, so a change of B goes first to the
      // group, which passes it on.
      auto second = std::make_shared<ParamRowViewModel>(BoundRow("B", b, d, ValueKind::Number, true), grouping.get());
      // The owner pointer carries notices upwards; AddChild is the way down, used for reset,
      // refresh and listing. A row needs both links.
      grouping->AddChild(second);
      grouping->AddChild(
          std::make_shared<ParamRowViewModel>(BoundRow("C", c, d, ValueKind::Number, true), grouping.get()));
      rowA = first.get();
      group = grouping.get();
      rowB = second.get();
      owner->AddChild(first);
      owner->AddChild(grouping);
    });
  }
};

TEST_F(RowViewModels, ResetChainRunsThroughTheGroupingRow) {
  ResetTab t;
  EXPECT_FALSE(t.tab->IsResetEnabled());
  EXPECT_FALSE(t.group->IsResetEnabled());

  int tabSignals = 0;
  int groupSignals = 0;
  QObject::connect(t.tab.get(), &CategoryViewModel::ResetEnabledChangedEvent, [&] { ++tabSignals; });
  QObject::connect(t.group, &ParamRowViewModel::ResetEnabledChangedEvent, [&] { ++groupSignals; });
  // B goes from its default 2 to 5. The notice climbs from B to the group and on to the tab, one
  // signal at each level, and both then offer a reset although A has nothing to reset.
  t.rowB->SetValue(QStringLiteral("5"));
  EXPECT_EQ(groupSignals, 1);
  EXPECT_EQ(tabSignals, 1);
  EXPECT_TRUE(t.group->IsResetEnabled());
  EXPECT_TRUE(t.tab->IsResetEnabled());
  EXPECT_FALSE(t.rowA->IsResetEnabled());
  EXPECT_EQ(t.group->ParamValue(), QString());

  tabSignals = 0;
  t.tab->ResetValue();
  // One signal from the tab, even though the reset below it touches both B and C.
  EXPECT_EQ(tabSignals, 1);
  EXPECT_EQ(t.b.Value, 2.0);
  // The grouping row resets all its rows; the tab only those that could.
  EXPECT_EQ(t.c.IsSet, 1);
  // A was at its default, so the tab passed it over and its IsSet stays 0.
  EXPECT_EQ(t.a.IsSet, 0);
  EXPECT_FALSE(t.tab->IsResetEnabled());
}

TEST_F(RowViewModels, RefreshRereadsTheRecordAndItsChildren) {
  ResetTab t;
  Trace trace;
  TraceSignals(*t.rowB, trace);
  t.rowB->SetTempValue(QStringLiteral("4"));
  trace.clear();
  // Writing to the record directly goes past the row, so nothing is signalled and the row still
  // shows its pending "4" until the refresh.
  t.b.Value = 6;
  t.b.ForceConversion = 1;

  // Called on the tab, yet it has to reach B through the grouping row.
  t.tab->RefreshRows();
  EXPECT_EQ(t.rowB->ParamValue(), QStringLiteral("6"));
  EXPECT_EQ(t.rowB->ForceConversion(), QStringLiteral("true"));
  // A refresh announces the mark between the value and the reset state.
  EXPECT_EQ(trace, (Trace{"value", "force conversion", "reset"}));
  // The refresh stored nothing, but 6 differs from the default 2, so the tab can now be reset.
  EXPECT_TRUE(t.tab->IsResetEnabled());
}

TEST_F(RowViewModels, GetRowsListsPreOrderWithoutChildrenOfComboRows) {
  const auto make = [](const char* label, ParamRowKind kind, ResetNotifyBase* owner) {
    ParamRowDescriptor row(
        QString::fromUtf8(label), {}, [] { return QString(); }, [](const QString&) {}, {}, {});
    row.Kind = kind;
    return std::make_shared<ParamRowViewModel>(row, owner);
  };
  CategoryViewModel tab(QStringLiteral("Tab"), [&](ResetNotifyBase* owner, RowGroupVector&) {
    owner->AddChild(make("R1", ParamRowKind::DoubleField, owner));
    auto group = make("G", ParamRowKind::Grouping, owner);
    group->AddChild(make("G1", ParamRowKind::DoubleField, group.get()));
    auto inner = make("G2", ParamRowKind::Grouping, group.get());
    inner->AddChild(make("G2a", ParamRowKind::CheckBox, inner.get()));
    group->AddChild(inner);
    group->AddChild(make("G3", ParamRowKind::DoubleField, group.get()));
    owner->AddChild(group);
    auto combo = make("Combo", ParamRowKind::ComboBox, owner);
    // The combo row accepts the child, but the flat list leaves it out.
    combo->AddChild(make("Hidden", ParamRowKind::DoubleField, combo.get()));
    owner->AddChild(combo);
    // A null child is tolerated and leaves no gap in the list.
    owner->AddChild(nullptr);
    owner->AddChild(make("R2", ParamRowKind::DoubleField, owner));
  });
  QStringList labels;
  for (ParamRowViewModel* row : testing::RowsOf(tab.GetRows())) labels << row->ParamLabel();
  // Each grouping row is followed at once by its whole subtree: G2a comes between G2 and G3, not
  // after G3.
  EXPECT_EQ(labels, (QStringList{"R1", "G", "G1", "G2", "G2a", "G3", "Combo", "R2"}));
}

TEST_F(RowViewModels, LabelsCarrySixBlanksPerIndentLevel) {
  const ParamRowDescriptor::Getter none = [] { return QString(); };
  EXPECT_EQ(ParamRowDescriptor(QStringLiteral("L"), {}, none, {}, {}, {}, 0).Label, QStringLiteral("L"));
  // The last argument is the indent level. The blanks become part of Label itself: six for level
  // 1, twelve for level 2.
  EXPECT_EQ(ParamRowDescriptor(QStringLiteral("L"), {}, none, {}, {}, {}, 1).Label, QStringLiteral("      L"));
  EXPECT_EQ(ParamRowDescriptor(QStringLiteral("L"), {}, none, {}, {}, {}, 2).Label, QStringLiteral("            L"));
}

TEST_F(RowViewModels, VisibilityFollowsTheLastEntryInKeyOrder) {
  const ParamRowDescriptor plain(
      QStringLiteral("Row"), {}, [] { return QString(); }, [](const QString&) {}, {}, {});
  // The group keeps plain pointers to the rows, so they are declared before it and destroyed after
  // it.
  ParamRowViewModel both(plain, nullptr);
  ParamRowViewModel onlyOne(plain, nullptr);
  ParamRowViewModel onlyTwo(plain, nullptr);
  RowVisibilityGroup group({"0", "1", "2"});
  group.SetCurrentValue(QStringLiteral("1"));
  // Registered under "2" before "0", to show that the order of the keys decides and not the order
  // of these calls.
  group.AddRow(QStringLiteral("2"), &both);
  group.AddRow(QStringLiteral("0"), &both);
  group.AddRow(QStringLiteral("1"), &onlyOne);
  group.AddRow(QStringLiteral("2"), &onlyTwo);
  // Registered under a value other than the current one: hidden at once.
  EXPECT_FALSE(onlyTwo.IsVisible());
  EXPECT_TRUE(onlyOne.IsVisible());

  struct Row {
    const char* current;
    bool both, one, two;
  };
  // With "0" current, the entry for "0" shows the row named both, then the entry for "2" hides it
  // again, so it ends hidden. With "2" current the later entry shows it. The empty value matches
  // no key and hides all three.
  const Row rows[] = {
      {"0", false, false, false}, {"1", false, true, false}, {"2", true, false, true}, {"", false, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.current);
    group.SetCurrentValue(QString::fromUtf8(row.current));
    // Visibility is read after Update, the step that applies the new value to the rows already
    // registered.
    group.Update();
    EXPECT_EQ(both.IsVisible(), row.both);
    EXPECT_EQ(onlyOne.IsVisible(), row.one);
    EXPECT_EQ(onlyTwo.IsVisible(), row.two);
  }
}

TEST_F(RowViewModels, ForceConversionTakesOnlyThreeSpellingsOfTrue) {
  const Vorpex::ParameterDescriptor d = LoneDescriptor<double>();
  struct Row {
    const char* text;
    uint8_t before;
    uint8_t after;
    int notices;
  };
  // The text is compared with the one the row shows, "true" or "false", before anything happens.
  // "tRUE" on an unset mark therefore still sends a notice although the mark stays 0, while "true"
  // on a set mark and "false" on an unset one send none. A leading blank is enough to make the
  // text count as false.
  const Row rows[] = {
      {"true", 0, 1, 1}, {"True", 0, 1, 1}, {"TRUE", 0, 1, 1},  {"tRUE", 0, 0, 1}, {"yes", 1, 0, 1},
      {"1", 1, 0, 1},    {"", 1, 0, 1},     {" true", 1, 0, 1}, {"true", 1, 1, 0}, {"false", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Vorpex::MParameter<double> record = DoubleRecord(1, 0, 2);
    record.ForceConversion = row.before;
    ParamRowViewModel view(BoundRow("Lone", record, d, ValueKind::Number, true), nullptr);
    int notices = 0;
    QObject::connect(&view, &ParamRowViewModel::forceConversionChangedEvent, [&] { ++notices; });
    view.SetForceConversion(QString::fromUtf8(row.text));
    EXPECT_EQ(record.ForceConversion, row.after);
    EXPECT_EQ(notices, row.notices);
    // The mark is stored without touching the value.
    EXPECT_EQ(record.Value, 1.0);
  }
}

TEST_F(RowViewModels, CheckBoxSetterTakesOnlyLowerCaseTrue) {
  const Vorpex::ParameterDescriptor d = LoneDescriptor<bool>();
  struct Row {
    const char* text;
    bool before;
    bool after;
  };
  // Stricter than the force conversion mark: "True" and "TRUE" turn a checked box off here.
  const Row rows[] = {
      {"true", false, true}, {"True", true, false}, {"TRUE", true, false}, {"false", true, false}, {"1", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Vorpex::MParameter<bool> record;
    record.Value = row.before;
    // Puts true within the record's limits.
    record.Max = true;
    ParamRowViewModel view(BoundRow("Check", record, d, ValueKind::Boolean, true, nullptr, ParamRowKind::CheckBox),
                           nullptr);
    view.SetValue(QString::fromUtf8(row.text));
    EXPECT_EQ(record.Value, row.after);
    EXPECT_EQ(record.IsSet, 1);
  }
}

TEST_F(RowViewModels, NarrowRecordsAreLimitedBeforeConversion) {
  struct Row {
    const char* text;
    double int32Value;   // record Min -5, Max 2147483647
    double uint16Value;  // record Min 0, Max 65535
    float floatValue;    // record Min 0, Max 1
  };
  // The limits apply to the parsed number, before it is narrowed: 1e10 becomes 2147483647, and
  // 70000 becomes 65535 and does not wrap round to 4464. Fractions are cut off, so 2.9 gives 2.
  // "nan" and "inf" give 0; infinity is not treated as a large number that ends at Max.
  const Row rows[] = {
      {"1e10", 2147483647, 65535, 1.0f},
      {"70000", 70000, 65535, 1.0f},
      {"-1e10", -5, 0, 0.0f},
      {"2.9", 2, 2, 1.0f},
      {"0.3", 0, 0, 0.3f},
      {"nan", 0, 0, 0.0f},
      {"inf", 0, 0, 0.0f},
  };
  const Vorpex::ParameterDescriptor d32 = LoneDescriptor<int32_t>();
  const Vorpex::ParameterDescriptor d16 = LoneDescriptor<uint16_t>();
  const Vorpex::ParameterDescriptor dFloat = LoneDescriptor<float>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Vorpex::MParameter<int32_t> int32Record;
    // Starting values that no row expects, so a store that did nothing would be noticed.
    int32Record.Value = 3;
    int32Record.Min = -5;
    int32Record.Max = 2147483647;
    Vorpex::MParameter<uint16_t> uint16Record;
    uint16Record.Value = 3;
    uint16Record.Max = 65535;
    Vorpex::MParameter<float> floatRecord;
    floatRecord.Value = 0.5f;
    floatRecord.Max = 1;
    const QString text = Localised(row.text);
    // Calls the storing function directly, without a row, so no comparison with the shown text can
    // stop it. Metric is true throughout, which keeps the length row's 0.3 from being taken as
    // inches.
    StoreRecordText(RecordRef{&d32, [&] { return static_cast<void*>(&int32Record); }}, ValueKind::Integer, true, text);
    StoreRecordText(RecordRef{&d16, [&] { return static_cast<void*>(&uint16Record); }}, ValueKind::Resolution, true,
                    text);
    StoreRecordText(RecordRef{&dFloat, [&] { return static_cast<void*>(&floatRecord); }}, ValueKind::Length, true,
                    text);
    // The table holds its integers as doubles, which represent every int32 value exactly, so the
    // cast back loses nothing.
    EXPECT_EQ(int32Record.Value, static_cast<int32_t>(row.int32Value));
    EXPECT_EQ(uint16Record.Value, static_cast<uint16_t>(row.uint16Value));
    EXPECT_EQ(floatRecord.Value, row.floatValue);
  }
}

}  // namespace
}  // namespace VorpexGUI
