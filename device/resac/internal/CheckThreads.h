// resac::CheckThreads: the threads of one factory's background checks (a network accessor's
// freshness test), so that the factory's close waits for them. Thread-safe; one per factory.
#pragma once

#include "utils/URI.h"

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace resac {

class CheckThreads {
public:
    // Checks running at once at most (README, Limits): one more is refused and asked again at
    // its asker's next look.
    static constexpr size_t kMaxRunning = 16;
    // Of them, fetches of a body left to a copy (BackgroundFetch) at most (README, Limits): a
    // server that holds its bodies leaves the other half to the freshness checks.
    static constexpr size_t kMaxFetches = kMaxRunning / 2;
    // Of them, checks and fetches of one server at most (README, Limits): a server that holds its
    // answers, asked by any number of accessors, leaves half the threads to the other servers.
    static constexpr size_t kMaxPerServer = kMaxRunning / 2;
    // Of the fetches, those from one server at most (README, Limits), for the same reason.
    static constexpr size_t kMaxFetchesPerServer = kMaxFetches / 2;

    CheckThreads() = default;
    ~CheckThreads() { stop(); }
    CheckThreads(const CheckThreads&) = delete;
    CheckThreads& operator=(const CheckThreads&) = delete;

    // Runs `job`, a check of `server`, on a thread of its own, everything it holds released before
    // the thread counts as ended; false (`job` dropped unrun) once stopped, with kMaxRunning
    // running or kMaxPerServer of that server, or when no thread can be made. What `job` throws
    // is dropped.
    bool start(std::function<void()> job, const URI::Origin& server);
    // As start, for a fetch from `server`: false as well with kMaxFetches fetches running, or
    // kMaxFetchesPerServer of them from that server.
    bool startFetch(std::function<void()> job, const URI::Origin& server);
    // No check starts from now on; waits for the running ones. Their transfers give up once the
    // factory is closing (ResourceFactory::closing), so call it after that.
    void stop();
    size_t running() const;

private:
    struct Slot {
        std::thread thread;
        bool fetch = false;
        URI::Origin server;
        bool ended = false;
    };
    bool startAs(std::function<void()> job, bool fetch, const URI::Origin& server);
    // The threads of ended slots, their slots dropped: joined by the caller out of the lock.
    std::list<std::thread> takeEndedLocked();

    mutable std::mutex m_lock; // guards m_slots and m_bStopped
    std::list<Slot> m_slots;   // a list: a thread marks its own slot, which never moves
    bool m_bStopped = false;
};

} // namespace resac
