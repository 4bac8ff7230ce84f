// The "net" module: TCP connections (Socket over uNetSocket: connect, the write queue with its
// callbacks and "drain", the read path with its encodings, half-open ends, pause, the idle
// timeout) and TCP servers (Server over uNetServer: listen, the accept loop, close), with
// createServer, connect/createConnection and the address tests.
#include "device/svglib/script/internal/Sockets.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/Modules.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <apr_portable.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cmath>
#include <vector>

namespace svg {

namespace {

// Error and hang-up are part of both sets, so a broken connection wakes the socket whichever
// direction it waits for.
constexpr int16_t kWriteEvents = APR_POLLOUT | APR_POLLERR | APR_POLLHUP;
constexpr int16_t kReadEvents = APR_POLLIN | APR_POLLERR | APR_POLLHUP;
// The most one receive call can take, and so the largest chunk of raw bytes in one "data" event.
constexpr apr_size_t kReadArea = 65536;

// Emits with no arguments, or one.
bool emit0(JSContext* cx, Container* container, const ClockValue& time, uSocket* s, const char* event)
{
    // Rooted because listeners can trigger a garbage collection. A socket without a script object
    // emits nothing and reports that nothing ran.
    JS::RootedObject object(cx, s->object());
    return object && emit_event(cx, container, time, object, event, JS::HandleValueArray::empty());
}

bool emit1(JSContext* cx, Container* container, const ClockValue& time, uSocket* s, const char* event,
           JS::HandleValue arg)
{
    JS::RootedObject object(cx, s->object());
    return object && emit_event(cx, container, time, object, event, JS::HandleValueArray(arg));
}

// The status a failed connection attempt left on the socket (refused, unreachable, timed out).
apr_status_t connectStatus(apr_socket_t* socket)
{
    apr_os_sock_t fd = -1;
    int err = 0;
    socklen_t len = sizeof err;
    // A non-blocking connect reports its result through SO_ERROR, and reading that option also
    // clears it, so it can be asked only once per failure. If nothing is found there, the attempt
    // counts as refused.
    if (socket && apr_os_sock_get(&fd, socket) == APR_SUCCESS &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0)
        return err;
    return kStatusRefused;
}

// Undoes keepCallback. It takes the pointer by reference and nulls it, so a second call on the
// same entry does nothing.
void releaseCallback(ScriptRef*& callback)
{
    if (callback) {
        jsa::unrootRef(callback);
        jsa::releaseRef(callback);
        callback = nullptr;
    }
}

// Keeps a write callback alive while its data waits in the queue, where no script variable may
// refer to it any more. Each reference it returns needs one releaseCallback. Without a callback it
// returns null.
ScriptRef* keepCallback(JSContext* cx, JS::HandleObject callback)
{
    if (!callback)
        return nullptr;
    ScriptRef* ref = jsa::refFor(cx, callback);
    jsa::holdRef(ref);
    jsa::rootRef(ref);
    return ref;
}

// A write callback: the socket as `this`, no arguments; a throw is reported and cleared.
bool callWriteCallback(JSContext* cx, Container* container, const ClockValue& time, JS::HandleObject callback,
                       uSocket* s)
{
    JSObject* self = s->object();
    if (!callback || !self || !container)
        return false;
    JS::RootedValue fn(cx, JS::ObjectValue(*callback));
    JS::RootedValue thisv(cx, JS::ObjectValue(*self));
    JS::RootedValue rval(cx);
    jsa::callInDocument(cx, container, time, fn, thisv, JS::HandleValueArray::empty(), &rval);
    return true;
}

} // namespace

// --- uNetSocket ------------------------------------------------------------------------------

uNetSocket::~uNetSocket()
{
    // Entries still waiting hold buffers and rooted callbacks that the queue's own destructor is
    // not relied on to give back.
    dropQueue();
}

// Discards unsent data without running its callbacks. Both buffer and callback are released by
// hand for each entry, and bufferSize returns to 0 to match the empty queue.
void uNetSocket::dropQueue()
{
    for (auto& entry : writeQueue) {
        entry->data.finalize();
        releaseCallback(entry->callback);
    }
    writeQueue.clear();
    bufferSize = 0;
}

void uNetSocket::close()
{
    // The queue goes first, so nothing from this connection is sent on the next one if the object
    // connects again. No event is emitted here; emitClose does that.
    dropQueue();
    uSocket::close();
    // With no activity time there is no idle period to measure, so run stops at its first test.
    lastActivity = ClockValue(ClockValue::Indefinite, ticks{0});
}

bool uNetSocket::emitClose(JSContext* cx, Container* container, const ClockValue& time)
{
    // Closes before telling the script, so a "close" listener finds the socket already closed and
    // can connect it again without this function undoing that afterwards.
    close();
    JS::RootedValue no(cx, JS::FalseValue());
    return emit1(cx, container, time, this, "close", no);
}

bool uNetSocket::onLookupComplete(JSContext* cx, Container* container, const ClockValue& time, apr_sockaddr_t* address)
{
    // Set before connecting, because a non-blocking connect normally answers EINPROGRESS. The
    // state then stays CONNECTING, reqevents asks for writability, and polled finishes the job.
    state = CONNECTING;
    lastActivity = time;
    const apr_status_t status = apr_socket_connect(aprSocket, address);
    if (status == APR_SUCCESS) {
        // The connection can also complete at once. Then polled never sees the CONNECTING state,
        // so "connect" has to be emitted here.
        state = OPEN;
        return emit0(cx, container, time, this, "connect");
    }
    // In progress is not a failure. Any other status is stored in `error` and not raised as a
    // script exception.
    error = APR_STATUS_IS_EINPROGRESS(status) ? 0 : status;
    return false;
}

// Chooses what to wait for from state, queue and pause flag. An open socket with an empty queue
// asks only for reading; asking for writability all the time would wake it on nearly each pass.
int16_t uNetSocket::reqevents()
{
    if (state == CONNECTING)
        return kWriteEvents;
    // Relies on the order of the state values: those below OPEN have no connection to read or
    // write yet.
    if (state < OPEN)
        return 0;
    int16_t events = 0;
    // Writes queued when the peer ended still go out (then the socket closes), half open or not.
    if (!writeQueue.empty() && state != WRITE_ENDED)
        events |= kWriteEvents;
    // While paused, unread data stays in the operating system's buffer, and TCP flow control
    // eventually slows the peer down. The peer's end is not noticed through reading until resume.
    if (!paused && state != READ_ENDED)
        events |= kReadEvents;
    return events;
}

// Sends directly when it can and queues the rest. True means that all of it was handed to the
// operating system and the callback has run. False covers both a queued write and a refused one;
// only a queued write keeps its callback for later.
bool uNetSocket::send(JSContext* cx, Container* container, const uint8_t* bytes, int32_t length,
                      JS::HandleObject callback, bool end, const ClockValue& time)
{
    lastActivity = time;
    if (error != 0)
        return false;
    // After the peer has ended, new writes are taken only on a half-open socket. Writes made
    // during lookup or connecting are accepted, but go to the queue.
    const bool writable = state == OPEN || (state == READ_ENDED && allowHalfOpen);
    const bool early = state == LOOKUP || state == CONNECTING;
    if (!writable && !early)
        return false;
    int32_t sent = 0;
    // A direct send is allowed only with an empty queue. Otherwise these bytes would overtake
    // earlier ones.
    if (writable && writeQueue.empty()) {
        if (bytes && length > 0) {
            apr_size_t n = static_cast<apr_size_t>(length);
            const apr_status_t status = apr_socket_send(aprSocket, reinterpret_cast<const char*>(bytes), &n);
            if (status != APR_SUCCESS && !APR_STATUS_IS_EAGAIN(status)) {
                error = status;
                return false;
            }
            // A full send buffer is no error. It counts as zero bytes sent, and the whole chunk is
            // queued below.
            if (status != APR_SUCCESS)
                n = 0;
            bytesWritten += static_cast<int64_t>(n);
            sent = static_cast<int32_t>(n);
        }
        // Also true for an end() without data, where `bytes` is null, and for an empty chunk,
        // where 0 equals 0.
        if (sent == length || !bytes) {
            callWriteCallback(cx, container, time, callback, this);
            // Tested after the callback, which may have destroyed the socket or caused an error.
            if (end && state != CLOSED && error == 0) {
                const apr_status_t status = apr_socket_shutdown(aprSocket, APR_SHUTDOWN_WRITE);
                if (status != APR_SUCCESS)
                    error = status;
                else if (state == READ_ENDED)
                    emitClose(cx, container, time);
                else
                    state = WRITE_ENDED;
            }
            return true;
        }
    }
    // Queue a copy of the unsent rest: it counts against the script memory limit.
    auto entry = std::make_unique<WriteData>();
    // If 60 of 100 bytes went out above, 40 are queued and bufferSize grows by 40. An end()
    // without data queues an entry with nothing to send, whose only purpose is the later shutdown.
    const int32_t rest = bytes ? length - sent : 0;
    if (rest > 0) {
        new (&entry->data) uBuffer(cx, bytes + sent, rest);
        if (!entry->data.data) {
            error = kStatusNoMemory;
            return false;
        }
    }
    entry->callback = keepCallback(cx, callback);
    // The shutdown must wait its turn behind the queued data, so the wish to end travels with the
    // entry and is carried out by flush.
    entry->end = end;
    bufferSize += rest;
    writeQueue.push_back(std::move(entry));
    return false;
}

// Works through the queue from the front until it is empty, the operating system takes no more, or
// an error occurs. Returns whether a write callback ran.
bool uNetSocket::flush(JSContext* cx, Container* container, const ClockValue& time)
{
    bool ran = false;
    lastActivity = time;
    // The state is tested again for each entry, because a callback can destroy the socket and so
    // empty the queue.
    while ((state == OPEN || state == READ_ENDED) && error == 0 && !writeQueue.empty()) {
        WriteData& entry = *writeQueue.front();
        bool blocked = false;
        // Entries without data skip the send and go straight to their callback and shutdown.
        if (entry.data.data && entry.sent < entry.data.length) {
            apr_size_t n = static_cast<apr_size_t>(entry.data.length - entry.sent);
            const apr_status_t status =
                apr_socket_send(aprSocket, reinterpret_cast<const char*>(entry.data.data + entry.sent), &n);
            if (status != APR_SUCCESS && !APR_STATUS_IS_EAGAIN(status)) {
                error = status;
                break;
            }
            if (status != APR_SUCCESS) {
                n = 0;
                blocked = true;
            }
            bytesWritten += static_cast<int64_t>(n);
            // Progress is kept in the entry. Of 100 bytes with 60 accepted, `sent` becomes 60,
            // bufferSize drops by 60 and the entry stays at the front; the next pass starts at
            // byte 60.
            entry.sent += static_cast<int32_t>(n);
            bufferSize -= static_cast<int32_t>(n);
            if (entry.sent < entry.data.length)
                break; // the rest waits for the next pass
        }
        // Taken out of the queue before its callback runs. The callback may write more or destroy
        // the socket, which clears the queue, and the entry must outlive that.
        std::unique_ptr<WriteData> done = std::move(writeQueue.front());
        writeQueue.pop_front();
        JS::RootedObject callback(cx, done->callback ? jsa::refObject(done->callback) : nullptr);
        ran |= callWriteCallback(cx, container, time, callback, this);
        // A socket that the callback closed has nothing left to shut down, and setting the state
        // here would bring it back from CLOSED.
        if (done->end && state != CLOSED) {
            error = apr_socket_shutdown(aprSocket, APR_SHUTDOWN_WRITE);
            state = WRITE_ENDED;
        }
        done->data.finalize();
        releaseCallback(done->callback);
        if (blocked)
            break;
    }
    return ran;
}

// Turns one chunk into one "data" event: a buffer when no encoding is set, otherwise a string.
// `final` tells the decoder that no more bytes follow. Returns whether a listener ran.
bool uNetSocket::deliver(JSContext* cx, Container* container, const ClockValue& time, const uint8_t* chunk, int32_t n,
                         bool final)
{
    JS::RootedValue data(cx);
    if (encoding == StringEncoding::None) {
        JSObject* buffer = getBuffer(container, cx, chunk, n);
        if (!buffer) {
            JS_ClearPendingException(cx);
            // Running out of memory becomes an error of the socket. The pending exception is
            // cleared because this code is reached from polling, with no script caller to receive
            // it.
            error = kStatusNoMemory;
            return false;
        }
        data.setObject(*buffer);
    } else {
        std::u16string text;
        // A chunk that yields no text causes no event, so listeners are not handed an empty
        // string.
        if (decoder.decode(chunk, n, text, final) == 0)
            return false;
        // The length is passed explicitly, so zero characters in the text do not cut it short.
        JSString* string = JS_NewUCStringCopyN(cx, text.data(), text.size());
        if (!string) {
            JS_ClearPendingException(cx);
            error = kStatusNoMemory;
            return false;
        }
        data.setString(string);
    }
    return emit1(cx, container, time, this, "data", data);
}

// Reads until the socket has no more data, the peer ends or an error occurs. The end of the stream
// is left in `error` as kStatusEOF, which polled hands to peerEnded.
bool uNetSocket::receive(JSContext* cx, Container* container, const ClockValue& time)
{
    lastActivity = time;
    // Not the call's pool: the end of each listener's outermost call clears that.
    std::vector<uint8_t> area(kReadArea);
    bool ran = false;
    // Each "data" listener may destroy the socket or make it fail, so both conditions are tested
    // before the next read.
    while ((state == OPEN || state == WRITE_ENDED) && error == 0) {
        // Reset on each turn, because apr_socket_recv overwrites it with the number of bytes
        // received.
        apr_size_t n = kReadArea;
        const apr_status_t status = apr_socket_recv(aprSocket, reinterpret_cast<char*>(area.data()), &n);
        if (status != APR_SUCCESS && !APR_STATUS_IS_EAGAIN(status) && status != APR_EOF)
            n = 0;
        bytesRead += static_cast<int64_t>(n);
        const int32_t got = static_cast<int32_t>(n);
        if (APR_STATUS_IS_EAGAIN(status)) {
            error = 0;
            if (got > 0)
                ran |= deliver(cx, container, time, area.data(), got, false);
            break;
        }
        if (status == APR_EOF) {
            // Even when the last read brings nothing, the decoder may hold the start of an
            // incomplete character. The final call lets it give that out before "end".
            if (got > 0 || decoder.held() > 0)
                ran |= deliver(cx, container, time, area.data(), got, true);
            // An error from the last delivery, such as lack of memory, is kept and not replaced by
            // the end of stream.
            if (error == 0)
                error = kStatusEOF;
            break;
        }
        if (status != APR_SUCCESS) {
            error = status;
            if (got > 0)
                ran |= deliver(cx, container, time, area.data(), got, false);
            break;
        }
        ran |= deliver(cx, container, time, area.data(), got, false);
    }
    return ran;
}

// Handles the peer's orderly end: emits "end", then "close" if nothing keeps the socket open.
bool uNetSocket::peerEnded(JSContext* cx, Container* container, const ClockValue& time)
{
    bool ran = false;
    // Cleared first, because an orderly end is not a failure, and the tests for `error == 0` below
    // would otherwise stop the close.
    if ((state == OPEN || state == WRITE_ENDED) && error == kStatusEOF)
        error = 0;
    if (state == OPEN) {
        state = READ_ENDED;
        ran |= emit0(cx, container, time, this, "end");
        // Without allowHalfOpen a socket with writes queued sends them first (state 4 flushes),
        // then closes.
        if (state == READ_ENDED && error == 0 && writeQueue.empty() && !allowHalfOpen)
            ran |= emitClose(cx, container, time);
    } else if (state == WRITE_ENDED) {
        ran |= emit0(cx, container, time, this, "end");
        if (state == WRITE_ENDED && error == 0)
            ran |= emitClose(cx, container, time);
    }
    return ran;
}

// Carries out the events that reqevents asked for, according to the state. Failures are left in
// `error`; the result only says whether script ran.
bool uNetSocket::polled(JSContext* cx, Container* container, const ClockValue& time, int16_t events)
{
    bool ran = false;
    switch (state) {
    case CONNECTING:
        // Errors are tested before writability, because a failed connect usually reports both, and
        // would otherwise pass for a successful one.
        if (events & (APR_POLLERR | APR_POLLHUP)) {
            error = connectStatus(aprSocket);
        } else if (events & APR_POLLOUT) {
            state = OPEN;
            ran |= emit0(cx, container, time, this, "connect");
        }
        // Leaves at once, so that the general error test at the end cannot act on this event after
        // the precise status was read.
        return ran;
    case OPEN:
        // An error already recorded comes first: no more data is delivered for this socket.
        if ((events & APR_POLLIN) && error != 0)
            return false;
        if (events & APR_POLLIN) {
            ran |= receive(cx, container, time);
            // A hang-up counts as the peer's end only after receive has drained the data that
            // arrived before it.
            if (error == kStatusEOF || (error == 0 && (events & APR_POLLHUP)))
                ran |= peerEnded(cx, container, time);
        }
        // Reading may have ended, closed or half-closed the socket by now, so the state is tested
        // again before writing.
        if ((events & APR_POLLOUT) && (state == OPEN || (state == READ_ENDED && allowHalfOpen))) {
            ran |= flush(cx, container, time);
            if (state == OPEN && error == 0) {
                // Writability is requested only while something is queued, so an empty queue at
                // this point means that the waiting writes have gone out.
                if (writeQueue.empty())
                    ran |= emit0(cx, container, time, this, "drain");
                else if (events & APR_POLLERR)
                    error = kStatusAborted;
            }
        }
        break;
    case READ_ENDED:
        if (events & APR_POLLOUT) {
            ran |= flush(cx, container, time);
            if (state == READ_ENDED && error == 0) {
                if (writeQueue.empty())
                    ran |= allowHalfOpen ? emit0(cx, container, time, this, "drain") : emitClose(cx, container, time);
                else if (events & APR_POLLERR)
                    error = kStatusAborted;
            } else if (state == WRITE_ENDED && error == 0) {
                // flush has just carried out a queued end(). The peer had ended before, so both
                // directions are finished.
                ran |= emitClose(cx, container, time);
            }
        }
        break;
    case WRITE_ENDED:
        if (events & APR_POLLIN) {
            ran |= receive(cx, container, time);
            if (error == kStatusEOF || (error == 0 && (events & APR_POLLHUP)))
                ran |= peerEnded(cx, container, time);
            else if (error != 0)
                return ran;
        }
        break;
    default:
        return false;
    }
    // Only when nothing more exact is known: a status from reading or writing is kept, and a
    // closed socket is left alone.
    if ((events & APR_POLLERR) && state != CLOSED && error == 0)
        error = kStatusAborted;
    return ran;
}

// The idle timer behind setTimeout. It only emits "timeout"; closing the socket is left to the
// listener.
bool uNetSocket::run(JSContext* cx, Container* container, const ClockValue& time)
{
    if (timeout <= 0 || !lastActivity.isResolved() || !time.isResolved())
        return false;
    const int64_t idle = time.ticks.count() - lastActivity.ticks.count();
    // The factor converts the script's number into clock ticks: a timeout of 500 needs 500000000
    // idle ticks. With the last activity at tick 2000000000, the event is due from 2500000000 on.
    if (idle <= 0 || idle < static_cast<int64_t>(timeout * 1000000.0))
        return false;
    // Once per idle period: a listener that does nothing must not make the frame spin.
    if (timeoutEmittedFor.isResolved() && timeoutEmittedFor.ticks == lastActivity.ticks)
        return false;
    // Remembers which activity was reported. The next send, flush or receive moves lastActivity
    // on, and that arms the timer again.
    timeoutEmittedFor = lastActivity;
    return emit0(cx, container, time, this, "timeout");
}

// --- uNetServer ------------------------------------------------------------------------------

void uNetServer::close()
{
    // The address belongs to the binding that ends here. Without it, accept falls back to the
    // server's own family.
    boundAddress = nullptr;
    uSocket::close();
}

bool uNetServer::onLookupComplete(JSContext* cx, Container* container, const ClockValue& time, apr_sockaddr_t* address)
{
    boundAddress = address;
    if ((error = apr_socket_bind(aprSocket, address)) != APR_SUCCESS)
        return false;
    // Up to 4096 finished connections may wait for accept, though the operating system can apply a
    // lower limit.
    if ((error = apr_socket_listen(aprSocket, 4096)) != APR_SUCCESS)
        return false;
    state = BOUND;
    bool ran = emit0(cx, container, time, this, "listening");
    // Clients can already be waiting, so they are taken without waiting for a poll. The
    // "listening" listener may have closed the server, which is why the state is tested again.
    if (state == BOUND && error == 0)
        ran |= accept(cx, container, time);
    return ran;
}

bool uNetServer::polled(JSContext* cx, Container* container, const ClockValue& time, int16_t events)
{
    if (state != BOUND)
        return false;
    // An error on the listening socket ends its work: once `error` is set, the loop in accept does
    // not start.
    if (events & (APR_POLLERR | APR_POLLHUP)) {
        error = kStatusAborted;
        return false;
    }
    return (events & APR_POLLIN) && accept(cx, container, time);
}

// Declared here because accept needs them, while their bodies need the script classes defined
// further down.
JSObject* newNetSocket(JSContext* cx, Container* container, bool allowHalfOpen, int32_t family);
void setNetSocket(JSContext* cx, Container* container, uNetSocket* socket, apr_socket_t* accepted);

// Accepts until no client is waiting. Each one gets its own script Socket, which is passed to the
// "connection" event.
bool uNetServer::accept(JSContext* cx, Container* container, const ClockValue& time)
{
    bool ran = false;
    // Tested for each client, since a "connection" listener may close the server.
    while (error == 0 && state == BOUND) {
        // The script object is made before accepting, because the accepted socket is allocated
        // from that object's pool. The price is one spare object per round, which is closed when
        // no client is left.
        JS::RootedObject object(
            cx, newNetSocket(cx, container, allowHalfOpen, boundAddress ? boundAddress->family : family));
        auto* socket = object ? jsa::privateOf<uNetSocket>(object) : nullptr;
        if (!socket) {
            error = kStatusNoMemory;
            break;
        }
        apr_socket_t* accepted = nullptr;
        const apr_status_t status = apr_socket_accept(&accepted, aprSocket, socket->pool());
        if (APR_STATUS_IS_EAGAIN(status)) {
            // No client waiting is the normal way out of this loop, not an error.
            error = 0;
            socket->close();
            break;
        }
        if (status != APR_SUCCESS) {
            error = status;
            break;
        }
        if (apr_socket_opt_set(accepted, APR_SO_NONBLOCK, 1) != APR_SUCCESS) {
            // The accepted socket is not attached to the script object yet, so closing that object
            // would not close it. This client is given up and the loop goes on with the next.
            apr_socket_close(accepted);
            socket->close();
            continue;
        }
        // A zero timeout makes APR return at once instead of waiting, which the read and write
        // loops rely on.
        apr_socket_timeout_set(accepted, 0);
        apr_socket_opt_set(accepted, APR_SO_LINGER, 1);
        // Attached and registered before the event, so the listener can write to the socket or
        // close it straight away.
        setNetSocket(cx, container, socket, accepted);
        socket->lastActivity = time;
        JS::RootedValue v(cx, JS::ObjectValue(*object));
        ran |= emit1(cx, container, time, this, "connection", v);
    }
    return ran;
}

namespace {

// --- script classes --------------------------------------------------------------------------

void netsocket_finalize(JS::GCContext*, JSObject* object)
{
    if (auto* s = jsa::privateOf<uSocket>(object)) {
        s->close();
        delete s;
    }
}

const JSClassOps kSocketOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, netsocket_finalize, nullptr, nullptr, nullptr};
// Reserves the slots an event emitter needs. Foreground finalization keeps the finalizer on the
// engine's own thread, where it may release sockets and script references.
const JSClass kNetSocketClass = {"Socket", JSCLASS_HAS_RESERVED_SLOTS(kEmitterSlotCount) | JSCLASS_FOREGROUND_FINALIZE,
                                 &kSocketOps, nullptr, nullptr, nullptr};
const JSClass kNetServerClass = {"Server", JSCLASS_HAS_RESERVED_SLOTS(kEmitterSlotCount) | JSCLASS_FOREGROUND_FINALIZE,
                                 &kSocketOps, nullptr, nullptr, nullptr};

// Null when `this` is not a Socket. The methods then return without doing anything instead of
// raising a TypeError.
uNetSocket* socketOf(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<uNetSocket>(&args.thisv().toObject(), &kNetSocketClass)
                                   : nullptr;
}

uNetServer* serverOf(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<uNetServer>(&args.thisv().toObject(), &kNetServerClass)
                                   : nullptr;
}

// The options object of the constructors and createServer; false with the TypeError raised.
bool readOptions(JSContext* cx, JS::HandleValue value, int32_t& family, bool& allowHalfOpen)
{
    if (!value.isObject())
        return throwTypeError(cx, "Invalid value for options parameter");
    JS::RootedObject options(cx, &value.toObject());
    JS::RootedValue v(cx);
    if (!JS_GetProperty(cx, options, "type", &v))
        return false;
    if (!v.isUndefined()) {
        std::string type;
        // A failed conversion leaves its own exception pending; it is cleared so that the script
        // sees this TypeError instead.
        if (!jsa::toUTF8(cx, v, type)) {
            JS_ClearPendingException(cx);
            return throwTypeError(cx, "Invalid value for option: type");
        }
        if (type == "tcp4")
            family = APR_INET;
        else if (type == "tcp6")
            family = APR_INET6;
        else
            return throwTypeError(cx, "Invalid value for option: type");
    }
    if (!JS_GetProperty(cx, options, "allowHalfOpen", &v))
        return false;
    if (!v.isUndefined())
        allowHalfOpen = JS::ToBoolean(v);
    return true;
}

// A whole 32-bit port number (`minimum` and above).
bool portOf(JSContext* cx, const JS::CallArgs& args, int32_t minimum, int32_t& port)
{
    if (args.length() < 1 || !JS_ValueToInt(cx, args[0], &port) || port < minimum) {
        JS_ClearPendingException(cx);
        return throwTypeError(cx, "Invalid port number");
    }
    return true;
}

// Host and listener of connect/listen: (port), (port, fn), (port, host), (port, host, fn).
void hostAndListener(JSContext* cx, const JS::CallArgs& args, std::string& host, JS::MutableHandleObject listener)
{
    // A function in second place ends the search, so a third argument is ignored then.
    if (args.length() >= 2 && isFunction(args[1])) {
        listener.set(&args[1].toObject());
        return;
    }
    if (args.length() >= 2) {
        std::string text;
        if (jsa::toUTF8(cx, args[1], text))
            host = text;
        else
            JS_ClearPendingException(cx);
    }
    if (args.length() >= 3 && isFunction(args[2]))
        listener.set(&args[2].toObject());
}

// Returns null when the prototype slot is empty. The caller still has to attach the native object.
JSObject* newSocketObject(JSContext* cx, ScriptRuntime* runtime, const JSClass* clasp, ScriptSlot slot)
{
    JS::RootedObject proto(cx, runtime ? runtime->slot(slot) : nullptr);
    if (!proto)
        return nullptr;
    return jsa::newObject(cx, clasp, proto);
}

// Opening a connection: a new OS socket, then the lookup. False when the resolver cannot be made.
bool openConnection(JSContext* cx, uNetSocket* s, const std::string& host, int32_t port)
{
    // Ends any earlier connection, so a Socket can be used again. It must come before the resets
    // below, because close wipes lastActivity.
    s->close();
    s->bytesRead = 0;
    s->bytesWritten = 0;
    s->paused = false;
    s->error = 0;
    s->decoder.reset();
    s->lastActivity = ms_cx.time;
    s->timeoutEmittedFor = ClockValue(ClockValue::Indefinite, ticks{0});
    Container* container = ms_cx.container;
    // Asked with the host name as given, before a socket is created or a lookup started.
    if (!mayConnectTo(container, host)) {
        s->error = kStatusAccess;
        return true;
    }
    apr_status_t status = s->createNonBlocking(SOCK_STREAM, APR_PROTO_TCP, APR_SO_LINGER);
    if (status != APR_SUCCESS) {
        s->error = status;
        return true;
    }
    // The state tells close that there is an OS socket to close from here on.
    s->state = uSocket::LOOKUP;
    // setNoDelay may have been called before there was a socket. The wish was stored, and is
    // applied to each new one here.
    if (s->noDelay)
        apr_socket_opt_set(s->aprSocket, APR_TCP_NODELAY, 1);
    return s->lookup(cx, container, ms_cx.time, host, port);
}

bool net_createConnection(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Null stays the result if no socket object can be made.
    args.rval().setNull();
    int32_t port = 0;
    if (!portOf(cx, args, 1, port))
        return false;
    std::string host = "localhost";
    JS::RootedObject listener(cx);
    hostAndListener(cx, args, host, &listener);
    JS::RootedObject object(cx, newNetSocket(cx, ms_cx.container, false, APR_INET));
    auto* s = object ? jsa::privateOf<uNetSocket>(object) : nullptr;
    if (!s)
        return true;
    // Added before the connection is opened, so it is in place whenever "connect" is emitted.
    if (listener)
        add_listener_quick(cx, object, "connect", listener);
    if (!openConnection(cx, s, host, port)) {
        s->close();
        JS_ReportOutOfMemory(cx);
        return false;
    }
    // A socket that failed at once is still registered, because its error has yet to be dealt
    // with. One that is closed without an error has nothing left to do.
    if (s->state != uSocket::CLOSED || s->error != 0)
        addSocket(ms_cx.container, s);
    args.rval().setObject(*object);
    return true;
}

bool netsocket_constructor(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    // Called without `new`, it creates nothing and returns undefined.
    if (!args.isConstructing())
        return true;
    int32_t family = APR_INET;
    bool halfOpen = false;
    if (args.length() >= 1 && !readOptions(cx, args[0], family, halfOpen))
        return false;
    JS::RootedObject object(cx, newSocketObject(cx, currentRuntime(), &kNetSocketClass, SLOT_NETSOCKET_PROTO));
    if (!object)
        return false;
    // From here on the script object owns the native one, and netsocket_finalize deletes it.
    jsa::setPrivate(object, new uNetSocket(cx, object, family, halfOpen));
    args.rval().setObject(*object);
    return true;
}

bool netsocket_connect(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uNetSocket* s = socketOf(args);
    if (!s)
        return true;
    int32_t port = 0;
    if (!portOf(cx, args, 1, port))
        return false;
    std::string host = "localhost";
    JS::RootedObject listener(cx);
    // Arguments are checked and read before the old connection is touched, so an invalid port
    // leaves a running connection as it was.
    hostAndListener(cx, args, host, &listener);
    if (listener)
        add_listener(cx, args, "connect", listener);
    addSocket(ms_cx.container, s);
    if (!openConnection(cx, s, host, port)) {
        s->close();
        JS_ReportOutOfMemory(cx);
        return false;
    }
    return true;
}

bool netsocket_setEncoding(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    StringEncoding encoding = StringEncoding::None;
    // No argument, or null, goes back to delivering raw buffers.
    if (args.length() >= 1 && !args[0].isNull()) {
        const char* name = jsa::toPoolUTF8(cx, args[0]);
        if (!name)
            JS_ClearPendingException(cx);
        encoding = name ? getEncoding(name) : StringEncoding::None;
        // Raised before `this` is looked at, so the old encoding stays in force after a bad name.
        if (encoding == StringEncoding::None)
            return throwTypeError(cx, "Invalid encoding");
    }
    if (uNetSocket* s = socketOf(args)) {
        s->encoding = encoding;
        // Resetting drops bytes held from an incomplete character. Setting the same encoding again
        // in the middle of a stream therefore leaves the decoder alone.
        if (encoding != StringEncoding::None && s->decoder.encoding() != encoding) {
            s->decoder.setEncoding(encoding);
            s->decoder.reset();
        }
    }
    return true;
}

// Common body of write() and end(). Without arguments `bytes` stays null, which send takes as
// nothing to transmit.
bool writeOrEnd(JSContext* cx, const JS::CallArgs& args, bool end)
{
    uNetSocket* s = socketOf(args);
    if (!s)
        return true;
    // Gives converted bytes, such as those of a string, a place to live until send returns. send
    // copies what it queues, so nothing points here afterwards.
    std::vector<uint8_t> scratch;
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    JS::RootedObject callback(cx);
    if (args.length() >= 1) {
        if (!bufferArgumentBytes(cx, args[0], args.get(1), args.length() >= 2, scratch, bytes, length))
            return false;
        // The callback may follow the data directly or come after an encoding. end() does not take
        // one.
        if (!end) {
            if (args.length() >= 2 && isFunction(args[1]))
                callback = &args[1].toObject();
            else if (args.length() >= 3 && isFunction(args[2]))
                callback = &args[2].toObject();
        }
    }
    const bool all = s->send(cx, ms_cx.container, bytes, length, callback, end, ms_cx.time);
    // write() tells the script whether everything went out at once; on false it can wait for
    // "drain". end() keeps its undefined result.
    if (!end)
        args.rval().setBoolean(all);
    return true;
}

bool netsocket_write(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setBoolean(false);
    return writeOrEnd(cx, args, false);
}

bool netsocket_end(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    return writeOrEnd(cx, args, true);
}

bool netsocket_destroy(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    // Closes silently: queued writes are dropped without callbacks, and no "close" event is
    // emitted.
    if (uNetSocket* s = socketOf(args))
        s->close();
    return true;
}

bool netsocket_pause(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    // Only sets the flag; reqevents leaves out reading from the next time it is asked.
    if (uNetSocket* s = socketOf(args))
        s->paused = true;
    return true;
}

bool netsocket_resume(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (uNetSocket* s = socketOf(args))
        s->paused = false;
    return true;
}

bool netsocket_setTimeout(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uNetSocket* s = socketOf(args);
    double ms = 0;
    if (!s || args.length() < 1)
        return true;
    // A value that cannot be converted leaves the old timeout untouched, and the error is hidden
    // from the script.
    if (!JS::ToNumber(cx, args[0], &ms)) {
        JS_ClearPendingException(cx);
        return true;
    }
    // Not-a-number and negative values become 0, which run treats as no timeout: -5 turns the
    // timer off.
    s->timeout = std::isnan(ms) ? 0 : std::max(ms, 0.0);
    // The idle period starts anew with this call, and a "timeout" already reported no longer holds
    // back the next one.
    s->lastActivity = ms_cx.time;
    s->timeoutEmittedFor = ClockValue(ClockValue::Indefinite, ticks{0});
    if (args.length() >= 2 && isFunction(args[1])) {
        JS::RootedObject listener(cx, &args[1].toObject());
        add_once(cx, args, "timeout", listener);
    }
    return true;
}

bool netsocket_setNoDelay(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uNetSocket* s = socketOf(args);
    if (!s)
        return true;
    // Calling it without an argument switches the option on. The choice is stored even while
    // closed and applied by openConnection.
    s->noDelay = args.length() < 1 || JS::ToBoolean(args[0]);
    if (s->state != uSocket::CLOSED && s->error == 0 && s->aprSocket)
        apr_socket_opt_set(s->aprSocket, APR_TCP_NODELAY, s->noDelay ? 1 : 0);
    return true;
}

bool netsocket_setKeepAlive(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgsFromVp(argc, vp).rval().setUndefined();
    return true;
}

// {address, port, family} of a socket's own address (`s` null: the empty one).
bool addressObject(JSContext* cx, uSocket* s, bool portFirst, JS::MutableHandleValue out)
{
    // Null is the result if anything below fails. The callers then clear the exception, so script
    // gets null and no error.
    out.setNull();
    int32_t port = 0;
    // Without a socket the result holds an empty address, port 0 and "IPv4".
    std::string text = s ? s->localAddr(port) : std::string();
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    JS::RootedValue address(cx);
    JS::RootedValue family(cx);
    if (!object || !JS_NewStringValue(cx, text.c_str(), &address) ||
        !JS_NewStringValue(cx, s && s->family == APR_INET6 ? "IPv6" : "IPv4", &family))
        return false;
    JS::RootedValue portValue(cx, JS::Int32Value(port));
    // Properties enumerate in the order in which they are added, so `portFirst` decides what a
    // script sees first when it lists or prints the object.
    bool ok = portFirst ? JS_SetProperty(cx, object, "port", portValue) && JS_SetProperty(cx, object, "address", address)
                        : JS_SetProperty(cx, object, "address", address) && JS_SetProperty(cx, object, "port", portValue);
    if (!ok || !JS_SetProperty(cx, object, "family", family))
        return false;
    out.setObject(*object);
    return true;
}

bool netsocket_address(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The result object is created in the realm of the result global, not in whichever realm the
    // native happens to run in.
    JSAutoRealm realm(cx, jsa::resultGlobal(cx));
    if (!addressObject(cx, socketOf(args), false, args.rval()))
        JS_ClearPendingException(cx);
    return JS_WrapValue(cx, args.rval());
}

bool netsocket_bufferSize(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    uNetSocket* s = socketOf(args);
    args.rval().setInt32(s ? s->bufferSize : 0);
    return true;
}

bool netsocket_bytesRead(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    uNetSocket* s = socketOf(args);
    // The counters are 64-bit and can outgrow a script integer, so they are not returned with
    // setInt32 like bufferSize.
    return JS_NewLongLongValue(cx, s ? s->bytesRead : 0, args.rval());
}

bool netsocket_bytesWritten(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    uNetSocket* s = socketOf(args);
    return JS_NewLongLongValue(cx, s ? s->bytesWritten : 0, args.rval());
}

// Body of the four address getters. One call yields both text and port, and `wantPort` selects
// which to return. Without a socket these are an empty string and 0.
bool addressProperty(JSContext* cx, unsigned argc, JS::Value* vp, bool remote, bool wantPort)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    uNetSocket* s = socketOf(args);
    int32_t port = 0;
    const std::string text = !s ? std::string() : remote ? s->remoteAddr(port) : s->localAddr(port);
    if (wantPort) {
        args.rval().setInt32(port);
        return true;
    }
    return JS_NewStringValue(cx, text.c_str(), args.rval());
}

