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

namespace {

// A program's pre-initialisers run before any library's constructor, its own constructors after
// them all; the sanitizer's runtime starts in the pre-initialiser linked before this one.
void uncheckLibraryStart(int, char**, char**)
{
    __lsan_disable();
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const s_uncheckLibraryStart)(int, char**, char**) =
    uncheckLibraryStart;

[[gnu::constructor(101)]] void checkFromTheProgramsStart()
{
    __lsan_enable();
}

} // namespace
#endif
