/*
 * Passes the command line to RunGuiProgram and exits with its result.
 */
#include "gui/GuiApplication.h"

int main(int argc, char** argv) { return VorpexGUI::RunGuiProgram(argc, argv); }