bool netsocket_remoteAddress(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return addressProperty(cx, argc, vp, true, false);
}
bool netsocket_remotePort(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return addressProperty(cx, argc, vp, true, true);
}
bool netsocket_localAddress(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return addressProperty(cx, argc, vp, false, false);
}
bool netsocket_localPort(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return addressProperty(cx, argc, vp, false, true);
}

// Accepts an assignment and does nothing. A property with no setter at all would throw in
// strict-mode script.
bool ignoreSetter(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgsFromVp(argc, vp).rval().setUndefined();
    return true;
}

const JSPropertySpec kNetSocketProperties[] = {
    JS_PSGS("bufferSize", netsocket_bufferSize, ignoreSetter, JSPROP_PERMANENT),
    JS_PSG("remoteAddress", netsocket_remoteAddress, JSPROP_PERMANENT),
    JS_PSG("remotePort", netsocket_remotePort, JSPROP_PERMANENT),
    JS_PSG("localAddress", netsocket_localAddress, JSPROP_PERMANENT),
    JS_PSG("localPort", netsocket_localPort, JSPROP_PERMANENT),
    JS_PSG("bytesRead", netsocket_bytesRead, JSPROP_PERMANENT),
    JS_PSG("bytesWritten", netsocket_bytesWritten, JSPROP_PERMANENT),
    JS_PS_END,
};

