// BackgroundFetch: the fetch an accessor's get left to a copy (ResAc::leaveFetchToCopy), made
// and read on one of its factory's background threads for an asker that must never wait on the
// network (the frame loop), then adopted by the accessor. One asking thread; not copyable.
//
// The one way a body is read off the asker's thread and handed to its accessor: a feed, a
// document's reload, a picture's body read whole (whole). It runs on the factory's check
// threads, not on the media opens' workers: the fetch, its bound, its failure and its adoption
// are the accessor's, asked for by callers that never see the media; and those threads are the
// factory's, joined at its close once `closing()` makes every transfer give up, so no fetch
// outlives the factory it reads through. They are shared with the accessors' own checks
// (CheckThreads::kMaxRunning, of one server at most kMaxFetchesPerServer): a fetch that finds
// none free starts at a later look, as a check does. Dropping a fetch abandons its copy: its
// thread ends within a network wait step.
#pragma once

#include "device/resac/ResAc.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // What a body read whole makes of a copy whose get answered false (nothing to read).
    enum class IfNothing {
        Fails,       // the fetch's failure, as any body that did not come whole
        LeftToOwner, // no failure: the owner's own next get fetches it (the cache's stream)
    };
    // As `of`, the copy's body read to its end into memory, at most `maxBytes` of it, and held by
    // the copy (ResAc::holdBody), so that the owner that adopts it reads it without waiting on
    // the network (a picture decoded on the frame loop). A body past the bound is read no further
    // (tooLarge; the copy closed, no failure). One that ends before its length, or that the copy
    // does not hold whole for any other reason, is the fetch's failure; so is a get that found
    // nothing, unless `nothing` leaves it to the owner.
    static std::unique_ptr<BackgroundFetch> whole(const ResAcPtr& owner, ResAc::GetType type, size_t maxBytes,
                                                  IfNothing nothing = IfNothing::Fails);
    // As `whole`, on a copy of `owner` already fetched (its get answered true) and read from
    // its start up to just past `head`, the bytes read: no get, no request of its own, the body
    // read on from there (a look at the first bytes that found no clip). Null when `fetched` or
    // the owner's factory is missing.
    static std::unique_ptr<BackgroundFetch> wholeOn(const ResAcPtr& owner, ResAcPtr fetched, std::vector<uint8_t> head,
                                                    size_t maxBytes);
    // A fetch under way is abandoned: its thread ends within a network wait step.
    ~BackgroundFetch();
    BackgroundFetch(const BackgroundFetch&) = delete;
    BackgroundFetch& operator=(const BackgroundFetch&) = delete;

    // Never waits: whether the copy's get and read have ended. While every background thread a
    // fetch may take is taken (CheckThreads::kMaxFetches, the rest kept for the freshness checks;
    // kMaxFetchesPerServer for the copy's server) the fetch has not begun, and each call tries
    // again to begin it.
    bool done();
    // Once done, the copy becomes what the owner reads (ResAc::adoptNetworkCopy: its answer's
    // validators ask about the next change); the failure of its get or of the read, null if none.
    // The copy's get answering false (nothing to read) counts as no failure, and `read` did not run.
    std::exception_ptr adopt();
    // Once done: whether the copy's get answered true (and `read` ran).
    bool got() const;
    // Once done, for a body read whole: whether it went past its bound.
    bool tooLarge() const;
    // Once done, for a body read whole: that body, as the copy holds it (and the owner once it
    // adopted the copy); null when none is held (past the bound, failed, nothing found).
    std::shared_ptr<const std::vector<uint8_t>> body() const;
    // After adopt: whether the owner took the copy in (false: it had fetched on its own since,
    // and the copy went unused).
    bool adopted() const { return m_bAdopted; }

private:
    struct State;
    BackgroundFetch(ResAcPtr owner, std::shared_ptr<State> state);
    static std::unique_ptr<BackgroundFetch> make(const ResAcPtr& owner, ResAcPtr copy, ResAc::GetType type, Reader read,
                                                 size_t wholeBound, IfNothing nothing = IfNothing::Fails,
                                                 std::optional<std::vector<uint8_t>> head = std::nullopt);
    // Background thread, for `whole`: the copy's body into memory, held by the copy.
    static void readWhole(State& state);
    bool start();

    ResAcPtr m_pOwner;
    std::shared_ptr<State> m_pState;
    bool m_bAdopted = false;
};

} // namespace resac
