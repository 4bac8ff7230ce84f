// Every test of this binary runs with the engine started once.
#include "device/svglib/dom/EngineInit.h"

#include <gtest/gtest.h>

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override { svg::fini(); }
};

[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace

// GStreamer's start interns thousands of names, and GLib keeps their storage blocks for the life
// of the process by design (tools/lsan.supp names them). GLib is built without frame pointers,
// so the fast unwinder's stack of such a block ends in g_malloc and the suppression cannot
// match: this binary unwinds fully at each allocation (slower under the address sanitizer
// only; the environment's ASAN_OPTIONS still apply on top).
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
