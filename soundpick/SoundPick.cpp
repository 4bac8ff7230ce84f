/*
 * Lists sound outputs, plays a test file on one or makes one the default, as a chain of
 * asynchronous PulseAudio requests on a single main loop. Run::main checks the arguments and the
 * sample file before it connects. Once the context is ready, on_state asks for all cards or starts
 * the chain of card, profile, sink and port, which ends in playback or in the default sink and the
 * optional moves. Callbacks send the next request or quit the loop with the exit status. What one
 * step learns reaches the next through Run's members, so the object must outlive the loop.
 */
#include "soundpick/SoundPick.h"

#include "soundpick/WavHeader.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

namespace soundpick {

namespace {

enum class Action { Help = 0, List = 1, TestSound = 2, SetDefault = 3 };

void usage()
{
    fputs("Usage:\n"
          "\t-h        display this help message\n"
          "\t-v        verbose output\n"
          "\t-l        list outputs\n"
          "\t-j        json output format\n"
          "\t-t <id>   play test sound on output <id>\n"
          "\t-f <file> use this file for test sound (default: test.wav)\n"
          "\t-s <id>   set default output to <id>\n"
          "\t-m        move all running streams to the set output now\n"
          "\t-loop <n> play test sound <n> times (default: once)\n",
          stderr);
}

// One run of the tool; every callback runs inside the main loop and ends the run by quitting
// it with the exit status.
class Run {
public:
    // Releases in reverse order of creation: the stream belongs to the context, the server's
    // requests use the context, and the context runs on the loop's API, so the loop goes after
    // them. The null checks matter because main can return before some of these exist.
    ~Run()
    {
        if (m_stream)
            pa_stream_unref(m_stream);
        m_server.reset();
        if (m_context)
            pa_context_unref(m_context);
        if (m_loop)
            pa_mainloop_free(m_loop);
        if (m_file)
            fclose(m_file);
    }

    int main(int argc, char** argv, const ServerFactory& factory);

private:
    // The format attribute counts the hidden this pointer as argument 1, hence 2 and 3.
    void msg(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vfprintf(stderr, fmt, ap);
        va_end(ap);
    }
    // Writes to stderr like msg, so that -v does not mix into the list or JSON on stdout.
    void verbose(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!m_verbose)
            return;
        va_list ap;
        va_start(ap, fmt);
        vfprintf(stderr, fmt, ap);
        va_end(ap);
    }
    // Only asks the loop to stop; the calling callback runs on. Callers therefore return, or have
    // nothing left to do, after it.
    void quit(int status) { pa_mainloop_quit(m_loop, status); }
    const char* ctx_error() { return pa_strerror(pa_context_errno(m_context)); }

    bool parse(int argc, char** argv);
    bool split_id();
    bool open_sample();

    void on_state();
    void on_card_list(const CardInfo* card, int eol);
    void on_card(const CardInfo* card, int eol);
    void on_profile_set(bool ok);
    void on_sink(const SinkInfo* sink, int eol);
    void on_port_set(bool ok);
    void on_default_set(bool ok);
    void on_sink_input(const SinkInputInfo* input, int eol);
    void on_moved(bool ok, const std::string& name);
    void start_stream();
    void on_write(size_t n);
    void on_stream_drained(bool ok);