const JSFunctionSpec kNetSocketFunctions[] = {
    JS_FN("connect", netsocket_connect, 1, 0),   JS_FN("setEncoding", netsocket_setEncoding, 0, 0),
    JS_FN("write", netsocket_write, 1, 0),       JS_FN("end", netsocket_end, 0, 0),
    JS_FN("destroy", netsocket_destroy, 0, 0),   JS_FN("pause", netsocket_pause, 0, 0),
    JS_FN("resume", netsocket_resume, 0, 0),     JS_FN("setTimeout", netsocket_setTimeout, 1, 0),
    JS_FN("setNoDelay", netsocket_setNoDelay, 0, 0), JS_FN("setKeepAlive", netsocket_setKeepAlive, 0, 0),
    JS_FN("address", netsocket_address, 0, 0),   JS_FS_END,
};

// --- Server ----------------------------------------------------------------------------------

JSObject* newServer(JSContext* cx, int32_t family, bool halfOpen)
{
    JS::RootedObject object(cx, newSocketObject(cx, currentRuntime(), &kNetServerClass, SLOT_NETSERVER_PROTO));
    if (object)
        jsa::setPrivate(object, new uNetServer(cx, object, family, halfOpen));
    return object;
}

bool netserver_constructor(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (!args.isConstructing())
        return true;
    int32_t family = APR_INET;
    bool halfOpen = false;
    if (args.length() >= 1 && !readOptions(cx, args[0], family, halfOpen))
        return false;
    JSObject* object = newServer(cx, family, halfOpen);
    if (!object)
        return false;
    args.rval().setObject(*object);
    return true;
}

