// BackgroundFetch: the fetch an accessor's get left to a copy (ResAc::leaveFetchToCopy), made
// and read on one of its factory's background threads for an asker that must never wait on the
// network (the frame loop), then adopted by the accessor. One asking thread; not copyable.
#pragma once

#include "device/resac/ResAc.h"

#include <exception>
#include <functional>
#include <memory>

namespace resac {

class BackgroundFetch {
public:
    // What is read of the fetched copy, on the background thread, once its get returned true.
    // It keeps what it read itself (shared with the asker); what it throws is the fetch's failure.
    using Reader = std::function<void(ResAc& copy)>;

    // The fetch `owner`'s last get left to a copy (leaveFetchToCopy returned true before it),
    // started at once; null when the get left nothing (the content was found elsewhere, and the
    // owner reads it as ever) or the owner has no factory.
    static std::unique_ptr<BackgroundFetch> of(const ResAcPtr& owner, ResAc::GetType type, Reader read);
    // A fetch under way is abandoned: its thread ends within a network wait step.
    ~BackgroundFetch();
    BackgroundFetch(const BackgroundFetch&) = delete;
    BackgroundFetch& operator=(const BackgroundFetch&) = delete;

    // Never waits: whether the copy's get and read have ended. While every background thread a
    // fetch may take is taken (CheckThreads::kMaxFetches, the rest kept for the freshness checks)
    // the fetch has not begun, and each call tries again to begin it.
    bool done();
    // Once done, the copy becomes what the owner reads (ResAc::adoptNetworkCopy: its answer's
    // validators ask about the next change); the failure of its get or of the read, null if none.
    // The copy's get answering false (nothing to read) counts as no failure, and `read` did not run.
    std::exception_ptr adopt();
    // Once done: whether the copy's get answered true (and `read` ran).
    bool got() const;

private:
    struct State;
    BackgroundFetch(ResAcPtr owner, std::shared_ptr<State> state);
    bool start();

    ResAcPtr m_pOwner;
    std::shared_ptr<State> m_pState;
};

} // namespace resac
