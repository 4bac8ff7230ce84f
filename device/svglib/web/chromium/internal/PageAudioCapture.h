// svg::chromium::PageAudioCapture: where the browser's sound goes. On the player's sound server
// it loads a null sink for the browser and a socket of the browser's own (in a folder only the
// browser's user reaches); the browser plays into that sink (its environment names both), and
// the monitor of the sink is read back in 10 ms packets into PageAudio. The browser's streams
// carry no page identity: every page of the engine shares one stream and one level. A stream
// runs from the browser's first playing stream on that sink to the end of its last one.
//
// When the engine starts it loads, on the player's sound server (the one the player's own
// PulseAudio client finds), a null sink for the browser and a socket of the browser's own (module-
// native-protocol-unix with anonymous access, in the web directory's chromiumsound/, a folder only
// the browser's user may enter); the browser gets PULSE_SERVER and PULSE_SINK for them. The sink's
// monitor is read back in 10 ms packets into the audio output that the views render with, at their
// sound level. The browser's streams carry no page identity, so every view of the engine plays at
// one level (the loudest of the open views); a stream runs while the browser has an uncorked
// stream on the sink, and the last playing view's close waits (within its 5 s bound) for it to
// end. Without a reachable sound server the browser plays nowhere (logged).
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace svg::chromium {

class PageAudio;

class PageAudioCapture {
public:
    explicit PageAudioCapture(PageAudio& audio);
    ~PageAudioCapture();
    PageAudioCapture(const PageAudioCapture&) = delete;
    PageAudioCapture& operator=(const PageAudioCapture&) = delete;

    // Connects to the player's sound server and sets the sink, the socket (in `socketDir`, made
    // for `uid`/`gid` when `switchUser`) and the capture up; false (logged) when that fails,
    // and the browser then plays nowhere.
    bool start(const std::string& socketDir, bool switchUser, uid_t uid, gid_t gid);
    // PULSE_SERVER and PULSE_SINK for the browser (none before a successful start).
    std::vector<std::string> childEnvironment() const;
    const std::string& sinkName() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace svg::chromium