    Action m_action = Action::Help;
    std::string m_id, m_card, m_profile, m_port;
    bool m_verbose = false, m_json = false, m_move = false;
    std::string m_sink;
    // Stays -1 until the card's record arrives, which is how on_card recognises a card that was
    // not found. The wider type holds any 32-bit index beside that mark.
    int64_t m_card_index = -1;
    bool m_found_sink = false;
    uint32_t m_sink_index = 0;
    std::string m_file_path = "test.wav";
    FILE* m_file = nullptr;
    WavInfo m_wav;
    uint64_t m_written = 0;  // bytes of this pass
    // Passes still to play, with the current one included, so it does not fall below 1.
    unsigned long m_passes = 1;
    // Moves requested but not yet answered. The run may end only when this is zero and
    // m_moves_listed says that no further streams will come.
    unsigned m_moves_waiting = 0;
    bool m_moves_listed = false;
    JSON::Ptr m_list;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::unique_ptr<SoundServer> m_server;
};

// The last of -h, -l, -t and -s decides the action. An option that needs a value but stands last
// fails its has_value test and ends up in the unknown branch. A -loop value that is not a number
// parses as 0 and becomes one pass.
bool Run::parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "-h") {
            m_action = Action::Help;
        } else if (a == "-v") {
            m_verbose = true;
        } else if (a == "-l") {
            m_action = Action::List;
        } else if (a == "-j") {
            m_json = true;
        } else if (a == "-m") {
            m_move = true;
        } else if (a == "-t" && has_value) {
            m_action = Action::TestSound;
            m_id = argv[++i];
        } else if (a == "-s" && has_value) {
            m_action = Action::SetDefault;
            m_id = argv[++i];
        } else if (a == "-f" && has_value) {
            m_file_path = argv[++i];
        } else if (a == "-loop" && has_value) {
            m_passes = strtoul(argv[++i], nullptr, 10);
            if (m_passes == 0)
                m_passes = 1;
        } else {
            msg("Unkown option '%s'. Use -h for help.\n", argv[i]);
            return false;
        }
    }
    return true;
}

// Cuts at the first two slashes, so further ones stay in the port: "c/p/a/b" gives card "c",
// profile "p" and port "a/b". With "c/p" the second slash is missing, profile and port stay empty,
// and the id is rejected.
bool Run::split_id()
{
    size_t a = m_id.find('/');
    if (a != std::string::npos) {
        m_card = m_id.substr(0, a);
        size_t b = m_id.find('/', a + 1);
        if (b != std::string::npos) {
            m_profile = m_id.substr(a + 1, b - a - 1);
            m_port = m_id.substr(b + 1);
        }
    }
    if (m_card.empty() || m_profile.empty() || m_port.empty()) {
        msg("Invalid port id\n");
        return false;
    }
    return true;
}

bool Run::open_sample()
{
    m_file = fopen(m_file_path.c_str(), "rb");
    if (!m_file) {
        msg("Cannot open sample file '%s': %s\n", m_file_path.c_str(), strerror(errno));
        return false;
    }
    // The first pass in on_write reads without seeking, so it depends on the header reader leaving
    // the file at the first sample byte.
    if (!read_wav_header(m_file, m_wav)) {
        msg("Sample file format not supported\n");
        return false;
    }
    WavDuration d = wav_duration(m_wav);
    verbose("Playing test file: %u channels, %uHz, %u.%02us.\n", m_wav.channels, m_wav.rate, d.seconds, d.hundredths);
    return true;
}

int Run::main(int argc, char** argv, const ServerFactory& factory)
{
    if (!parse(argc, argv))
        return 1;
    // Help goes to stderr with status 1, also when -h was given. Modifiers alone, such as -v, end
    // here too because Help is the initial action.
    if (argc < 2 || m_action == Action::Help) {
        usage();
        return 1;
    }
    if (!m_id.empty() && !split_id())
        return 1;
    // Opening the file before connecting means an unusable sample is reported before any profile
    // or port on the server has been changed.
    if (m_action == Action::TestSound && !open_sample())
        return 1;
    m_loop = pa_mainloop_new();
    if (!m_loop) {
        msg("Failed to allocate main loop.\n");
        return 1;
    }
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), "cfg");
    if (!m_context) {
        msg("Failed to allocate context.\n");
        return 1;
    }
    m_server = factory(m_context, pa_mainloop_get_api(m_loop));
    if (!m_server) {
        msg("Failed to allocate the sound server's requests.\n");
        return 1;
    }
    // Set before connecting so that no state change is missed. PulseAudio takes a plain function
    // and a data pointer, so the lambda captures nothing and gets this as its argument.
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* self) { static_cast<Run*>(self)->on_state(); }, this);
    // NOAUTOSPAWN makes the connection fail if no daemon is running, instead of starting one.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        msg("Failed to connect to daemon: %s.\n", ctx_error());
        return 1;
    }
    // pa_mainloop_run stores the status given to quit here.
    int ret = 1;
    if (pa_mainloop_run(m_loop, &ret) < 0) {
        msg("Main loop failed: %s.\n", ctx_error());
        ret = 1;
    }
    pa_context_disconnect(m_context);
    return ret;
}

