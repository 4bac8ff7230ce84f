/*
 * Fills a table of function pointers through dlopen and dlsym, handing out either a complete table
 * or null.
 */
#include "modeset/internal/JsonGlib.h"

#include <dlfcn.h>
#include <glib.h>

namespace modeset {

const JsonGlib* openJsonGlib(const char* soname)
{
    // Bound at once and kept for the life of the process, like a linked library.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "%s cannot be opened: %s", soname, dlerror());
        return nullptr;
    }
    auto* opened = new JsonGlib;
    // The first failed lookup clears this and the macro skips the remaining names, so only one
    // missing function is logged.
    bool complete = true;
// decltype takes the pointer type from the header without needing the symbol at link time.
#define QOV_JSONGLIB_BIND(name)                                                                                        \
    if (complete && !(opened->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)))) {                     \
        g_log(nullptr, G_LOG_LEVEL_WARNING, "%s has no function %s", soname, #name);                                   \
        complete = false;                                                                                              \
    }
    QOV_JSONGLIB_FUNCTIONS(QOV_JSONGLIB_BIND)
#undef QOV_JSONGLIB_BIND
    if (complete)
        return opened;
    // No pointer from the partial table has left this function, so unloading strands no caller.
    delete opened;
    dlclose(handle);
    return nullptr;
}

const JsonGlib* jsonGlib()
{
    // Static initialisation runs once, making concurrent first callers wait; a null result is kept
    // too.
    static const JsonGlib* const table = openJsonGlib(kJsonGlibSoname);
    return table;
}

} // namespace modeset
