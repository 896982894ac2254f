#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "gui/batch/ProcessingOperator.h"
#include "gui/common/GuiSettingsProfile.h"
#include "gui/common/WindowViewModelBase.h"
#include "parameters/Parameters.h"

namespace VorpexGUI {

class FileRowViewModel;
class QSettingsEx;

// Told when the parameter editor closes: the "Parameter File" row rereads
// its path (the editor may have saved another file).
class EditorCloseNofier : public ICloseNotifier {
 public:
  explicit EditorCloseNofier(FileRowViewModel& row) : m_Row(row) {}
  void OnClose() override;

 private:
  FileRowViewModel& m_Row;
};

// The same for the settings editor and the "Settings Profile" row.
class SettingsCloseNofier : public ICloseNotifier {
 public:
  explicit SettingsCloseNofier(FileRowViewModel& row) : m_Row(row) {}
  void OnClose() override;

 private:
  FileRowViewModel& m_Row;
};

// The main window's view model ("rootModel" of StandaloneWindow.qml): the
// three rows (working folder, parameter file, settings profile), drops, and
// Go, which checks the three, loads the profile and hands the batch to the
// start callback. GUI thread only; boxes go through UserDialogs(), titled
// "VorpexGUI".
class StandaloneViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString WindowTitle READ WindowTitle CONSTANT)

 public:
  // Starts a batch; the parameters point at the view model's own record,
  // which stays valid until the next Go.
  using StartCallback = std::function<void(const ProcessingParameters& parameters)>;
  // True while a batch runs.
  using BusyTest = std::function<bool()>;

  // `settings` is not owned and must outlive the object; the rows read
  // their paths from it.
  StandaloneViewModel(QString version, Vorpex::TechnologyMask technologyMask, QSettingsEx* settings);
  ~StandaloneViewModel() override;

  void SetStartCallback(StartCallback callback) { m_StartCallback = std::move(callback); }
  void SetBusyTest(BusyTest busy) { m_BusyTest = std::move(busy); }

  // "Veltrane Vorpex " followed by the version text.
  QString WindowTitle() const;

  // Go. Refused with a warning while a batch runs. Then, stopping with a
  // warning at the first that fails: the working folder exists (and its
  // path can be passed to the generator: no double quote, no control
  // character); the parameter file exists (the same about its path) and
  // reads as a parameter file; the settings profile exists and reads as a
  // profile, into a record of defaults (a file that does not read is
  // refused with its loader's reason, naming it, on the warning's last
  // line). The profile's parameter file is
  // replaced by the row's; paths are made absolute. Then the start
  // callback. True when it was called.
  Q_INVOKABLE bool GoAction();
  // A dropped URL (its text): a local folder goes to the "Directory" row,
  // an existing file whose complete suffix is exactly "vorpex_par" or
  // "vorpex_gui_par" to the parameter file or the settings profile row, as
  // an absolute path. Anything else is ignored.
  Q_INVOKABLE void OnDroppedItem(QVariant url);

  FileRowViewModel* DirectoryRow() const { return m_DirectoryRow.get(); }
  FileRowViewModel* ParamsFileRow() const { return m_ParamsFileRow.get(); }
  FileRowViewModel* SettingsFileRow() const { return m_SettingsFileRow.get(); }
  ICloseNotifier* EditorCloseNotifier() { return m_EditorCloseNotifier.get(); }
  ICloseNotifier* SettingsCloseNotifier() { return m_SettingsCloseNotifier.get(); }
  // The record the last Go loaded and handed to the batch.
  const GuiSettingsRecord& BatchSettings() const { return m_BatchSettings; }

 private:
  // A warning titled "VorpexGUI"; false.
  bool Refuse(const QString& text) const;
  // False after a warning when the path cannot go to the generator.
  bool PassablePath(const QString& path, const QString& what) const;

  Vorpex::TechnologyMask m_TechnologyMask;
  GuiSettingsRecord m_BatchSettings;
  QSettingsEx* m_Settings;
  QString m_Version;
  std::unique_ptr<FileRowViewModel> m_DirectoryRow;
  std::unique_ptr<FileRowViewModel> m_ParamsFileRow;
  std::unique_ptr<FileRowViewModel> m_SettingsFileRow;
  std::unique_ptr<EditorCloseNofier> m_EditorCloseNotifier;
  std::unique_ptr<SettingsCloseNofier> m_SettingsCloseNotifier;
  StartCallback m_StartCallback;
  BusyTest m_BusyTest;
};

}  // namespace VorpexGUI
