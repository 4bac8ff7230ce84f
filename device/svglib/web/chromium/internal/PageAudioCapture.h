// svg::chromium::PageAudioCapture: where the browser's sound goes. On the player's sound server
// it loads a null sink for the browser and a socket of the browser's own (in a folder only the
// browser's user reaches); the browser plays into that sink (its environment names both), and
// the monitor of the sink is read back in 10 ms packets into PageAudio. The browser's streams
// carry no page identity: every page of the engine shares one stream and one level. A stream
// runs from the browser's first playing stream on that sink to the end of its last one.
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
