#include "device/resac/BackgroundFetch.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/internal/CheckThreads.h"

#include <atomic>
#include <utility>

namespace resac {

struct BackgroundFetch::State {
    ResourceFactory* factory = nullptr;
    ResAcPtr copy;
    ResAc::GetType type = ResAc::GET_DEFAULT;
    Reader read;
    bool started = false; // the asker's only
    bool got = false;     // written by the thread before done
    std::exception_ptr failure;
    std::atomic<bool> done{false};
};

std::unique_ptr<BackgroundFetch> BackgroundFetch::of(const ResAcPtr& owner, ResAc::GetType type, Reader read)
{
    if (!owner || !owner->factory())
        return nullptr;
    ResAcPtr copy = owner->networkCopy();
    if (!copy)
        return nullptr;
    auto state = std::make_shared<State>();
    state->factory = owner->factory();
    state->copy = std::move(copy);
    state->type = type;
    state->read = std::move(read);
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
    s->started = s->factory->checkThreads().startFetch([s] {
        try {
            s->got = s->copy->get(s->type);
            if (s->got && s->read)
                s->read(*s->copy);
        } catch (...) {
            s->failure = std::current_exception();
        }
        s->read = nullptr; // what it holds goes with the thread's work, not with the asker's
        s->done.store(true, std::memory_order_release);
    });
    return s->started;
}

bool BackgroundFetch::done()
{
    if (!m_pState->started && !m_pState->factory->closing())
        start();
    return m_pState->done.load(std::memory_order_acquire);
}

std::exception_ptr BackgroundFetch::adopt()
{
    m_pOwner->adoptNetworkCopy(m_pState->copy, m_pState->failure);
    return m_pState->failure;
}

bool BackgroundFetch::got() const
{
    return m_pState->got;
}

} // namespace resac