bool net_createServer(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    int32_t family = APR_INET;
    bool halfOpen = false;
    JS::RootedObject listener(cx);
    if (args.length() >= 1) {
        // Accepts (listener), (options) and (options, listener). A lone function leaves the
        // defaults: IPv4 and not half open.
        if (isFunction(args[0])) {
            listener = &args[0].toObject();
        } else {
            if (!readOptions(cx, args[0], family, halfOpen))
                return false;
            if (args.length() >= 2) {
                // A second argument that is present must be a function; even an explicit undefined
                // raises the TypeError.
                if (!isFunction(args[1]))
                    return throwTypeError(cx, "Invalid value for connectionListener parameter");
                listener = &args[1].toObject();
            }
        }
    }
    JS::RootedObject object(cx, newServer(cx, family, halfOpen));
    if (!object)
        return true;
    if (listener)
        add_listener_quick(cx, object, "connection", listener);
    args.rval().setObject(*object);
    return true;
}

bool netserver_listen(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uNetServer* s = serverOf(args);
    if (!s)
        return true;
    int32_t port = 0;
    if (!portOf(cx, args, 0, port))
        return false;
    // The default is the wildcard address of the server's family, which listens on all local
    // interfaces.
    std::string host = s->family == APR_INET6 ? "::" : "0.0.0.0";
    JS::RootedObject listener(cx);
    hostAndListener(cx, args, host, &listener);
    if (listener)
        add_listener(cx, args, "listening", listener);
    Container* container = ms_cx.container;
    addSocket(container, s);
    // Gives up an earlier binding, so listen() can be called again on the same server, with
    // another port for example.
    s->close();
    if (!mayBind(container, port)) {
        s->error = kStatusAccess;
        return true;
    }
    // SO_REUSEADDR lets the server bind again soon after a restart, while old connections on the
    // port are still in TIME_WAIT.
    apr_status_t status = s->createNonBlocking(SOCK_STREAM, APR_PROTO_TCP, APR_SO_REUSEADDR);
    if (status != APR_SUCCESS) {
        s->error = status;
        return true;
    }
    if (!s->lookup(cx, container, ms_cx.time, host, port & 0xFFFF)) {
        s->close();
        JS_ReportOutOfMemory(cx);
        return false;
    }
    return true;
}

