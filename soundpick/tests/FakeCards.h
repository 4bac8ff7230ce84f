// FakeCards: answers the card requests (a null-sink server has no cards) from the test's own
// card list, claims named real sinks for a fake card, and passes everything else to the real
// server. Fake replies arrive from the main loop, like real ones.
#pragma once

#include "soundpick/SoundServer.h"

#include <functional>
#include <map>
#include <memory>
#include <pulse/mainloop-api.h>
#include <set>

namespace soundpicktest {

class FakeCards : public soundpick::SoundServer {
public:
    struct Script {
        std::vector<soundpick::CardInfo> cards;
        std::map<std::string, uint32_t> sinkCard;  // real sink name → fake card index
        std::set<std::string> refuseMove;          // sink input names whose move fails
        bool refusePort = false;
    };

    FakeCards(pa_context* c, pa_mainloop_api* api, const Script& script)
        : m_real(soundpick::make_pulse_server(c)), m_api(api), m_s(script)
    {
    }

    bool get_card_info_list(CardCallback cb) override
    {
        later([this, cb] {
            for (auto& c : m_s.cards)
                cb(&c, 0);
            cb(nullptr, 1);
        });
        return true;
    }
    bool get_card_info_by_name(const std::string& name, CardCallback cb) override
    {
        later([this, cb, name] {
            for (auto& c : m_s.cards)
                if (c.name == name)
                    cb(&c, 0);
            cb(nullptr, 1);
        });
        return true;
    }
    bool set_card_profile_by_index(uint32_t card, const std::string& profile, DoneCallback cb) override
    {
        bool ok = false;
        for (auto& c : m_s.cards)
            if (c.index == card)
                for (auto& p : c.profiles)
                    ok = ok || p.name == profile;
        later([cb, ok] { cb(ok); });
        return true;
    }
    bool get_sink_info_list(SinkCallback cb) override
    {
        return m_real->get_sink_info_list([this, cb](const soundpick::SinkInfo* s, int eol) {
            if (!s)
                return cb(nullptr, eol);
            soundpick::SinkInfo copy = *s;
            if (auto it = m_s.sinkCard.find(s->name); it != m_s.sinkCard.end())
                copy.card = it->second;
            cb(&copy, eol);
        });
    }
    bool set_sink_port_by_index(uint32_t, const std::string& port, DoneCallback cb) override
    {
        bool ok = false;
        for (auto& c : m_s.cards)
            for (auto& p : c.ports)
                ok = ok || p.name == port;
        ok = ok && !m_s.refusePort;
        later([cb, ok] { cb(ok); });
        return true;
    }
    bool set_default_sink(const std::string& name, DoneCallback cb) override
    {
        return m_real->set_default_sink(name, std::move(cb));
    }
    bool get_sink_input_info_list(SinkInputCallback cb) override
    {
        return m_real->get_sink_input_info_list([this, cb](const soundpick::SinkInputInfo* i, int eol) {
            if (i)
                m_inputNames[i->index] = i->name;
            cb(i, eol);
        });
    }
    bool move_sink_input_by_name(uint32_t input, const std::string& sink, DoneCallback cb) override
    {
        if (m_s.refuseMove.count(m_inputNames[input])) {
            later([cb] { cb(false); });
            return true;
        }
        return m_real->move_sink_input_by_name(input, sink, std::move(cb));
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
        m_later.insert(held);
        pa_mainloop_api_once(
            m_api,
            [](pa_mainloop_api*, void* ud) {
                auto* l = static_cast<Later*>(ud);
                l->self->m_later.erase(l);
                l->fn();
                delete l;
            },
            held);
    }

public:
    ~FakeCards() override
    {
        for (Later* l : m_later)
            delete l;
    }

private:
    std::set<Later*> m_later;

    std::unique_ptr<soundpick::SoundServer> m_real;
    pa_mainloop_api* m_api;
    Script m_s;
    std::map<uint32_t, std::string> m_inputNames;
};

} // namespace soundpicktest
