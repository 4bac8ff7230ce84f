// startEngineOnce: the engine started once for a benchmark program that runs scripts, and
// stopped when the program exits, before the script engine's library runs its own exit code
// (which crashes while the engine still runs); logging at the player's default level (INFO), as
// an unconfigured log4cxx would format every debug line. Header only; bench/ only.
#pragma once

#include "device/svglib/dom/EngineInit.h"
#include "utils/qovlog.h"

#include <cstdlib>

namespace qovbench {

inline void startEngineOnce()
{
    static const bool s_started = [] {
        qovlog::setLevel(qovlog::getRootLogger(), qovlog::Level::Info);
        svg::init(false);
        // Runs before the libraries' own exit code, which was registered before main.
        std::atexit([] { svg::fini(); });
        return true;
    }();
    (void)s_started;
}

} // namespace qovbench