bool netserver_close(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uNetServer* s = serverOf(args);
    if (!s)
        return true;
    // Added before closing, so the callback hears the event this very call emits.
    if (args.length() >= 1 && isFunction(args[0])) {
        JS::RootedObject listener(cx, &args[0].toObject());
        add_listener(cx, args, "close", listener);
    }
    // Must be read before close changes the state. Only a server that was listening emits "close",
    // so calling close() a second time emits nothing.
    const bool listening = s->state == uSocket::BOUND;
    s->close();
    if (listening) {
        JS::RootedValue yes(cx, JS::TrueValue());
        JS::RootedObject object(cx, s->object());
        emit_event(cx, ms_cx.container, ms_cx.time, object, "close", JS::HandleValueArray(yes));
    }
    return true;
}

bool netserver_address(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSAutoRealm realm(cx, jsa::resultGlobal(cx));
    if (!addressObject(cx, serverOf(args), false, args.rval()))
        JS_ClearPendingException(cx);
    return JS_WrapValue(cx, args.rval());
}

bool netserver_zero(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgsFromVp(argc, vp).rval().setInt32(0);
    return true;
}

const JSPropertySpec kNetServerProperties[] = {
    JS_PSGS("maxConnections", netserver_zero, ignoreSetter, JSPROP_PERMANENT),
    JS_PSG("connections", netserver_zero, JSPROP_PERMANENT),
    JS_PS_END,
};

