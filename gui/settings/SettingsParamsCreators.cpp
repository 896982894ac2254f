/*
 * Turns a static table of row specifications into the editable rows of the settings editor. A
 * tab's method passes its label to Build, which scans the table, lets Describe make a descriptor
 * for a matching row and adds the row's view model to the owner. Getters and setters reach the
 * profile record straight through member pointers and convert to and from text, so an edit changes
 * the live record at once and the record must outlive the rows. A second table pairs the tab
 * labels with these methods, and Creator binds one of them to an object for a later call.
 */
#include "gui/settings/SettingsParamsCreators.h"

#include <QCoreApplication>
#include <QLocale>
#include <cstring>
#include <array>
#include <memory>

namespace VorpexGUI {

namespace {

// Must equal the context literal inside the QT_TRANSLATE_NOOP calls below: those only mark the
// texts for extraction, while Tr looks them up under this name. With a different name the lookup
// finds nothing and the English source text is shown.
constexpr char kContext[] = "SettingsParamsCreators";

// Looks the text up when called, so a row keeps the language that was installed when Describe
// built it.
QString Tr(const char* text) { return QCoreApplication::translate(kContext, text); }

// How a number row reads its text.
enum class NumberText {
  SystemLocale,  // QLocale::toInt of the system locale
  Decimal,       // QString::toInt in base 10
};

// One row: its tab, label, control, profile field and tooltip.
struct SettingsRowSpec {
  // Key that Build compares with the literal passed by the tab's method. It is not translated, and
  // a row whose key matches no such literal appears in no tab.
  const char* Tab;
  const char* Label;
  // Copied to the descriptor only. The conversion between text and value follows from which of the
  // three member pointers below is set, so the two must agree.
  ParamRowKind Kind;
  // A row sets exactly one of Text, Flag and Number. Describe tests the first two and otherwise
  // uses Number unchecked, so a row with none of them would go through a null member pointer.
  std::wstring GuiSettingsRecord::* Text = nullptr;
  bool GuiSettingsRecord::* Flag = nullptr;
  int32_t GuiSettingsRecord::* Number = nullptr;
  // Matters only for rows with Number set; the text and check box rows name a value just to reach
  // the later places of the positional initializer.
  NumberText Parse = NumberText::SystemLocale;
  // "Output Format" fills all nine places, so a tenth choice needs a larger array. The position is
  // the number kept in the profile: "inch" is 1 and "stl" is 5. Inserting a choice before others
  // would change the meaning of numbers already stored.
  std::array<const char*, 9> Items = {};  // the choices of a combo box; unused places null
  const char* TooltipTitle = "";
  const char* TooltipText = "";
};

using R = GuiSettingsRecord;

// The order within a tab is the display order. Rows are initialized by position, so a new struct
// field belongs at the end unless every row is changed. QT_TRANSLATE_NOOP leaves a plain literal,
// which lets the table be static and be translated later.
const SettingsRowSpec kRows[] = {
    {"Input", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Ignore Formats"), ParamRowKind::TextField,
     &R::IgnoreFormats, nullptr, nullptr, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Ignore Formats"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators",
                       "Indicate the file format(s) (e.g. stl, slc, sli, cli...) in the input directory for which no "
                       "supports will be generated.<br /> Multiple formats can be separated by a semicolon ';'")},
    {"Input", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Units"), ParamRowKind::ComboBox, nullptr, nullptr,
     &R::Units, NumberText::SystemLocale,
     {QT_TRANSLATE_NOOP("SettingsParamsCreators", "mm"), QT_TRANSLATE_NOOP("SettingsParamsCreators", "inch")},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Units"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Choose to work in millimeters or inches.")},
    {"Input", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Treat Subfolders As Platform"), ParamRowKind::CheckBox,
     nullptr, &R::TreatSubfoldersAsPlatforms, nullptr, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Treat Subfolders As Platform"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators",
                       "Automatically generate supports for multiple parts on multiple platforms.<br /> Each user "
                       "created subfolder in the input directory will be recognized as a distinct platform.<br /> "
                       "Each part in every subfolder will have supports generated with the same parameters.<br /> "
                       "Parts do not have to be merged beforehand since Vorpex processes individual parts more "
                       "efficiently.")},
    {"Input", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Reuse Point Calculation"), ParamRowKind::CheckBox, nullptr,
     &R::TryAndReusePointCalculations, nullptr, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Reuse Point Calculation"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators",
                       "Vorpex will attempt to expedite support generation by utilizing a previously generated "
                       "intermediate file with extension '.vorpex_pnts'.")},
    {"Output", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Output Format"), ParamRowKind::ComboBox, nullptr, nullptr,
     &R::OutputFormat, NumberText::Decimal,
     {QT_TRANSLATE_NOOP("SettingsParamsCreators", "input format + stl"),
      QT_TRANSLATE_NOOP("SettingsParamsCreators", "slc + stl"), QT_TRANSLATE_NOOP("SettingsParamsCreators", "sli + stl"),
      QT_TRANSLATE_NOOP("SettingsParamsCreators", "cli + stl"),
      QT_TRANSLATE_NOOP("SettingsParamsCreators", "input format"), QT_TRANSLATE_NOOP("SettingsParamsCreators", "stl"),
      QT_TRANSLATE_NOOP("SettingsParamsCreators", "slc"), QT_TRANSLATE_NOOP("SettingsParamsCreators", "sli"),
      QT_TRANSLATE_NOOP("SettingsParamsCreators", "cli")},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Output Format"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Output desired file format.")},
    {"Output", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Prefix"), ParamRowKind::TextField, &R::Prefix, nullptr,
     nullptr, NumberText::SystemLocale, {}, QT_TRANSLATE_NOOP("SettingsParamsCreators", "Prefix"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Text can be added to the beginning of the file name.")},
    {"Output", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Suffix"), ParamRowKind::TextField, &R::Postfix, nullptr,
     nullptr, NumberText::SystemLocale, {}, QT_TRANSLATE_NOOP("SettingsParamsCreators", "Suffix"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Text can be appended to the end of the file name.")},
    {"Output", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Baseplate Prefix"), ParamRowKind::TextField,
     &R::BaseplatePrefix, nullptr, nullptr, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Prefix"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Text can be added to the beginning of the baseplate file name.")},
    {"Output", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Baseplate Suffix"), ParamRowKind::TextField,
     &R::BaseplatePostfix, nullptr, nullptr, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Suffix"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Text can be appended to the end of the baseplate file name.")},
    {"Output", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Colored Stl"), ParamRowKind::CheckBox, nullptr,
     &R::EnableColoredStl, nullptr, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Colored Stl"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators",
                       "STL files will be exported with color information, which is helpful in inspecting Vorpex "
                       "supports.<br /> Note: 3D Lightyear does not support the STL color file format.<br /> Thus to "
                       "avoid build failure, disable the color option when utilizing a 3D systems machine.")},
    {"Output", QT_TRANSLATE_NOOP("SettingsParamsCreators", "To Separate Support Folder"), ParamRowKind::CheckBox,
     nullptr, &R::EnableSupportFolder, nullptr, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "To Separate Support Folder"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators",
                       "To organize output files, supports can be placed in a separate folder located in the input "
                       "directory.<br /> If utilizing 'Treat Subfolders As Platform', the support folder will be "
                       "placed within the subfolder.")},
    {"Output", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Overwrite Existing Files"), ParamRowKind::CheckBox,
     nullptr, &R::OverWriteExistingFiles, nullptr, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Overwrite Existing Files"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators",
                       "Overwrite existing files with the same name in the output location.")},
    {"Processing", QT_TRANSLATE_NOOP("SettingsParamsCreators", "Maximum Number Of Cores Used"),
     ParamRowKind::IntegerField, nullptr, nullptr, &R::MaxNumberOfCores, NumberText::SystemLocale, {},
     QT_TRANSLATE_NOOP("SettingsParamsCreators", "Maximum Number Of Cores Used"),
     QT_TRANSLATE_NOOP("SettingsParamsCreators",
                       "Assign the number of CPU cores vorpex will utilize to generate supports. The default value is "
                       "set to 0, which will allow Vorpex to use all available cores whenever possible.")},
};

