// Address-sanitizer builds of programs that link GLib: the constructors of the libraries loaded
// with the program run with leak checking off, so that the first block of GLib's interned-name
// table is not reported. GLib makes that block in its constructor and drops it on purpose when
// the table grows (lookups stay lock-free); GLib has no frame pointers and its constructor no
// symbol, so no suppression can name the block's stack without also naming every constructor of
// every library, those of the modules opened later included. The program's own constructors,
// and everything after them, are checked. Linked into a program as an object (a library's unused
// object would not be); nothing in other builds.
#if defined(__SANITIZE_ADDRESS__)
#define QOV_LIBRARY_START_UNCHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOV_LIBRARY_START_UNCHECKED 1
#endif
#endif

#ifdef QOV_LIBRARY_START_UNCHECKED
#include <sanitizer/lsan_interface.h>

#include <dlfcn.h>

#include <cstdio>

namespace {

// A program's pre-initialisers run before any library's constructor, its own constructors after
// them all; the sanitizer's runtime starts in the pre-initialiser linked before this one.
void uncheckLibraryStart(int, char**, char**)
{
    __lsan_disable();
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const s_uncheckLibraryStart)(int, char**, char**) =
    uncheckLibraryStart;

// GLib drops its name table's array each time the table grows by 2,048 names. A program that
// does not unwind fully (the stand-in card: the unwinder deadlocks against Mesa's JIT frames)
// reports each dropped array with a stack that ends in g_malloc, which no suppression can tell
// from any other GLib allocation. Growing the table here, unchecked, to more names than a player
// interns (GStreamer and GObject types: about 7,000) leaves no growth for later. Looked up, not
// linked, so that programs without GLib stay without it.
constexpr int kReservedNames = 16384;

void reserveGLibNames()
{
    using Intern = unsigned (*)(const char*);
    auto intern = reinterpret_cast<Intern>(dlsym(RTLD_DEFAULT, "g_quark_from_string"));
    if (!intern)
        return;
    char name[32];
    for (int i = 0; i < kReservedNames; ++i) {
        std::snprintf(name, sizeof name, "qov-reserved-%d", i);
        intern(name);
    }
}

[[gnu::constructor(101)]] void checkFromTheProgramsStart()
{
    reserveGLibNames();
    __lsan_enable();
}

} // namespace
#endif