void Run::on_state()
{
    switch (pa_context_get_state(m_context)) {
    case PA_CONTEXT_READY: {
        bool ok;
        if (m_action == Action::List) {
            if (m_json)
                m_list = JSON::Array();
            ok = m_server->get_card_info_list([this](const CardInfo* c, int eol) { on_card_list(c, eol); });
        } else {
            // Test sound and set default share every step from here to on_port_set, where they
            // part.
            ok = m_server->get_card_info_by_name(m_card, [this](const CardInfo* c, int eol) { on_card(c, eol); });
        }
        if (!ok) {
            msg("Cannot get info for card '%s': %s.\n", m_card.c_str(), ctx_error());
            quit(1);
        }
        break;
    }
    case PA_CONTEXT_FAILED:
        msg("Disconnected by server: %s.\n", ctx_error());
        quit(1);
        break;
    // Connecting and authorizing pass through here; the run just waits for the next state.
    default:
        break;
    }
}

// A list reply calls this once per card with eol 0, then once with a positive eol at the end; a
// negative eol means failure. card may be read only when eol is 0.
void Run::on_card_list(const CardInfo* card, int eol)
{
    if (eol < 0) {
        msg("Cannot get info for card '%s': %s.\n", m_card.c_str(), ctx_error());
        quit(1);
        return;
    }
    // Text lines were printed as each card came in, but a JSON array can be written only when its
    // last element is known, so it is collected in m_list until now.
    if (eol > 0) {
        if (m_json) {
            std::string text;
            m_list->stringify(text, 0);
            text += '\n';
            fputs(text.c_str(), stdout);
        }
        fflush(stdout);
        quit(0);
        return;
    }
    for (const OutputEntry& e : list_outputs(*card)) {
        if (m_json)
            m_list->push(entry_json(e));
        else
            fputs(format_entry(e).c_str(), stdout);
    }
}

void Run::on_card(const CardInfo* card, int eol)
{
    if (eol == 0) {
        m_card_index = card->index;
        verbose("Found card '%s'.\n", m_card.c_str());
        if (!m_server->set_card_profile_by_index(card->index, m_profile, [this](bool ok) { on_profile_set(ok); })) {
            msg("Cannot set profile '%s' on card '%s': %s.\n", m_profile.c_str(), m_card.c_str(), ctx_error());
            quit(1);
        }
        return;
    }
    // Reached by the end of the reply or by an error. After a found card the index is already set
    // and nothing happens, as the profile request is under way.
    if (m_card_index < 0) {
        msg("Requested card '%s' not found.\n", m_card.c_str());
        quit(1);
    }
}

void Run::on_profile_set(bool ok)
{
    if (!ok) {
        msg("Requested profile '%s' not found for card '%s'.\n", m_profile.c_str(), m_card.c_str());
        quit(1);
        return;
    }
    verbose("Set profile '%s' on card '%s'.\n", m_profile.c_str(), m_card.c_str());
    // Sinks are looked up only after the profile is set, because the active profile determines
    // which sinks the card has.
    if (!m_server->get_sink_info_list([this](const SinkInfo* s, int eol) { on_sink(s, eol); })) {
        msg("Cannot get list of sinks: %s.\n", ctx_error());
        quit(1);
    }
}

void Run::on_sink(const SinkInfo* sink, int eol)
{
    if (eol == 0) {
        // Takes the first sink of the card and passes over the rest, so only one port request is
        // sent. The cast is sound because on_card stored a real index before this step could be
        // reached.
        if (m_found_sink || sink->card != static_cast<uint32_t>(m_card_index))
            return;
        m_found_sink = true;
        m_sink = sink->name;
        m_sink_index = sink->index;
        verbose("Found sink '%s' matching profile '%s' on card '%s'.\n", m_sink.c_str(), m_profile.c_str(),
                m_card.c_str());
        if (!m_server->set_sink_port_by_index(sink->index, m_port, [this](bool ok) { on_port_set(ok); })) {
            msg("Cannot set port '%s' for sink '%s': %s.\n", m_port.c_str(), m_sink.c_str(), ctx_error());
            quit(1);
        }
        return;
    }
    // With a sink found, the end of the list needs no action: on_port_set carries on from the
    // request already sent.
    if (!m_found_sink) {
        msg("Could not find sink matching profile '%s' for card '%s'.\n", m_profile.c_str(), m_card.c_str());
        quit(1);
    }
}

