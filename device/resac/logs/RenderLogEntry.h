// svg::RenderLogEntry: one render-log record (type, document time, URI, text), made by the
// resource layer and the document runtime, drained by the playback controller. Movable value.
#pragma once

#include "device/svglib/smil/ClockValue.h"
#include "utils/URI.h"

#include <cstdint>
#include <string>
#include <utility>

namespace svg {

struct RenderLogEntry {
    using Type = int32_t;
    static constexpr Type TYPE_FILE_ERROR = 6;     // local-file accessor failures
    static constexpr Type TYPE_NETWORK_ALERT = 10; // network accessor and runtime network alerts

    RenderLogEntry() = default;
    RenderLogEntry(Type t, ClockValue time, URI u, std::string msg)
        : type(t), docTime(time), uri(std::move(u)), text(std::move(msg))
    {
    }

    // Text name of a type: "auxCmd", "alert", "info", "warning", "error", "debug", or "???"
    // for a value with no name.
    static std::string typeToString(Type type);

    Type type = 0;
    ClockValue docTime;
    URI uri;
    std::string text;
};

} // namespace svg
