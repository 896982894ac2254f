#pragma once

#include <QString>
#include <cstdio>

namespace Vorpex::Platform {
struct RegistryFailure;
}

// The lines the front end writes on its standard output and error.
namespace VorpexGUI {

// `text` and a line end on `stream` in UTF-8, flushed at once: a line that
// tells a failure is out before the program goes on.
void PrintLine(std::FILE* stream, const QString& text);

// "VorpexGUI: Couldn't write <settings file>: <the system's reason>" on the
// standard error.
void PrintSettingsUnwritten(const Vorpex::Platform::RegistryFailure& failure);

}  // namespace VorpexGUI
