#include "device/resac/BackgroundFetch.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/internal/CheckThreads.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace resac {

struct BackgroundFetch::State {
    ResourceFactory* factory = nullptr;
    ResAcPtr copy;
    URI::Origin server; // the copy's, counted by the factory's fetch bounds
    ResAc::GetType type = ResAc::GET_DEFAULT;
    Reader read;
    size_t wholeBound = 0; // whole(): the most bytes its body keeps; 0: not read whole here
    IfNothing nothing = IfNothing::Fails;
    bool fetched = false;  // wholeOn(): the copy's get was made before, `head` read of it
    std::vector<uint8_t> head;
    bool started = false;  // the asker's only
    bool got = false;      // written by the thread before done
    bool tooLarge = false; // written by the thread before done
    std::shared_ptr<const std::vector<uint8_t>> body; // the body held whole; written before done
    std::exception_ptr failure;
    std::atomic<bool> done{false};
};

std::unique_ptr<BackgroundFetch> BackgroundFetch::of(const ResAcPtr& owner, ResAc::GetType type, Reader read)
{
    return make(owner, owner ? owner->networkCopy() : nullptr, type, std::move(read), 0);
}

std::unique_ptr<BackgroundFetch> BackgroundFetch::whole(const ResAcPtr& owner, ResAc::GetType type, size_t maxBytes,
                                                        IfNothing nothing)
{
    return make(owner, owner ? owner->networkCopy() : nullptr, type, nullptr, std::max<size_t>(maxBytes, 1), nothing);
}

std::unique_ptr<BackgroundFetch> BackgroundFetch::wholeOn(const ResAcPtr& owner, ResAcPtr fetched,
                                                          std::vector<uint8_t> head, size_t maxBytes)
{
    return make(owner, std::move(fetched), ResAc::GET_DEFAULT, nullptr, std::max<size_t>(maxBytes, 1), IfNothing::Fails,
                std::move(head));
}

std::unique_ptr<BackgroundFetch> BackgroundFetch::make(const ResAcPtr& owner, ResAcPtr copy, ResAc::GetType type,
                                                       Reader read, size_t wholeBound, IfNothing nothing,
                                                       std::optional<std::vector<uint8_t>> head)
{
    if (!owner || !owner->factory() || !copy)
        return nullptr;
    auto state = std::make_shared<State>();
    if (head) {
        state->fetched = true;
        state->head = std::move(*head);
    }
    state->factory = owner->factory();
    state->copy = std::move(copy);
    state->server = state->copy->server();
    state->type = type;
    state->read = std::move(read);
    state->wholeBound = wholeBound;
    state->nothing = nothing;
    std::unique_ptr<BackgroundFetch> fetch(new BackgroundFetch(owner, std::move(state)));
    fetch->start();
    return fetch;
}

BackgroundFetch::BackgroundFetch(ResAcPtr owner, std::shared_ptr<State> state)
    : m_pOwner(std::move(owner)), m_pState(std::move(state))
{
}

BackgroundFetch::~BackgroundFetch()
{
    if (!m_pState->done.load(std::memory_order_acquire))
        m_pState->copy->abandon();
}

bool BackgroundFetch::start()
{
    std::shared_ptr<State> s = m_pState;
    s->started = s->factory->checkThreads().startFetch(
        [s] {
            try {
                s->got = s->fetched || s->copy->get(s->type);
                if (s->got && s->wholeBound > 0)
                    readWhole(*s);
                else if (s->got && s->read)
                    s->read(*s->copy);
            } catch (...) {
                s->failure = std::current_exception();
            }
            s->read = nullptr; // what it holds goes with the thread's work, not with the asker's
            s->done.store(true, std::memory_order_release);
        },
        s->server);
    return s->started;
}

void BackgroundFetch::readWhole(State& state)
{
    ResAc& copy = *state.copy;
    const size_t bound = state.wholeBound;
    auto tooLarge = [&] {
        state.tooLarge = true;
        copy.close(); // the rest is not read: nothing waits on it
    };
    if (copy.isLengthKnown() && copy.length() > static_cast<int64_t>(bound))
        return tooLarge();
    // Grown as the bytes come, not reserved from the server's length: a server that names the
    // bound and sends nothing would hold that much memory in each waiting fetch.
    auto body = std::make_shared<std::vector<uint8_t>>(std::move(state.head));
    if (body->size() > bound)
        return tooLarge();
    uint8_t block[65536];
    for (;;) {
        size_t ask = sizeof block;
        const bool known = copy.isLengthKnown() && copy.length() >= 0;
        if (known) {
            const int64_t left = copy.length() - static_cast<int64_t>(body->size());
            if (left <= 0)
                break;
            ask = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(ask)));
        }
        // What has come (a partial read): a link that trickles fills the body as its bytes come.
        const size_t n = copy.read(block, ask, true);
        if (n == 0) {
            if (known) // a read inside the known length that ends: cut off on the way
                throw std::runtime_error(strfmt("the transfer ended at byte %lld of %lld",
                                                static_cast<long long>(body->size()),
                                                static_cast<long long>(copy.length())));
            break;
        }
        if (body->size() + n > bound)
            return tooLarge();
        body->insert(body->end(), block, block + n);
    }
    try {
        if (copy.holdBody(body))
            state.body = std::move(body);
    } catch (const std::exception&) {
        // Not held: the adoption tells it as a body that did not come whole.
    }
}

bool BackgroundFetch::done()
{
    if (!m_pState->started && !m_pState->factory->closing())
        start();
    return m_pState->done.load(std::memory_order_acquire);
}

std::exception_ptr BackgroundFetch::adopt()
{
    State& s = *m_pState;
    // A body read whole that the copy does not hold, past none of its bounds, did not come
    // (nothing found counts so unless it is the owner's to fetch).
    if (s.wholeBound > 0 && !s.failure && !s.tooLarge && !s.copy->wholeHere() &&
        (s.got || s.nothing == IfNothing::Fails))
        s.failure = std::make_exception_ptr(std::runtime_error("the download ended before its body was read"));
    m_bAdopted = m_pOwner->adoptNetworkCopy(s.copy, s.failure);
    return s.failure;
}

bool BackgroundFetch::got() const
{
    return m_pState->got;
}

bool BackgroundFetch::tooLarge() const
{
    return m_pState->tooLarge;
}

std::shared_ptr<const std::vector<uint8_t>> BackgroundFetch::body() const
{
    return m_pState->body;
}

} // namespace resac
