// FakeCards: answers the card requests (a null-sink server has no cards) from the test's own
// card list, claims named real sinks for a fake card, and passes everything else to the real
// server. Fake replies arrive from the main loop, like real ones. A test on another thread may
// plug and unplug cards while the loop runs (`Shared`): subscribers then get the card events a
// server would send, beside the real server's sink events. Header only; other folders include
// it by path.
#pragma once

#include "device/soundserver/SoundServer.h"

#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pulse/mainloop-api.h>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

namespace soundservertest {

class FakeCards : public soundserver::SoundServer {
public:
    struct Script {
        std::vector<soundserver::CardInfo> cards;
        std::map<std::string, uint32_t> sinkCard;  // real sink name → fake card index
        std::set<std::string> refuseMove;          // sink input names whose move fails
        bool refusePort = false;
        bool holdCardReplies = false; // card replies wait for Shared::releaseCardReplies
    };

    // The script and its hot-plug events, shared between the test's thread and the main loop
    // of whichever FakeCards currently answers.
    class Shared {
    public:
        explicit Shared(Script s) : m_s(std::move(s))
        {
            if (pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0)
                m_fds[0] = m_fds[1] = -1;
        }
        ~Shared()
        {
            for (int fd : m_fds)
                if (fd >= 0)
                    close(fd);
        }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

        // Adds the card (or replaces the one of its index): a "card new" event.
        void plug(const soundserver::CardInfo& card)
        {
            std::lock_guard<std::mutex> lock(m_m);
            std::erase_if(m_s.cards, [&](const soundserver::CardInfo& c) { return c.index == card.index; });
            m_s.cards.push_back(card);
            postLocked(soundserver::kEventCard | soundserver::kEventNew, card.index);
        }
        // Removes the card of that index: a "card remove" event.
        void unplug(uint32_t index)
        {
            std::lock_guard<std::mutex> lock(m_m);
            std::erase_if(m_s.cards, [&](const soundserver::CardInfo& c) { return c.index == index; });
            postLocked(soundserver::kEventCard | soundserver::kEventRemove, index);
        }
        // Any event, as the server would send it.
        void post(uint32_t type, uint32_t index)
        {
            std::lock_guard<std::mutex> lock(m_m);
            postLocked(type, index);
        }
        // Card replies held so far are sent, and later ones at once.
        void releaseCardReplies()
        {
            std::lock_guard<std::mutex> lock(m_m);
            m_s.holdCardReplies = false;
            postLocked(kRelease, 0);
        }
        void setSinkCard(const std::string& sink, uint32_t card)
        {
            std::lock_guard<std::mutex> lock(m_m);
            m_s.sinkCard[sink] = card;
        }
        // The raw volumes set on sinks, by sink name (the last one of each).
        std::map<std::string, uint32_t> volumes() const
        {
            std::lock_guard<std::mutex> lock(m_m);
            return m_volumes;
        }
        Script script() const
        {
            std::lock_guard<std::mutex> lock(m_m);
            return m_s;
        }

    private:
        friend class FakeCards;
        static constexpr uint32_t kRelease = 0xFFFFFFFFu; // not a server event
        void postLocked(uint32_t type, uint32_t index)
        {
            m_events.emplace_back(type, index);
            if (m_fds[1] >= 0) {
                const char b = 1;
                [[maybe_unused]] ssize_t n = write(m_fds[1], &b, 1);
            }
        }

        mutable std::mutex m_m;
        Script m_s;
        std::vector<std::pair<uint32_t, uint32_t>> m_events;
        std::map<std::string, uint32_t> m_volumes;
        int m_fds[2] = {-1, -1};
    };

    FakeCards(pa_context* c, pa_mainloop_api* api, const Script& script)
        : FakeCards(c, api, std::make_shared<Shared>(script))
    {
    }
    FakeCards(pa_context* c, pa_mainloop_api* api, std::shared_ptr<Shared> shared)
        : m_real(soundserver::make_pulse_server(c)), m_api(api), m_shared(std::move(shared))
    {
    }
    ~FakeCards() override
    {
        if (m_io)
            m_api->io_free(m_io);
        for (auto& [l, e] : m_later) {
            m_api->defer_free(e);
            delete l;
        }
    }

