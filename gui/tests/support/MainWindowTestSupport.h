#pragma once

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <filesystem>
#include <ostream>
#include <string>

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace VorpexGUI::testing {

QString Q(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& bytes);
bool Exists(const std::filesystem::path& path);

// A plain-XML GUI settings profile around `content`, the text of its
// document element ("<Output><Prefix>p_</Prefix></Output>", say).
std::string ProfileDocument(const std::string& content);
// A plain-XML support parameter file of the current version.
std::string ParameterDocument();

// The shown top-level window with this object name; null when there is none.
QQuickWindow* TopLevelWindow(const QString& objectName);
// The first item below `root` with this object name, depth first; null when
// there is none.
QQuickItem* FindItem(QQuickItem* root, const QString& objectName);
// The centre of an item in its window's coordinates.
QPoint Centre(const QQuickItem& item);

}  // namespace VorpexGUI::testing