const JSFunctionSpec kNetServerFunctions[] = {
    JS_FN("listen", netserver_listen, 1, 0),
    JS_FN("close", netserver_close, 0, 0),
    JS_FN("address", netserver_address, 0, 0),
    JS_FS_END,
};

// --- address tests ---------------------------------------------------------------------------

int ipKind(JSContext* cx, const JS::CallArgs& args)
{
    if (args.length() < 1)
        return 0;
    const char* text = jsa::toPoolUTF8(cx, args[0]);
    if (!text) {
        JS_ClearPendingException(cx);
        return 0;
    }
    // Large enough for either family: an IPv6 address takes 16 bytes and an IPv4 address 4.
    unsigned char buffer[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, text, buffer) == 1)
        return 4;
    if (inet_pton(AF_INET6, text, buffer) == 1)
        return 6;
    return 0;
}

bool net_isIP(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setInt32(ipKind(cx, args));
    return true;
}

bool net_isIPv4(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setBoolean(ipKind(cx, args) == 4);
    return true;
}

bool net_isIPv6(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setBoolean(ipKind(cx, args) == 6);
    return true;
}

const JSFunctionSpec kNetFunctions[] = {
    JS_FN("createServer", net_createServer, 0, 0), JS_FN("connect", net_createConnection, 1, 0),
    JS_FN("createConnection", net_createConnection, 1, 0), JS_FN("isIP", net_isIP, 1, 0),
    JS_FN("isIPv4", net_isIPv4, 1, 0),             JS_FN("isIPv6", net_isIPv6, 1, 0),
    JS_FS_END,
};

} // namespace

