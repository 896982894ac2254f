/*
 * Writes whole lines to a standard stream, among them the report of settings that could not be
 * written.
 */
#include "gui/common/ProgramLines.h"

#include <QByteArray>

#include "gui/common/ProgramIdentity.h"
#include "platform/Registry.h"

namespace VorpexGUI {

void PrintLine(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // The length is passed explicitly, so a null character inside the text does not cut it short.
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void PrintSettingsUnwritten(const Vorpex::Platform::RegistryFailure& failure) {
  PrintLine(stderr, QString::fromLatin1(kProgramName) + QStringLiteral(": ") + QString::fromStdWString(failure.Text()));
}

}  // namespace VorpexGUI
