/*
 * Pictures sit in a deque in the order they were put, beside a running byte total that has to
 * change with each insertion and removal. Deadlines and the size cap act only in dropOld, which
 * put runs last and take runs first. No timer is involved, so an expired picture still counts in
 * bytes() and count() until the next put or take.
 */
#include "device/svglib/graphics/PageStills.h"

#include "device/svglib/web/StillWebView.h"
#include "device/svglib/web/WebKit.h"
#include "utils/qovlog.h"

#include <algorithm>

namespace svg {

namespace {

size_t bytesOf(const std::shared_ptr<WebView>& still)
{
    auto* s = dynamic_cast<const StillWebView*>(still.get());
    return s ? s->bytes() : 0;
}

} // namespace

void PageStills::put(const std::string& key, std::shared_ptr<WebView> still, Clock::time_point now)
{
    if (key.empty() || !still)
        return;
    auto same = std::find_if(m_vEntries.begin(), m_vEntries.end(), [&](const Entry& e) { return e.key == key; });
    if (same != m_vEntries.end()) {
        m_uBytes -= same->bytes;
        m_vEntries.erase(same);
    }
    // Read before the push, because std::move leaves `still` empty.
    const size_t bytes = bytesOf(still);
    m_vEntries.push_back({key, std::move(still), bytes, now, std::nullopt});
    m_uBytes += bytes;
    // The new entry is at the back, yet a picture larger than kMaxBytes by itself is dropped here
    // too.
    dropOld(now);
}

std::shared_ptr<WebView> PageStills::take(const std::string& key, int32_t width, int32_t height, Clock::time_point now)
{
    dropOld(now);
    for (auto it = m_vEntries.begin(); it != m_vEntries.end(); ++it) {
        if (it->key != key || !it->still->drawsFast(width, height))
            continue;
        std::shared_ptr<WebView> still = std::move(it->still);
        // Not the key: a page's address may carry a token.
        QOVLOG_DEBUG(gs_pWebKitLogger, "Page picture of %dx%d taken after %lld ms", width, height,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(now - it->at).count()));
        m_uBytes -= it->bytes;
        m_vEntries.erase(it);
        return still;
    }
    return nullptr;
}

void PageStills::clear()
{
    m_vEntries.clear();
    m_uBytes = 0;
}

void PageStills::presentationClosed(Clock::time_point now)
{
    const auto until = now + kWait;
    // A deadline already set stays, so a second close does not prolong the wait of older pictures.
    for (Entry& e : m_vEntries)
        if (!e.until)
            e.until = until;
}

void PageStills::dropOld(Clock::time_point now)
{
    for (auto it = m_vEntries.begin(); it != m_vEntries.end();) {
        // A picture asked for exactly at its deadline is still handed over.
        if (it->until && now > *it->until) {
            m_uBytes -= it->bytes;
            it = m_vEntries.erase(it);
        } else {
            ++it;
        }
    }
    while (!m_vEntries.empty() && m_uBytes > kMaxBytes) {
        m_uBytes -= m_vEntries.front().bytes;
        m_vEntries.pop_front();
    }
}

} // namespace svg