// A text that is no number gives 0 (both parsers return 0 then).
int32_t ParseNumber(const QString& text, NumberText parse) {
  // Ignores the system locale and takes no group separators: "1,000" gives 0, as does a value
  // beyond 32 bits such as "3000000000".
  if (parse == NumberText::Decimal) return text.toInt(nullptr, 10);
  // Follows the user's number format: "1,000" is 1000 under a US English locale. Overflow also
  // gives 0, and no success flag is asked for, so a failure looks the same as an entered 0.
  return QLocale::system().toInt(text);
}

// Builds the descriptor of one row. The closures copy the record pointer and the member pointer,
// not the row specification, and reach the record anew on each call, so a profile loaded into the
// same record is seen by existing getters.
ParamRowDescriptor Describe(const SettingsRowSpec& rowSpec, GuiSettingsRecord* profile) {
  ParamRowDescriptor::Getter getter;
  ParamRowDescriptor::Setter setter;
  if (rowSpec.Text != nullptr) {
    getter = [profile, field = rowSpec.Text] { return QString::fromStdWString(profile->*field); };
    setter = [profile, field = rowSpec.Text](const QString& text) { profile->*field = text.toStdWString(); };
  } else if (rowSpec.Flag != nullptr) {
    getter = [profile, field = rowSpec.Flag] { return profile->*field ? QStringLiteral("true") : QStringLiteral("false"); };
    // The comparison is exact and case-sensitive: "True" or "1" stores false. The getter writes
    // the same two words, so a value survives the round trip.
    setter = [profile, field = rowSpec.Flag](const QString& text) { profile->*field = text == QLatin1String("true"); };
  } else {
    getter = [profile, field = rowSpec.Number] { return QString::number(profile->*field); };
    // No range check follows the parsing, so "-4" is stored as -4. For a combo box the text is the
    // index as digits, for example "1" for "inch".
    setter = [profile, field = rowSpec.Number, parse = rowSpec.Parse](const QString& text) {
      profile->*field = ParseNumber(text, parse);
    };
  }
  ParamRowDescriptor row(Tr(rowSpec.Label), QString(), std::move(getter), std::move(setter), Tr(rowSpec.TooltipTitle),
                         Tr(rowSpec.TooltipText));
  // The kind and the choices are not constructor arguments here, so they are set before the
  // descriptor is handed on.
  row.Kind = rowSpec.Kind;
  // Skips the unused places: "Units" yields two items, 0 and 1. Filled places must come first
  // without a gap, or the item positions would no longer equal the places in the table.
  for (const char* item : rowSpec.Items)
    if (item != nullptr) row.ComboItems << Tr(item);
  return row;
}

