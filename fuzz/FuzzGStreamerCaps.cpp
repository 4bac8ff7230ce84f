// Stream descriptions from any caps text GStreamer parses: a description or a refusal, never
// anything else; the flags and NAL length sizes stay within their ranges.
#include "device/svglib/media/GStreamerCaps.h"
#include "device/svglib/media/GstHelpers.h"

#include <gst/gst.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// GStreamer's caps parser leaks (by its own design, in a recursion deeper than any leak
// suppression can name) on text of about a hundred nested lists; the player never parses caps
// text from outside (its caps come from GStreamer's own elements), so such text is no input.
constexpr int kMaxNesting = 16;

bool nestedTooDeep(const std::string& text)
{
    int depth = 0;
    for (char c : text) {
        if (c == '{' || c == '[' || c == '<' || c == '(')
            ++depth;
        else if (c == '}' || c == ']' || c == '>' || c == ')')
            --depth;
        if (depth > kMaxNesting)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_ready = qov_gst_init();
    if (!s_ready)
        std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (nestedTooDeep(text))
        return 0;
    GstCaps* caps = gst_caps_from_string(text.c_str());
    if (!caps)
        return 0;
    bool complete = true, framed = true;
    int nal = -1;
    try {
        auto info = svg::GStreamerCaps::infoFromCaps(caps, "eng", false, complete, framed, nal);
        if (!info || info->codec == QOV_CODEC_UNKNOWN)
            std::abort();
        if (nal != 0 && nal != 1 && nal != 2 && nal != 4)
            std::abort();
    } catch (const std::runtime_error&) {
        // a refusal
    }
    gst_caps_unref(caps);
    return 0;
}