    bool get_card_info_list(CardCallback cb) override
    {
        later([this, cb] {
            for (auto& c : m_shared->script().cards)
                cb(&c, 0);
            cb(nullptr, 1);
        });
        return true;
    }
    bool get_card_info_by_name(const std::string& name, CardCallback cb) override
    {
        if (m_shared->script().holdCardReplies) {
            m_held.emplace_back(name, std::move(cb));
            return true;
        }
        later([this, cb, name] {
            for (auto& c : m_shared->script().cards)
                if (c.name == name)
                    cb(&c, 0);
            cb(nullptr, 1);
        });
        return true;
    }
    bool set_card_profile_by_index(uint32_t card, const std::string& profile, DoneCallback cb) override
    {
        bool ok = false;
        for (auto& c : m_shared->script().cards)
            if (c.index == card)
                for (auto& p : c.profiles)
                    ok = ok || p.name == profile;
        later([cb, ok] { cb(ok); });
        return true;
    }
    bool get_sink_info_list(SinkCallback cb) override
    {
        return m_real->get_sink_info_list([this, cb](const soundserver::SinkInfo* s, int eol) {
            if (!s)
                return cb(nullptr, eol);
            soundserver::SinkInfo copy = *s;
            const Script script = m_shared->script();
            if (auto it = script.sinkCard.find(s->name); it != script.sinkCard.end())
                copy.card = it->second;
            cb(&copy, eol);
        });
    }
    bool set_sink_port_by_index(uint32_t, const std::string& port, DoneCallback cb) override
    {
        bool ok = false;
        const Script script = m_shared->script();
        for (auto& c : script.cards)
            for (auto& p : c.ports)
                ok = ok || p.name == port;
        ok = ok && !script.refusePort;
        later([cb, ok] { cb(ok); });
        return true;
    }
    bool set_sink_volume_by_name(const std::string& sink, uint32_t channels, uint32_t volume,
                                 DoneCallback cb) override
    {
        {
            std::lock_guard<std::mutex> lock(m_shared->m_m);
            m_shared->m_volumes[sink] = volume;
        }
        return m_real->set_sink_volume_by_name(sink, channels, volume, std::move(cb));
    }
    bool set_default_sink(const std::string& name, DoneCallback cb) override
    {
        return m_real->set_default_sink(name, std::move(cb));
    }
    bool get_sink_input_info_list(SinkInputCallback cb) override
    {
        return m_real->get_sink_input_info_list([this, cb](const soundserver::SinkInputInfo* i, int eol) {
            if (i)
                m_inputNames[i->index] = i->name;
            cb(i, eol);
        });
    }
    bool move_sink_input_by_name(uint32_t input, const std::string& sink, DoneCallback cb) override
    {
        if (m_shared->script().refuseMove.count(m_inputNames[input])) {
            later([cb] { cb(false); });
            return true;
        }
        return m_real->move_sink_input_by_name(input, sink, std::move(cb));
    }
    // The real server's events, and the scripted card events from the shared state.
    bool subscribe(uint32_t mask, DoneCallback done, EventCallback events) override
    {
        m_events = events;
        if (!m_io && m_shared->m_fds[0] >= 0)
            m_io = m_api->io_new(
                m_api, m_shared->m_fds[0], PA_IO_EVENT_INPUT,
                [](pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* ud) {
                    auto* self = static_cast<FakeCards*>(ud);
                    char buf[64];
                    while (read(fd, buf, sizeof buf) > 0) {
                    }
                    std::vector<std::pair<uint32_t, uint32_t>> events;
                    {
                        std::lock_guard<std::mutex> lock(self->m_shared->m_m);
                        events.swap(self->m_shared->m_events);
                    }
                    for (auto [type, index] : events) {
                        if (type == Shared::kRelease) {
                            auto held = std::move(self->m_held);
                            self->m_held.clear();
                            for (auto& [name, cb] : held)
                                self->get_card_info_by_name(name, std::move(cb));
                        } else if (self->m_events) {
                            self->m_events(type, index);
                        }
                    }
                },
                this);
        return m_real->subscribe(mask, std::move(done), std::move(events));
    }

private:
    // A reply from the next main-loop iteration; one the run ends before is freed with this.
    struct Later {
        FakeCards* self;
        std::function<void()> fn;
    };
    void later(std::function<void()> fn)
    {
        auto* held = new Later{this, std::move(fn)};
        pa_defer_event* e = m_api->defer_new(
            m_api,
            [](pa_mainloop_api* api, pa_defer_event* ev, void* ud) {
                auto* l = static_cast<Later*>(ud);
                api->defer_free(ev);
                l->self->m_later.erase(l);
                std::function<void()> fn = std::move(l->fn);
                delete l;
                fn();
            },
            held);
        m_later[held] = e;
    }

    std::map<Later*, pa_defer_event*> m_later;
    std::unique_ptr<soundserver::SoundServer> m_real;
    pa_mainloop_api* m_api;
    std::shared_ptr<Shared> m_shared;
    std::map<uint32_t, std::string> m_inputNames;
    EventCallback m_events;
    pa_io_event* m_io = nullptr;
    std::vector<std::pair<std::string, CardCallback>> m_held; // card requests held back
};

} // namespace soundservertest