// The label does not select the rows; the method does, through its own literal. The window
// controller's prefixes and combo list indexes count tabs in this same order, so a reordering has
// to be made there too.
constexpr SettingsTab kTabs[] = {
    {"Input", &SettingsParamsCreators::CreateInputParams},
    {"Output", &SettingsParamsCreators::CreateOutputParams},
    {"Processing", &SettingsParamsCreators::CreateProcessingParams},
    {"Debug", &SettingsParamsCreators::CreateDebugParams},
};

}  // namespace

// The span refers to a static array and stays valid for the whole run.
std::span<const SettingsTab> SettingsTabs() { return kTabs; }

// Only stores the pointer; the record is first read or written when a row's getter or setter runs.
SettingsParamsCreators::SettingsParamsCreators(GuiSettingsRecord* profile) : m_Profile(profile) {}

CategoryCreator SettingsParamsCreators::Creator(Create create) {
  // The row group argument is ignored because the rows go directly to the owner. The closure holds
  // a plain `this`, which must still be valid when it is called.
  return [this, create](ResetNotifyBase* owner, RowGroupVector&) { (this->*create)(owner); };
}

// Compares the characters, since equal literals need not share an address. An unknown label adds
// no rows and reports nothing.
void SettingsParamsCreators::Build(ResetNotifyBase* owner, const char* tab) {
  for (const SettingsRowSpec& rowSpec : kRows) {
    if (std::strcmp(rowSpec.Tab, tab) != 0) continue;
    // The owner is both the container that receives the row and the parent given to it.
    owner->AddChild(std::make_shared<ParamRowViewModel>(Describe(rowSpec, m_Profile), owner));
  }
}

void SettingsParamsCreators::CreateInputParams(ResetNotifyBase* owner) { Build(owner, "Input"); }

void SettingsParamsCreators::CreateOutputParams(ResetNotifyBase* owner) { Build(owner, "Output"); }

void SettingsParamsCreators::CreateProcessingParams(ResetNotifyBase* owner) { Build(owner, "Processing"); }

// Gives the "Debug" entry of the tab table a method to call, so users of the table need no special
// case.
void SettingsParamsCreators::CreateDebugParams(ResetNotifyBase*) {}

}  // namespace VorpexGUI
