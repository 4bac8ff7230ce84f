// devtools::Client: commands and events of the DevTools protocol over a browser's debugging
// pipe (two file descriptors: the one the browser reads and the one it writes). One thread
// pumps the pipe (pump) and runs every reply callback and event handler; any other thread may
// send commands and wait for their replies (call), each wait with a bound. The client never
// starts or stops the browser: devtools::BrowserProcess does.
#pragma once

#include "device/svglib/web/devtools/DevToolsFraming.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace devtools {

class Client {
public:
    // What a command came back with; ok() false when the browser answered with an error, the
    // wait passed its bound or the pipe closed (error then says which).
    struct Reply {
        bool ok = false;
        std::string error;
        JSON::Ptr result; // never null when ok
    };
    using ReplyHandler = std::function<void(Reply&&)>;
    using EventHandler = std::function<void(const Message&)>;

    // Takes both descriptors (closed by the destructor); they are made non-blocking.
    Client(int writeFd, int readFd);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Every event, on the pumping thread; set before the first pump.
    void setEventHandler(EventHandler handler);
    // Once, on the pumping thread, when the browser closed its end (or sent garbage that cannot
    // be framed): every waiting call then ends with "pipe closed".
    void setClosedHandler(std::function<void()> handler);
    // Every command text as it is written (tests), on the sending thread.
    void setSendObserver(std::function<void(const std::string&)> observer);

    // Sends a command; the reply goes to onReply on the pumping thread (if given). Returns the
    // id, or 0 when the pipe is closed or the write did not finish within the write bound (the
    // client then counts as closed: a browser that stops reading is dead to it).
    int64_t send(const std::string& method, JSON::Ptr params, const std::string& session = std::string(),
                 ReplyHandler onReply = ReplyHandler());
    // Sends and waits at most `bound` for the reply. Must not run on the pumping thread (it
    // would wait for itself): there it fails at once.
    Reply call(const std::string& method, JSON::Ptr params, const std::string& session,
               std::chrono::milliseconds bound);

    // Reads what the browser wrote, waiting at most `wait` for the first bytes (or for wake),
    // and dispatches every complete message. False once the pipe is closed.
    bool pump(std::chrono::milliseconds wait);
    // Ends a pump's wait early (any thread).
    void wake();
    // Closes the write end (any thread): sends fail from then on; the next pump fails the
    // waiting commands and runs the closed handler.
    void close();

    bool closed() const { return m_bClosed.load(); }
    size_t droppedMessages() const { return m_reader.dropped(); }

    // How long a write may wait for the browser to read.
    static constexpr std::chrono::milliseconds kWriteBound{5000};

private:
    void dispatch(std::string&& text);
    void failAll(const std::string& why);
    bool writeAll(const std::string& text);

    int m_nWriteFd, m_nReadFd;
    int m_aWakePipe[2] = {-1, -1};
    std::atomic<bool> m_bClosed{false};
    bool m_bClosedReported = false; // pumping thread only
    FrameReader m_reader;           // pumping thread only
    EventHandler m_onEvent;
    std::function<void()> m_onClosed;
    std::function<void(const std::string&)> m_onSend;
    std::atomic<std::thread::id> m_pumpThread{};

    std::mutex m_writeLock; // serialises writes (one command's text is never split by another's)
    std::mutex m_lock;      // guards m_nNextId and m_mapPending
    int64_t m_nNextId = 1;
    std::map<int64_t, ReplyHandler> m_mapPending;
};

} // namespace devtools
