#include "device/resac/internal/CheckThreads.h"

#include <exception>
#include <system_error>
#include <utility>

namespace resac {

std::list<std::thread> CheckThreads::takeEndedLocked()
{
    std::list<std::thread> ended;
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (it->ended) {
            ended.push_back(std::move(it->thread));
            it = m_slots.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

bool CheckThreads::start(std::function<void()> job, const URI::Origin& server)
{
    return startAs(std::move(job), false, server);
}

bool CheckThreads::startFetch(std::function<void()> job, const URI::Origin& server)
{
    return startAs(std::move(job), true, server);
}

bool CheckThreads::startAs(std::function<void()> job, bool fetch, const URI::Origin& server)
{
    std::list<std::thread> ended;
    bool started = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        ended = takeEndedLocked();
        size_t fetches = 0, ofServer = 0, fetchesOfServer = 0;
        for (const Slot& s : m_slots) {
            const bool same = s.server == server;
            fetches += s.fetch ? 1 : 0;
            ofServer += same ? 1 : 0;
            fetchesOfServer += s.fetch && same ? 1 : 0;
        }
        if (!m_bStopped && m_slots.size() < kMaxRunning && ofServer < kMaxPerServer &&
            (!fetch || (fetches < kMaxFetches && fetchesOfServer < kMaxFetchesPerServer))) {
            Slot& slot = m_slots.emplace_back();
            slot.fetch = fetch;
            slot.server = server;
            try {
                slot.thread = std::thread([this, &slot, run = std::move(job)]() mutable {
                    {
                        // Dropped here, not with the slot: what the job holds (a transfer and its
                        // factory's handles) goes before stop() may return.
                        auto owned = std::move(run);
                        try {
                            owned();
                        } catch (...) {
                        }
                    }
                    std::lock_guard<std::mutex> lock(m_lock);
                    slot.ended = true;
                });
                started = true;
            } catch (const std::system_error&) {
                m_slots.pop_back();
            }
        }
    }
    // Ended threads only return: joining them waits for nothing.
    for (std::thread& t : ended)
        t.join();
    return started;
}

void CheckThreads::stop()
{
    std::list<Slot> slots;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_bStopped = true;
        slots.swap(m_slots);
    }
    // Out of the lock: each thread takes it once to mark its slot, now in `slots`.
    for (Slot& s : slots)
        if (s.thread.joinable())
            s.thread.join();
}

size_t CheckThreads::running() const
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const Slot& s : m_slots)
        n += s.ended ? 0 : 1;
    return n;
}

} // namespace resac
