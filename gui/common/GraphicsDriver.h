#pragma once

namespace VorpexGUI {

// Mesa's driver (<name>_dri.so) is unloaded when the X display closes, before
// LeakSanitizer looks at exit; what the driver still held then looks leaked,
// and its frames have no library left to name them by. Keeping it loaded
// keeps its references visible to the checker. Call once a window has been
// drawn through OpenGL and before the application object goes; later calls
// change nothing.
void KeepGraphicsDriverLoaded();

}  // namespace VorpexGUI
