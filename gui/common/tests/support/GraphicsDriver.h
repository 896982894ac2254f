#pragma once

namespace VorpexGUI::testing {

// Mesa's driver (<name>_dri.so) is unloaded when the X display closes, before
// LeakSanitizer looks at exit; what the driver still held then looks leaked.
// Keeping it loaded keeps its references visible to the checker. Call once a
// window has been drawn through OpenGL; later calls change nothing.
void KeepGraphicsDriverLoaded();

}  // namespace VorpexGUI::testing
