// The media signature sniffer and the served-type choice on arbitrary first bytes.
#include "device/svglib/media/MediaSignature.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sniffs the input once, then pairs that one signature with each served type in turn, trapping
// when a result breaks a rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const svg::MediaSignature s = svg::sniffMediaSignature(data, size);
    if (s && (!s.what || std::strlen(s.mime) == 0))
        __builtin_trap();
    static const char* const kServed[] = {"",          "application/octet-stream", "video/mp4", "text/html",
                                          "image/png", "application/dash+xml"};
    for (const char* served : kServed) {
        bool retyped = false;
        const ContentType played = svg::playedType(ContentType(served), s, retyped);
        // Retyping needs a recognised signature behind it and must name a type; an empty played
        // type passes only while retyped stays false.
        if (retyped && (!s || played.mimeType().empty()))
            __builtin_trap();
        (void)svg::unlikeSignature(played, s);
    }
    return 0;
}