void Run::on_port_set(bool ok)
{
    if (!ok) {
        msg("Requested port '%s' not found for card '%s' with profile '%s'.\n", m_port.c_str(), m_card.c_str(),
            m_profile.c_str());
        quit(1);
        return;
    }
    verbose("Port '%s' selected on sink '%s'.\n", m_port.c_str(), m_sink.c_str());
    if (m_action == Action::SetDefault) {
        if (!m_server->set_default_sink(m_sink, [this](bool ok) { on_default_set(ok); })) {
            msg("Cannot set default sink to '%s': %s.\n", m_sink.c_str(), ctx_error());
            quit(1);
        }
        return;
    }
    start_stream();
}

void Run::on_default_set(bool ok)
{
    if (!ok) {
        msg("Requested profile '%s' for card '%s' cannot be the default sink.\n", m_profile.c_str(), m_card.c_str());
        quit(1);
        return;
    }
    verbose("Sink '%s' set as default.\n", m_sink.c_str());
    if (!m_move) {
        quit(0);
        return;
    }
    if (!m_server->get_sink_input_info_list([this](const SinkInputInfo* i, int eol) { on_sink_input(i, eol); })) {
        msg("Cannot get list of sink inputs: %s.\n", ctx_error());
        quit(1);
    }
}

void Run::on_sink_input(const SinkInputInfo* input, int eol)
{
    if (eol == 0) {
        // Corked streams are paused, and -m moves only running ones.
        if (input->corked)
            return;
        // The answer to the move arrives after this callback has returned, so the lambda carries
        // its own copy of the name.
        std::string name = input->name;
        if (!m_server->move_sink_input_by_name(input->index, m_sink, [this, name](bool ok) { on_moved(ok, name); })) {
            msg("Cannot move sink into '%s' to '%s': %s.\n", name.c_str(), m_sink.c_str(), ctx_error());
            quit(1);
            return;
        }
        ++m_moves_waiting;
        return;
    }
    // Both conditions are needed. If the first move is answered while the list is still coming,
    // the count drops to 0 too early and only this flag holds the run open. If the list ends with
    // two moves open, on_moved counts 2, 1, 0 and quits.
    m_moves_listed = true;
    if (m_moves_waiting == 0)
        quit(0);
}

void Run::on_moved(bool ok, const std::string& name)
{
    if (!ok)
        msg("Failed to move sink input '%s'.\n", name.c_str());
    else
        verbose("Moved sink input '%s' to sink '%s'.\n", name.c_str(), m_sink.c_str());
    // A failed move does not change the exit status.
    if (--m_moves_waiting == 0 && m_moves_listed)
        quit(0);
}

void Run::start_stream()
{
    pa_sample_spec spec;
    // The file's bytes go to the server unconverted, so the samples have to be 16-bit little
    // endian.
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = m_wav.rate;
    spec.channels = static_cast<uint8_t>(m_wav.channels);
    m_stream = pa_stream_new(m_context, "test", &spec, nullptr);
    if (!m_stream) {
        msg("Cannot create playback stream: %s.\n", ctx_error());
        quit(1);
        return;
    }
    // Installed before connecting, since playback is driven entirely by the server's requests for
    // data, and the first may follow as soon as the stream is ready.
    pa_stream_set_write_callback(
        m_stream, [](pa_stream*, size_t n, void* self) { static_cast<Run*>(self)->on_write(n); }, this);
    if (pa_stream_connect_playback(m_stream, m_sink.c_str(), nullptr, static_cast<pa_stream_flags_t>(0), nullptr,
                                   nullptr) < 0) {
        msg("Cannot connect playback stream: %s", ctx_error());
        quit(1);
    }
}

