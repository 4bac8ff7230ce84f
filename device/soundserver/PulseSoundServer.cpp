// The SoundServer over the PulseAudio client library.
#include "device/soundserver/SoundServer.h"
#include "device/soundserver/internal/PulseModule.h"


#include <set>

namespace soundserver {

// Turns each request into one libpulse call whose C callback converts the reply into the plain
// structs of ServerInfo.h. A request wraps its std::function in a heap holder, registers it in the
// server's pending set and passes it as user data. A static callback casts it back, calls the
// function and, at the final reply, unregisters and frees it. Events take another path: one
// function stored in the server, reached through the server's own pointer. make_pulse_server has
// to find the module's table before any of this runs.
SoundServer::~SoundServer() = default;

namespace {

// The module's table: every call below is made on objects made after pulseModule() gave it.
const PulseModule& pulse()
{
    // Looked up once, on the first call, and then reused. The pointer is dereferenced unchecked,
    // which relies on make_pulse_server giving no object when the table is null.
    static const PulseModule* const table = pulseModule();
    return *table;
}

// A callback travels as the request's user data in a holder the server keeps: list callbacks
// free it at the end of the list, single replies at their reply, and the server frees what is
// still pending when it goes (a run may end with requests unanswered).
struct HolderBase {
    virtual ~HolderBase() = default;
    std::set<HolderBase*>* pending = nullptr;
    // Unregisters first, so the server's destructor can't delete the same holder again. The holder
    // no longer exists on return, so callers must not touch it afterwards.
    void done()
    {
        pending->erase(this);
        delete this;
    }
};

// The callbacks cast the void pointer straight back to this exact type, so Cb must match the
// callback the request names: on_card needs a CardCallback, on_done a DoneCallback.
template <class Cb>
struct Holder final : HolderBase {
    explicit Holder(Cb c) : cb(std::move(c)) {}
    Cb cb;
};

// Any value other than yes or no, including ones added later, becomes Unknown.
Availability availability(int a)
{
    return a == PA_PORT_AVAILABLE_YES ? Availability::Yes : a == PA_PORT_AVAILABLE_NO ? Availability::No
                                                                                      : Availability::Unknown;
}

CardInfo card_of(const pa_card_info* i)
{
    CardInfo c;
    c.index = i->index;
    c.name = i->name ? i->name : "";
    const char* desc = i->proplist ? pulse().pa_proplist_gets(i->proplist, "device.description") : nullptr;
    c.description = desc ? desc : c.name;
    // Stops at the count or at a null entry, whichever comes first; a null array gives no
    // profiles.
    for (uint32_t n = 0; i->profiles2 && n < i->n_profiles && i->profiles2[n]; ++n) {
        const pa_card_profile_info2* p = i->profiles2[n];
        c.profiles.push_back({p->name ? p->name : "", p->description ? p->description : "", p->n_sinks, p->n_sources,
                              p->priority});
    }
    for (uint32_t n = 0; i->ports && n < i->n_ports && i->ports[n]; ++n) {
        const pa_card_port_info* p = i->ports[n];
        PortInfo port;
        port.name = p->name ? p->name : "";
        port.priority = p->priority;
        // The direction is a set of bits: output is 1 and input 2, so a port with both (3) counts
        // as output and an input-only port (2 & 1 = 0) does not.
        port.output = (p->direction & PA_DIRECTION_OUTPUT) != 0;
        port.available = availability(p->available);
        for (uint32_t k = 0; p->profiles2 && k < p->n_profiles && p->profiles2[k]; ++k)
            port.profiles.push_back(p->profiles2[k]->name ? p->profiles2[k]->name : "");
        c.ports.push_back(std::move(port));
    }
    return c;
}

void on_card(pa_context*, const pa_card_info* i, int eol, void* ud)
{
    auto* h = static_cast<Holder<SoundServer::CardCallback>*>(ud);
    // With a nonzero eol there is no record to read, so this check comes before i is used. A zero
    // eol leaves the holder alive for the next entry.
    if (eol != 0) {
        h->cb(nullptr, eol);
        h->done();
        return;
    }
    CardInfo c = card_of(i);
    // Points at a local, so the receiver must copy whatever it keeps beyond the call.
    h->cb(&c, 0);
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud)
{
    auto* h = static_cast<Holder<SoundServer::SinkCallback>*>(ud);
    if (eol != 0) {
        h->cb(nullptr, eol);
        h->done();
        return;
    }
    SinkInfo s{i->index, i->name ? i->name : "", i->card, {}};
    // Bounded by the fixed size of the map array as well as by the sink's count. A front left and
    // front right stereo sink gives {1, 2}.
    for (uint8_t n = 0; n < i->channel_map.channels && n < PA_CHANNELS_MAX; ++n)
        s.channel_map.push_back(i->channel_map.map[n]);
    h->cb(&s, 0);
}

void on_sink_input(pa_context*, const pa_sink_input_info* i, int eol, void* ud)
{
    auto* h = static_cast<Holder<SoundServer::SinkInputCallback>*>(ud);
    if (eol != 0) {
        h->cb(nullptr, eol);
        h->done();
        return;
    }
    SinkInputInfo s{i->index, i->name ? i->name : "", i->corked != 0};
    h->cb(&s, 0);
}

void on_done(pa_context*, int success, void* ud)
{
    auto* h = static_cast<Holder<SoundServer::DoneCallback>*>(ud);
    h->cb(success != 0);
    h->done();
}

class PulseSoundServer final : public SoundServer {
public:
    explicit PulseSoundServer(pa_context* c) : m_ctx(c) {}
    ~PulseSoundServer() override
    {
        // The context outlives this object and its subscribe callback holds this pointer, so it is
        // taken off first.
        if (m_events)
            pulse().pa_context_set_subscribe_callback(m_ctx, nullptr, nullptr);
        // Deletes directly, because done() would erase from the set while this loop walks it.
        for (HolderBase* h : m_pending)
            delete h;
    }

