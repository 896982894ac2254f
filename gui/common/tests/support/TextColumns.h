#pragma once

#include <gtest/gtest.h>

class QLabel;

namespace VorpexGUI::testing {

// The columns of a label's text line up as the user sees them: every
// character of the text is as wide as any other in the label's font
// (whatever the font's name or its fixed-pitch flag says), and every line
// whose description starts at `column` (a blank before it) starts it at one
// x. Fails naming the characters or lines that differ.
::testing::AssertionResult ColumnsLineUp(const QLabel& label, int column);

}  // namespace VorpexGUI::testing
