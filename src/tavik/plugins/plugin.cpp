/*
 * Holds one plug-in library's handle, looks up its optional exit symbol, and keeps the name its
 * entry returned, read within a bound.
 */
#include "plugins/plugin.h"

#include "platform/platform.h"

TPlugin::TPlugin(void* hw) : F_Handle(hw) {}

void TPlugin::loadProcAddresses() { DLLExit = reinterpret_cast<TDLLExit>(platform::LibrarySymbol(F_Handle, "onExit")); }

bool TPlugin::setPluginName(const char* name) {
    size_t length = 0;
    // A nil name skips the length check and is kept as empty; a failed check returns before F_Name
    // is touched.
    if (name && !platform::TextLength(name, 1, MaxNameLength, length)) return false;
    F_Name = name ? std::string(name, length) : std::string();
    return true;
}
