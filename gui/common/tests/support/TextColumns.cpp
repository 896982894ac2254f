/*
 * Measures a label's text in its own font and groups the results in two maps keyed by width:
 * characters by their advance, and lines by the x at which their description starts. The columns
 * line up when each map ends with exactly one key; otherwise the extra keys and their values make
 * up the failure message.
 */
#include "gui/common/tests/support/TextColumns.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMap>
#include <QString>
#include <QStringList>

namespace VorpexGUI::testing {

::testing::AssertionResult ColumnsLineUp(const QLabel& label, int column) {
  const QFontMetricsF metrics(label.font());
  QMap<qreal, QString> advances;  // advance -> the characters that have it
  QMap<qreal, QStringList> starts;  // x of the description -> its lines
  for (const QString& line : label.text().split(QLatin1Char('\n'))) {
    for (const QChar c : line)
      if (!advances[metrics.horizontalAdvance(c)].contains(c)) advances[metrics.horizontalAdvance(c)] += c;
    // The size test keeps both indexes in range, given a column of at least 1. For column 8,
    // line[7] must be a blank and line[8] not; other lines are left out.
    if (line.size() > column && line[column - 1] == QLatin1Char(' ') && line[column] != QLatin1Char(' '))
      starts[metrics.horizontalAdvance(line.left(column))] << line;
  }
  // Without this, a wrong column would match no line and pass unnoticed.
  if (starts.isEmpty()) return ::testing::AssertionFailure() << "no line has a description at column " << column;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (advances.size() != 1) {
    result = ::testing::AssertionFailure() << "characters of unequal widths in " << label.font().family().toStdString()
                                           << ":";
    for (auto a = advances.cbegin(); a != advances.cend(); ++a)
      result << " " << a.key() << " \"" << a.value().toStdString() << "\"";
  }
  if (starts.size() != 1) {
    // Replaces the result only if the widths passed, so that an earlier message is kept and
    // extended.
    if (result) result = ::testing::AssertionFailure();
    result << " descriptions at unequal x:";
    for (auto s = starts.cbegin(); s != starts.cend(); ++s)
      result << " " << s.key() << " (\"" << s.value().front().toStdString() << "\")";
  }
  return result;
}

}  // namespace VorpexGUI::testing
