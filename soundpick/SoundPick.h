// soundpick_main: the audio-output tool (list outputs, set the default, play a test sound).
#pragma once

#include "soundpick/SoundServer.h"

#include <functional>
#include <memory>

struct pa_context;
struct pa_mainloop_api;

namespace soundpick {

// Builds the request interface over the context (before it connects) and its main loop; the
// default ignores the loop and calls make_pulse_server.
using ServerFactory = std::function<std::unique_ptr<SoundServer>(pa_context*, pa_mainloop_api*)>;

std::unique_ptr<SoundServer> default_server(pa_context* context, pa_mainloop_api* api);

// The whole program: parses argv, talks to the default sound server (PULSE_SERVER and the
// usual client configuration decide which) and returns the exit status, 0 or 1. The list goes
// to standard output, every message to standard error.
int soundpick_main(int argc, char** argv, const ServerFactory& factory = default_server);

} // namespace soundpick
