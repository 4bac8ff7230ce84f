// Address-sanitizer builds of programs that link GLib: GLib's four interning functions run with
// leak checking off on the calling thread, so that the arrays GLib's interned-name table drops on
// purpose each time it grows by 2,048 names (lookups stay lock-free) are not reported. Interned
// names live for the process by design. GLib has no frame pointers, so the fast unwinder's stack
// of such an array ends in g_malloc and no suppression can name it without naming every GLib
// allocation; a full unwind at each allocation makes the tests several times slower. The calls
// of the other libraries (GObject's type names, GStreamer's element and caps names) and of ours
// come here first; GLib's calls inside itself do not (the full-unwind entries of tools/lsan.supp
// still name those). An interning call runs no code of its callers, so only GLib's own blocks are
// left unchecked; what they point to (the names) counts as reachable. Linked into a program as an
// object, with GLibStartUnchecked.cpp; nothing in other builds.
#if defined(__SANITIZE_ADDRESS__)
#define QOV_GLIB_NAMES_UNCHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOV_GLIB_NAMES_UNCHECKED 1
#endif
#endif

#ifdef QOV_GLIB_NAMES_UNCHECKED
#include <glib.h>

#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#include <cstdlib>

namespace {

template <typename F> F next(const char* name)
{
    void* p = dlsym(RTLD_NEXT, name);
    if (!p)
        abort(); // GLib is linked with every program that links this object
    return reinterpret_cast<F>(p);
}

using FromString = GQuark (*)(const gchar*);
using Intern = const gchar* (*)(const gchar*);

// GLib's function called with leak checking off on this thread (the sanitizer's count nests).
template <typename R, typename F> R unchecked(F real, const gchar* string)
{
    __lsan_disable();
    R r = real(string);
    __lsan_enable();
    return r;
}

} // namespace

extern "C" {

GQuark g_quark_from_string(const gchar* string)
{
    static const FromString real = next<FromString>("g_quark_from_string");
    return unchecked<GQuark>(real, string);
}

GQuark g_quark_from_static_string(const gchar* string)
{
    static const FromString real = next<FromString>("g_quark_from_static_string");
    return unchecked<GQuark>(real, string);
}

const gchar* g_intern_string(const gchar* string)
{
    static const Intern real = next<Intern>("g_intern_string");
    return unchecked<const gchar*>(real, string);
}

const gchar* g_intern_static_string(const gchar* string)
{
    static const Intern real = next<Intern>("g_intern_static_string");
    return unchecked<const gchar*>(real, string);
}

} // extern "C"
#endif
