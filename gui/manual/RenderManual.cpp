// Build-time tool: renders the user guide's Markdown into the PDF that the
// About window's "PDF Manual" button opens.
//
//   vorpex_render_manual SOURCE.md TARGET.pdf
//
// Qt lays the text out (QTextDocument, with page numbers) and writes the
// PDF (QPdfWriter) on its offscreen platform, so no display is needed. The
// PDF goes to a working file beside the target, which replaces the target
// only when it is complete.

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace {

// The Markdown reader gives code spans and blocks the platform's fixed font,
// which the offscreen platform does not know: they get a monospace family.
void UseMonospaceForCode(QTextDocument& document) {
  const QString platformFixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  QFont monospace(QStringLiteral("monospace"));
  monospace.setStyleHint(QFont::Monospace);
  monospace.setFixedPitch(true);
  QTextCharFormat code;
  code.setFontFamily(QFontInfo(monospace).family());
  code.setFontFixedPitch(true);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().fontFamily() != platformFixed) continue;
      QTextCursor cursor(&document);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.mergeCharFormat(code);
    }
  }
}

// Markdown tables get columns of equal width; each column gets a share of
// the width by the square root of its longest cell instead, at least a
// sixth, so short option columns stay narrow without breaking their words.
void FitTableColumns(QTextDocument& document) {
  for (QTextFrame* frame : document.rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (table == nullptr) continue;
    QVector<double> longest(table->columns(), 1);
    for (int row = 0; row < table->rows(); ++row) {
      for (int column = 0; column < table->columns(); ++column) {
        const QTextTableCell cell = table->cellAt(row, column);
        QTextCursor cursor(&document);
        cursor.setPosition(cell.firstPosition());
        cursor.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
        longest[column] = std::max<double>(longest[column], cursor.selectedText().size());
      }
    }
    double total = 0;
    for (double& length : longest) total += (length = std::sqrt(length));
    QVector<QTextLength> widths;
    double shares = 0;
    for (double& length : longest) shares += (length = std::max(length / total, 1.0 / 6));
    for (double length : longest) widths << QTextLength(QTextLength::PercentageLength, 100 * length / shares);
    QTextTableFormat format = table->format();
    format.setColumnWidthConstraints(widths);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    table->setFormat(format);
  }
}

int Fail(const char* what, const QString& path) {
  std::fprintf(stderr, "vorpex_render_manual: %s %s\n", what, qPrintable(path));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorpex_render_manual SOURCE.md TARGET.pdf\n");
    return 2;
  }
  // A write past a file-size limit fails the save (EFBIG) and leaves the
  // previous guide, as the programs' writes do, instead of ending the
  // renderer with the working file half-written.
  std::signal(SIGXFSZ, SIG_IGN);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const QString source = QString::fromLocal8Bit(argv[1]);
  const QString target = QString::fromLocal8Bit(argv[2]);

  QFile input(source);
  if (!input.open(QIODevice::ReadOnly)) return Fail("cannot read", source);
  const QString markdown = QString::fromUtf8(input.readAll());

  QTextDocument document;
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(10);
  document.setDefaultFont(font);
  document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
  if (document.isEmpty()) return Fail("nothing to render in", source);
  UseMonospaceForCode(document);
  FitTableColumns(document);

  QSaveFile output(target);
  if (!output.open(QIODevice::WriteOnly)) return Fail("cannot write", target);
  {
    QPdfWriter writer(&output);
    writer.setTitle(QStringLiteral("Vorpex User Guide"));
    writer.setCreator(QStringLiteral("Vorpex"));
    writer.setResolution(300);
    // The text gets margins of 2 cm and page numbers from QTextDocument::print.
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(), QPageLayout::Millimeter));
    document.print(&writer);
  }
  if (!output.commit()) return Fail("cannot write", target);
  return 0;
}
