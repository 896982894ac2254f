#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/Registry.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI::testing {

// The process's application for front-end tests, made on first use:
// QT_QPA_PLATFORM=offscreen, the software scene graph, the program's
// organisation and application names, the font substitutions and the
// resource tree. Settings of both scopes go to a private temporary folder
// (QSettings' paths, and $XDG_CONFIG_HOME for the registry stand-in's user
// hive, through which the front end keeps its settings), so no test touches
// the user's own settings.
QApplication& TestApplication();

// Processes Qt's events until `done` holds; false when the time ran out.
bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Stands in for the desktop's opener (xdg-open) for its lifetime: PATH names
// only a private folder, which holds, unless `exitStatus` is negative, an
// "xdg-open" that writes its arguments, one a line, to a file and exits with
// `exitStatus`.
class ScopedFakeOpener {
 public:
  explicit ScopedFakeOpener(int exitStatus);
  ~ScopedFakeOpener();
  ScopedFakeOpener(const ScopedFakeOpener&) = delete;
  ScopedFakeOpener& operator=(const ScopedFakeOpener&) = delete;

  // What it was called with; empty before it ran.
  std::string Arguments() const;

 private:
  Vorpex::Platform::testing::TempFolder m_Folder;
  QByteArray m_Path;
};

// Points the user-scope settings (QSettings) and the registry stand-in's
// hives at a fresh temporary folder for its lifetime: both then use
// Root()/Veltrane/Vorpex.conf.
class ScopedSettingsFolder {
 public:
  ScopedSettingsFolder();
  ~ScopedSettingsFolder();
  ScopedSettingsFolder(const ScopedSettingsFolder&) = delete;
  ScopedSettingsFolder& operator=(const ScopedSettingsFolder&) = delete;

  // The user hive: the folder that stands for $XDG_CONFIG_HOME.
  const std::filesystem::path& Root() const { return m_Root; }
  std::filesystem::path SettingsFile() const { return m_Root / "Veltrane" / "Vorpex.conf"; }

 private:
  Vorpex::Platform::testing::TempFolder m_Folder;
  std::filesystem::path m_Root;
  std::unique_ptr<Vorpex::Platform::ScopedRegistryRoots> m_Roots;
};

}  // namespace VorpexGUI::testing