void Run::on_write(size_t n)
{
    // The rest of a request after the end of a pass goes to the next pass at once: a short
    // file never fills the server's pre-buffer, so no further request would come.
    while (m_stream && n > 0) {
        uint64_t left = m_wav.data_size - m_written;
        size_t chunk = n < left ? n : static_cast<size_t>(left);
        // After the last pass nothing is left, so requests that arrive during the drain write
        // nothing.
        if (chunk == 0)
            return;
        void* buf = nullptr;
        size_t size = chunk;
        // size goes in as the wish and comes back as the room granted. It can be smaller, which
        // the loop makes up for, or larger, which is cut below so that chunks behind the sample
        // data are not played.
        if (pa_stream_begin_write(m_stream, &buf, &size) < 0) {
            msg("Cannot write to audio device: %s.\n", ctx_error());
            quit(1);
            return;
        }
        if (size == 0 || !buf)
            return;
        if (size > chunk)
            size = chunk;
        if (fread(buf, 1, size, m_file) != size) {
            // A file that ends early sets no errno, so EIO is reported for it.
            msg("File I/O error: %s.\n", strerror(ferror(m_file) ? errno : EIO));
            // Gives back the buffer that pa_stream_begin_write handed out.
            pa_stream_cancel_write(m_stream);
            quit(1);
            return;
        }
        if (pa_stream_write(m_stream, buf, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            msg("Cannot write to audio device: %s.\n", ctx_error());
            quit(1);
            return;
        }
        // With 4000 bytes of data, two passes and a request for 6000, the first turn can write
        // 4000, which leaves n at 2000. The file is rewound and the next turn writes 2000 of the
        // second pass.
        n -= size;
        m_written += size;
        verbose("Played %d%%.\n", played_percent(m_written, m_wav.data_size));
        if (m_written < m_wav.data_size)
            continue;
        if (m_passes > 1) {
            --m_passes;
            // Rewinds to the sample data, not to the start of the file, or the header would be
            // played as sound.
            if (fseek(m_file, m_wav.data_offset, SEEK_SET) != 0) {
                msg("File I/O error: %s.\n", strerror(errno));
                quit(1);
                return;
            }
            m_written = 0;
            continue;
        }
        // The last bytes are queued but not yet heard. Disconnecting now would cut them off, so
        // the rest waits for on_stream_drained.
        pa_operation* op = pa_stream_drain(
            m_stream, [](pa_stream*, int ok, void* self) { static_cast<Run*>(self)->on_stream_drained(ok != 0); },
            this);
        if (!op) {
            msg("Cannot drain stream: %s.\n", ctx_error());
            quit(1);
            return;
        }
        // Drops only this reference; the drain itself continues and its callback still comes.
        pa_operation_unref(op);
        return;
    }
}

void Run::on_stream_drained(bool ok)
{
    if (ok)
        verbose("Streamed drained.\n");
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    // Cleared so that the destructor does not release the stream a second time.
    m_stream = nullptr;
    // pa_context_drain returns null when nothing is pending, so the disconnect has to be sent
    // first. A failed stream drain skips this step and takes the same error exit.
    pa_operation* op = ok ? pa_context_drain(
                                m_context,
                                [](pa_context*, void* self) {
                                    auto* run = static_cast<Run*>(self);
                                    run->verbose("Context drained.\n");
                                    run->quit(0);
                                },
                                this)
                          : nullptr;
    if (!op) {
        msg("Cannot write to audio device: %s.\n", ctx_error());
        quit(1);
        return;
    }
    pa_operation_unref(op);
}

} // namespace

// Factories are also offered the loop's API; this one needs only the context.
std::unique_ptr<SoundServer> default_server(pa_context* context, pa_mainloop_api*)
{
    return make_pulse_server(context);
}

int soundpick_main(int argc, char** argv, const ServerFactory& factory)
{
    // The callbacks hold a pointer to this object. It lives until main has left the loop, and its
    // destructor then frees what the run acquired, whichever way main returned.
    Run run;
    return run.main(argc, argv, factory);
}

} // namespace soundpick