    bool get_card_info_list(CardCallback cb) override
    {
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_get_card_info_list(m_ctx, on_card, h), h);
    }
    bool get_card_info_by_name(const std::string& name, CardCallback cb) override
    {
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_get_card_info_by_name(m_ctx, name.c_str(), on_card, h), h);
    }
    bool set_card_profile_by_index(uint32_t card, const std::string& profile, DoneCallback cb) override
    {
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_set_card_profile_by_index(m_ctx, card, profile.c_str(), on_done, h), h);
    }
    bool get_sink_info_list(SinkCallback cb) override
    {
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_get_sink_info_list(m_ctx, on_sink, h), h);
    }
    bool set_sink_port_by_index(uint32_t sink, const std::string& port, DoneCallback cb) override
    {
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_set_sink_port_by_index(m_ctx, sink, port.c_str(), on_done, h), h);
    }
    bool set_sink_volume_by_name(const std::string& sink, uint32_t channels, uint32_t volume,
                                 DoneCallback cb) override
    {
        pa_cvolume v;
        // pa_cvolume holds at most PA_CHANNELS_MAX (32) values, so a request for 40 channels fills
        // 32.
        pulse().pa_cvolume_set(&v, channels > PA_CHANNELS_MAX ? PA_CHANNELS_MAX : channels, volume);
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_set_sink_volume_by_name(m_ctx, sink.c_str(), &v, on_done, h), h);
    }
    bool subscribe(uint32_t mask, DoneCallback done, EventCallback events) override
    {
        // Stored before the callback is installed, so the first event already finds it.
        m_events = std::move(events);
        pulse().pa_context_set_subscribe_callback(
            m_ctx,
            [](pa_context*, pa_subscription_event_type_t t, uint32_t index, void* ud) {
                auto* self = static_cast<PulseSoundServer*>(ud);
                // Calling an empty std::function would throw, here through the C library's loop.
                if (self->m_events)
                    self->m_events(static_cast<uint32_t>(t), index);
            },
            this);
        auto* h = hold(std::move(done));
        return sent(pulse().pa_context_subscribe(m_ctx, static_cast<pa_subscription_mask_t>(mask), on_done, h), h);
    }
    bool set_default_sink(const std::string& name, DoneCallback cb) override
    {
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_set_default_sink(m_ctx, name.c_str(), on_done, h), h);
    }
    bool get_sink_input_info_list(SinkInputCallback cb) override
    {
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_get_sink_input_info_list(m_ctx, on_sink_input, h), h);
    }
    bool move_sink_input_by_name(uint32_t input, const std::string& sink, DoneCallback cb) override
    {
        auto* h = hold(std::move(cb));
        return sent(pulse().pa_context_move_sink_input_by_name(m_ctx, input, sink.c_str(), on_done, h), h);
    }

private:
    template <class Cb>
    Holder<Cb>* hold(Cb cb)
    {
        auto* h = new Holder<Cb>(std::move(cb));
        // Registered before the request is made, so done() always has a set to erase from.
        h->pending = &m_pending;
        m_pending.insert(h);
        return h;
    }
    // False (and the holder gone) when the request could not be sent.
    bool sent(pa_operation* op, HolderBase* h)
    {
        if (op) {
            // Drops only this caller's reference; the context keeps its own until the reply, so
            // the callback still arrives.
            pulse().pa_operation_unref(op);
            return true;
        }
        // Without an operation no callback will come to free the holder, so it is freed here.
        h->done();
        return false;
    }

    pa_context* m_ctx;
    // Holders keep this set's address, so the server must stay at one place in memory for as long
    // as any are pending.
    std::set<HolderBase*> m_pending;
    EventCallback m_events;
};

} // namespace

std::unique_ptr<SoundServer> make_pulse_server(pa_context* context)
{
    if (!pulseModule())
        return nullptr;
    return std::make_unique<PulseSoundServer>(context);
}

} // namespace soundserver
