/*
 * Commands leave on whichever thread calls send; replies and events arrive on the thread that
 * calls pump. send files the reply handler in m_mapPending under a new id and writes the text, and
 * dispatch later finds the handler by that id. close sets the flag, closes the write end and wakes
 * the pump, which then fails the waiting commands and reports the end once.
 */
#include "device/svglib/web/devtools/DevToolsClient.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace devtools {

namespace {

// pump reads until EAGAIN and writeAll keeps its bound with poll, so both could hang on a blocking
// descriptor.
void setNonBlocking(int fd)
{
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

Client::Client(int writeFd, int readFd) : m_nWriteFd(writeFd), m_nReadFd(readFd)
{
    setNonBlocking(m_nWriteFd);
    setNonBlocking(m_nReadFd);
    // Without a wake pipe the client still works, but wake does nothing and an idle pump waits its
    // full time.
    if (pipe2(m_aWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_aWakePipe[0] = m_aWakePipe[1] = -1;
}

Client::~Client()
{
    // close writes to the wake pipe, so it comes before the descriptors go. Handlers still pending
    // get their failure here, on the destroying thread.
    close();
    failAll("pipe closed");
    if (m_nReadFd >= 0)
        ::close(m_nReadFd);
    for (int fd : m_aWakePipe)
        if (fd >= 0)
            ::close(fd);
}

void Client::setEventHandler(EventHandler handler)
{
    m_onEvent = std::move(handler);
}

void Client::setClosedHandler(std::function<void()> handler)
{
    m_onClosed = std::move(handler);
}

void Client::setSendObserver(std::function<void(const std::string&)> observer)
{
    m_onSend = std::move(observer);
}

bool Client::writeAll(const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + kWriteBound;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(m_nWriteFd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // The pipe is full, so wait for room and try again. The deadline covers the whole text: a
        // browser that reads in small sips gains no extra time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_nWriteFd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

int64_t Client::send(const std::string& method, JSON::Ptr params, const std::string& session, ReplyHandler onReply)
{
    if (m_bClosed)
        return 0;
    int64_t id;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        id = m_nNextId++;
        // Registered before the write, since the reply may be dispatched before send returns. If
        // the write fails the entry stays, and failAll later hands the handler its error.
        if (onReply)
            m_mapPending.emplace(id, std::move(onReply));
    }
    std::string text = encodeCommand(id, method, params.get(), session);
    if (m_onSend)
        m_onSend(text);
    text.push_back('\0');
    bool written;
    {
        std::lock_guard<std::mutex> hold(m_writeLock);
        written = !m_bClosed && m_nWriteFd >= 0 && writeAll(text);
    }
    if (!written) {
        // Part of the text may already be in the pipe, so a later command would run into it. close
        // takes m_writeLock itself, hence the call outside the block above.
        close();
        return 0;
    }
    return id;
}

Client::Reply Client::call(const std::string& method, JSON::Ptr params, const std::string& session,
                           std::chrono::milliseconds bound)
{
    Reply out;
    if (std::this_thread::get_id() == m_pumpThread.load()) {
        out.error = "call on the pumping thread";
        return out;
    }
    struct Wait {
        std::mutex lock;
        std::condition_variable cond;
        bool done = false;
        Reply reply;
    };
    // Shared with the handler, because dispatch may have taken the handler out of the map just as
    // the wait gives up, and then runs it after call has returned.
    auto wait = std::make_shared<Wait>();
    const int64_t id = send(method, std::move(params), session, [wait](Reply&& r) {
        std::lock_guard<std::mutex> hold(wait->lock);
        wait->reply = std::move(r);
        wait->done = true;
        wait->cond.notify_all();
    });
    if (id == 0) {
        out.error = "pipe closed";
        return out;
    }
    std::unique_lock<std::mutex> hold(wait->lock);
    if (!wait->cond.wait_for(hold, bound, [&] { return wait->done; })) {
        hold.unlock();
        std::lock_guard<std::mutex> pending(m_lock);
        m_mapPending.erase(id);
        out.error = "no reply to " + method + " within " + std::to_string(bound.count()) + " ms";
        return out;
    }
    return std::move(wait->reply);
}

void Client::failAll(const std::string& why)
{
    std::map<int64_t, ReplyHandler> pending;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Swapped out so that the handlers run without m_lock, which send also takes.
        pending.swap(m_mapPending);
    }
    for (auto& [id, handler] : pending) {
        Reply r;
        r.error = why;
        handler(std::move(r));
    }
}

void Client::dispatch(std::string&& text)
{
    Message m = Message::parse(text);
    text.clear();
    if (m.kind == Message::Reply) {
        ReplyHandler handler;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto it = m_mapPending.find(m.id);
            // The command was sent without a handler, or its call has timed out.
            if (it == m_mapPending.end())
                return;
            handler = std::move(it->second);
            m_mapPending.erase(it);
        }
        Reply r;
        r.ok = m.error.empty();
        r.error = std::move(m.error);
        r.result = std::move(m.body);
        if (r.ok && !r.result)
            r.result = JSON::Object();
        handler(std::move(r));
    } else if (m.kind == Message::Event && m_onEvent) {
        m_onEvent(m);
    }
}

bool Client::pump(std::chrono::milliseconds wait)
{
    m_pumpThread = std::this_thread::get_id();
    if (!m_bClosed) {
        pollfd p[2] = {{m_nReadFd, POLLIN, 0}, {m_aWakePipe[0], POLLIN, 0}};
        int n = poll(p, m_aWakePipe[0] >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        if (n > 0 && (p[1].revents & POLLIN)) {
            char drain[64];
            while (::read(m_aWakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            // Bounded per pump, so that a browser that writes without end cannot hold the thread.
            char buffer[1 << 16];
            // At most 256 reads of 65536 bytes, 16 MiB in all; what is left in the pipe makes the
            // next poll return at once.
            for (int rounds = 0; rounds < 256 && !m_bClosed; ++rounds) {
                ssize_t got = ::read(m_nReadFd, buffer, sizeof buffer);
                if (got > 0) {
                    m_reader.feed(buffer, static_cast<size_t>(got), [this](std::string&& text) { dispatch(std::move(text)); });
                    continue;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 && errno == EAGAIN)
                    break;
                close(); // end of file or a read error
                break;
            }
        }
    }
    // Also reached when a handler or another thread called close. The waiting commands fail before
    // the closed handler runs.
    if (m_bClosed && !m_bClosedReported) {
        m_bClosedReported = true;
        failAll("pipe closed");
        if (m_onClosed)
            m_onClosed();
    }
    return !m_bClosed;
}

void Client::wake()
{
    if (m_aWakePipe[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(m_aWakePipe[1], &c, 1);
    }
}

void Client::close()
{
    bool was = m_bClosed.exchange(true);
    if (!was) {
        // The lock keeps the descriptor from being closed, and its number reused, in the middle of
        // a writeAll. The read end stays open until the destructor, as a pump may be polling it.
        std::lock_guard<std::mutex> hold(m_writeLock);
        if (m_nWriteFd >= 0)
            ::close(m_nWriteFd);
        m_nWriteFd = -1;
    }
    wake();
}

} // namespace devtools
