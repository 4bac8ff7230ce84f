// SoundServer: the introspection, control and event requests sent to the sound server, one
// interface so that a test can answer some of them itself (a server without sound cards cannot
// answer the card requests). Every callback runs inside the main loop of the context.
#pragma once

#include "device/soundserver/ServerInfo.h"

#include <functional>
#include <memory>
#include <string>

struct pa_context;

namespace soundserver {

class SoundServer {
public:
    // info is null when eol != 0; eol < 0 is a failure, eol > 0 the end of the list.
    using CardCallback = std::function<void(const CardInfo* info, int eol)>;
    using SinkCallback = std::function<void(const SinkInfo* info, int eol)>;
    using SinkInputCallback = std::function<void(const SinkInputInfo* info, int eol)>;
    using DoneCallback = std::function<void(bool success)>;
    // type: facility | kind (ServerInfo.h); index: the server index of the object.
    using EventCallback = std::function<void(uint32_t type, uint32_t index)>;

    virtual ~SoundServer();
    // Each returns false when the request could not be sent (the context's error says why);
    // the callback is then never called.
    virtual bool get_card_info_list(CardCallback cb) = 0;
    virtual bool get_card_info_by_name(const std::string& name, CardCallback cb) = 0;
    virtual bool set_card_profile_by_index(uint32_t card, const std::string& profile, DoneCallback cb) = 0;
    virtual bool get_sink_info_list(SinkCallback cb) = 0;
    virtual bool set_sink_port_by_index(uint32_t sink, const std::string& port, DoneCallback cb) = 0;
    // The same raw volume (0x10000 = full) on each of `channels` channels of the sink.
    virtual bool set_sink_volume_by_name(const std::string& sink, uint32_t channels, uint32_t volume,
                                         DoneCallback cb) = 0;
    virtual bool set_default_sink(const std::string& name, DoneCallback cb) = 0;
    virtual bool get_sink_input_info_list(SinkInputCallback cb) = 0;
    virtual bool move_sink_input_by_name(uint32_t input, const std::string& sink, DoneCallback cb) = 0;
    // Server events of the facilities in `mask` go to `events` from now on (it replaces an
    // earlier one); `done` says whether the server took the subscription.
    virtual bool subscribe(uint32_t mask, DoneCallback done, EventCallback events) = 0;
};

// The requests sent to the server of `context` (not owned; it outlives this object).
std::unique_ptr<SoundServer> make_pulse_server(pa_context* context);

} // namespace soundserver
