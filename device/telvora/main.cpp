// The player program: every mode starts in telvora_main.
#include "device/telvora/TelvoraMain.h"

int main(int argc, char** argv)
{
    return telvora_main(argc, argv);
}

#if defined(__SANITIZE_ADDRESS__)
// GLib keeps its first interned-name block for the life of the process by design
// (tools/lsan.supp names it). GLib is built without frame pointers, so the fast unwinder's stack
// of that block ends in g_malloc and the suppression cannot match: an address-sanitizer build of
// the program unwinds fully at each allocation (the environment's ASAN_OPTIONS still apply on
// top).
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif
