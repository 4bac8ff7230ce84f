// svg::init and svg::fini: engine start-up (CPU features, name quarks, trait maps, the hooks of
// the other engine parts) and shutdown, counted in pairs; svg::EngineHooks: the start-up and
// shutdown calls of parts that join later, each a function pointer its owner fills before
// svg::init runs (null: nothing to do). Main thread, before and after every other engine thread.
#pragma once

#include <string>

namespace svg {

struct EngineHooks {
    // Start-up, in call order after the name tables and trait maps.
    static void (*ms_pfnSMILInit)();              // svg::SMIL::init: the SMIL name quarks
    static void (*ms_pfnInitInitialProperties)(); // svg::Properties::initInitialProperties
    static void (*ms_pfnCairoInitFont)();         // svg::cairoInitFont
    static void (*ms_pfnInitFFMPEGSource2)();     // svg::initFFMPEGSource2
    // Shutdown, in call order.
    static void (*ms_pfnFiniPDF)();           // svg::finiPDF
    static void (*ms_pfnFiniRTSPSource2)();   // svg::finiRTSPSource2
    static void (*ms_pfnFiniFFMPEGSource2)(); // svg::finiFFMPEGSource2
    static void (*ms_pfnCairoFiniFont)();     // svg::cairoFiniFont
    static void (*ms_pfnWebKitShutdown)();    // svg::WebKit::shutdown
};

// The first call of a pairing does the work; later ones only count. The flag has no effect.
// Ends the process (status 1) on a processor without SSE2.
void init(bool flag = false);
// The call that brings the count back to 0 releases the engine's libraries; quarks, maps and
// CPU flags stay until the process ends.
void fini();
// The current start-up count.
int initCount();

} // namespace svg
