// Every test of this binary runs with the engine started once.
#include "device/svglib/media/tests/EngineEnvironment.h"

// GStreamer's start interns thousands of names, and GLib keeps their storage blocks for the life
// of the process by design (tools/lsan.supp names them). GLib is built without frame pointers,
// so the fast unwinder's stack of such a block ends in g_malloc and the suppression by function
// cannot match; unwinding fully at every allocation makes the decoding tests far too slow under
// the address sanitizer. Leaks whose last frames lie in GLib are left out here, as the fuzz
// targets over documents do.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n";
}
