// svg::PageStills: the last pictures of the pages of documents that closed, kept for the
// documents opened after them. A page element that goes with its document leaves the picture
// its page showed here under that page's content; an element of a new document that loads the
// same content at the same size takes it and shows it until its own view paints. One per
// runtime root (TopLevel::pageStills); player thread.
#pragma once

#include "device/svglib/web/WebView.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace svg {

class PageStills {
public:
    // Bytes of pictures waiting for their new document at once: eight full-HD pages (1920 x
    // 1080 x 4 bytes, 8.3 MB each). Past it the oldest go first.
    static constexpr size_t kMaxBytes = size_t(64) << 20;
    // How long a picture waits for the next presentation once the one that left it has closed
    // (presentationClosed): the replacement of a document is whole before the old one closes, so
    // its first pass comes within one open. The ten reopens of the fault schedule's page case
    // took theirs after 3 to 59 ms at load 30 (the DEBUG line "Page picture of WxH taken after",
    // logged at INFO for the measure); a picture not taken by then has no page to go to. While
    // its presentation plays, a picture waits for as long as kMaxBytes keeps it: the document that
    // left it may come again at any later turn of a playlist.
    static constexpr std::chrono::seconds kWait{10};

    using Clock = std::chrono::steady_clock;

    // Keeps `still` (a StillWebView) for `key`, in place of any other kept for it.
    void put(const std::string& key, std::shared_ptr<WebView> still, Clock::time_point now = Clock::now());
    // The picture kept for `key` whose size is width x height give or take a pixel, handed over
    // (it is kept no longer); null when none.
    std::shared_ptr<WebView> take(const std::string& key, int32_t width, int32_t height,
                                  Clock::time_point now = Clock::now());
    // The presentation that left the pictures kept now has closed: each waits kWait from here.
    void presentationClosed(Clock::time_point now = Clock::now());
    size_t bytes() const { return m_uBytes; }
    size_t count() const { return m_vEntries.size(); }
    void clear();

private:
    struct Entry {
        std::string key;
        std::shared_ptr<WebView> still;
        size_t bytes;
        Clock::time_point at;
        // Dropped after it; none while the presentation that left it plays.
        std::optional<Clock::time_point> until;
    };
    void dropOld(Clock::time_point now);

    std::deque<Entry> m_vEntries; // oldest first
    size_t m_uBytes = 0;
};

} // namespace svg
