#include "gui/common/GraphicsDriver.h"

#include <dlfcn.h>
#include <link.h>

#include <string_view>

namespace VorpexGUI {

void KeepGraphicsDriverLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        // The handle is never closed: the driver stays until the process ends.
        if (name.ends_with("_dri.so")) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace VorpexGUI