JSObject* newNetSocket(JSContext* cx, Container* container, bool allowHalfOpen, int32_t family)
{
    // With a container, the runtime is that of its top level, so a socket accepted during polling
    // gets its prototype from there. Without one, the current runtime is used.
    ScriptRuntime* runtime = container ? runtimeOf(container->topLevel()) : currentRuntime();
    JS::RootedObject object(cx, newSocketObject(cx, runtime, &kNetSocketClass, SLOT_NETSOCKET_PROTO));
    if (object)
        jsa::setPrivate(object, new uNetSocket(cx, object, family, allowHalfOpen));
    return object;
}

void setNetSocket(JSContext*, Container* container, uNetSocket* socket, apr_socket_t* accepted)
{
    socket->aprSocket = accepted;
    // An accepted connection is already established, so it starts as OPEN and emits no "connect"
    // event.
    socket->state = uSocket::OPEN;
    addSocket(container, socket);
}

bool initNetModule(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject module)
{
    if (!JS_DefineFunctions(cx, module, kNetFunctions))
        return false;
    // Both classes inherit from the emitter prototype, so its slot must be filled first;
    // defineScriptModules sets up "events" before it calls this.
    JS::RootedObject emitter(cx, runtime->slot(SLOT_EVENTEMITTER_PROTO));
    registerEmitterClass(&kNetSocketClass);
    registerEmitterClass(&kNetServerClass);
    registerOwningClass(&kSocketOps, OWNED_SOCKET);
    runtime->setSlot(SLOT_NETSOCKET_PROTO, jsa::initClass(cx, module, emitter, &kNetSocketClass, netsocket_constructor,
                                                          0, kNetSocketProperties, kNetSocketFunctions));
    runtime->setSlot(SLOT_NETSERVER_PROTO, jsa::initClass(cx, module, emitter, &kNetServerClass, netserver_constructor,
                                                          0, kNetServerProperties, kNetServerFunctions));
    // The slots may have been filled with null by a failed initClass. Reading them back reports
    // that, and the caller then does not publish the module.
    return runtime->slot(SLOT_NETSOCKET_PROTO) && runtime->slot(SLOT_NETSERVER_PROTO);
}

} // namespace svg
