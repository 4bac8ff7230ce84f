// The socket base (pool, OS socket, address lookup, pending status) and the document's poll
// pass: lookups completed, one zero-timeout apr_poll over the sockets that want events, the
// idle checks, then the "error" reports and the removal of closed sockets.
#include "device/svglib/script/internal/Sockets.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Modules.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "utils/QOVError.h"
#include "device/resac/ResAc.h"
#include "utils/URI.h"

#include <apr_portable.h>
#include <apr_strings.h>

#include <strings.h>
#include <vector>

namespace svg {

// The hold keeps the handle valid but does not keep the script object alive. That takes the root
// given by addSocket, so a socket outside its container's set can be collected.
uSocket::uSocket(JSContext* cx, JSObject* object, int32_t f)
    : APRPool("uSocket"), family(f), m_pObject(jsa::refFor(cx, object))
{
    jsa::holdRef(m_pObject);
}

// The resolver was made on this object's pool, so it goes first, while the pool still stands.
uSocket::~uSocket()
{
    resolver.reset();
    jsa::releaseRef(m_pObject);
}

// Each step runs only if the one before it succeeded, and the first failure is returned. The OS
// socket may already exist by then; it stays in aprSocket until close lets go of it.
apr_status_t uSocket::createNonBlocking(int type, int protocol, apr_int32_t option)
{
    apr_status_t status = apr_socket_create(&aprSocket, family, type, protocol, pool());
    if (status == APR_SUCCESS)
        status = apr_socket_opt_set(aprSocket, APR_SO_NONBLOCK, 1);
    if (status == APR_SUCCESS)
        status = apr_socket_timeout_set(aprSocket, 0);
    if (status == APR_SUCCESS)
        status = apr_socket_opt_set(aprSocket, option, 1);
    return status;
}

// Can be called repeatedly. The resolver and the OS socket must go before the pool is cleared,
// because both were made from it; anything else allocated there, such as a looked-up address, is
// invalid afterwards.
void uSocket::close()
{
    if (state != CLOSED || aprSocket) {
        resolver.reset(); // a pending lookup is abandoned
        if (aprSocket)
            apr_socket_close(aprSocket);
        aprSocket = nullptr;
        apr_pool_clear(m_pPool);
        state = CLOSED;
    }
    // Reset even when the socket was closed already: the report step of runAllSockets removes a
    // socket only when it is CLOSED with no error left.
    error = 0;
}

// The base versions of the three poll-pass steps do nothing. False means that nothing happened,
// and runAllSockets gathers these answers into its own result.
bool uSocket::onLookupComplete(JSContext*, Container*, const ClockValue&, apr_sockaddr_t*)
{
    return false;
}

bool uSocket::polled(JSContext*, Container*, const ClockValue&, int16_t)
{
    return false;
}

bool uSocket::run(JSContext*, Container*, const ClockValue&)
{
    return false;
}

bool uSocket::lookup(JSContext* cx, Container* container, const ClockValue& time, const std::string& host, int port)
{
    // Set before the start, because the gathering step completes lookups only for sockets in this
    // state.
    state = LOOKUP;
    if (!resolver) {
        resolver = std::make_unique<AsyncGetAddrInfo>(m_pPool);
        if (!resolver)
            return false;
    }
    try {
        // A false start is taken as a lookup that needs no waiting: its addresses are used at
        // once, within the caller's own call, and having none is an error.
        if (resolver->start(host, port))
            return true; // the poll pass completes it
    } catch (const std::exception&) {
        // Failures are stored, not returned, so the script hears of them as an "error" event from
        // the poll pass. That is why the result is still true.
        error = kStatusBadIP;
        return true;
    }
    if (apr_sockaddr_t* address = resolver->addresses())
        onLookupComplete(cx, container, time, address);
    else
        error = kStatusInvalid;
    return true;
}

namespace {

// Gives an empty string when there is no socket or no address. The port is cleared first, so it
// never keeps an old value on failure.
std::string addressText(apr_socket_t* socket, apr_interface_e which, int32_t& port)
{
    port = 0;
    apr_sockaddr_t* address = nullptr;
    if (!socket || apr_socket_addr_get(&address, which, socket) != APR_SUCCESS || !address)
        return std::string();
    port = address->port;
    char text[256];
    if (apr_sockaddr_ip_getbuf(text, sizeof text, address) != APR_SUCCESS)
        return std::string();
    return text;
}

} // namespace

std::string uSocket::localAddr(int32_t& port) const
{
    return addressText(aprSocket, APR_LOCAL, port);
}

std::string uSocket::remoteAddr(int32_t& port) const
{
    return addressText(aprSocket, APR_REMOTE, port);
}

// Matches Linux errno values, which APR passes on unchanged there: 111 gives "ECONNREFUSED". Some
// values share a name, and an unlisted status gives an empty string, not null.
const char* socketErrorName(apr_status_t status)
{
    switch (status) {
    case 2: return "ENOENT";
    case 4: return "EINTR";
    case 9: return "EBADF";
    case 11: return "EAGAIN";
    case 12: return "ENOMEM";
    case 13: return "EACCES";
    case 17: return "EEXIST";
    case 18: return "EXDEV";
    case 20: return "ENOTDIR";
    case 22: return "EINVAL";
    case 23: return "ENFILE";
    case 24: return "EMFILE";
    case 28:
    case 122: return "ENOSPC";
    case 29: return "ESPIPE";
    case 32: return "EPIPE";
    case 36: return "ENAMETOOLONG";
    case 39: return "ENOTEMPTY";
    case 71:
    case 103: return "ECONNABORTED";
    case 88: return "ENOTSOCK";
    case 97: return "EAFNOSUPPORT";
    case 101: return "ENETUNREACH";
    case 104: return "ECONNRESET";
    case 110: return "ETIMEDOUT";
    case 111: return "ECONNREFUSED";
    case 113: return "EHOSTUNREACH";
    case 115: return "EINPROGRESS";
    case 620023: return "EFTYPE";
    default: return "";
    }
}

void addSocket(Container* container, uSocket* socket)
{
    // Rooting only on a real insertion gives one root per membership, matched by the one unrootRef
    // when the socket leaves the set.
    if (!container || !container->sockets().insert(socket).second)
        return;
    jsa::rootRef(socket->ref()); // "net.Socket": a socket with pending activity is never collected
    // Makes the report loop go round once more if this happens inside a listener.
    container->setSocketSetChanged(true);
}

bool mayConnectTo(Container* container, const std::string& host)
{
    if (!container || container->isTrusted())
        return true;
    const std::shared_ptr<ResAc>& resource = container->resource();
    if (!resource)
        return false;
    const std::string own = resource->effectiveURI().getHostName();
    // Other documents may reach only the host they came from, compared without regard to case. A
    // document with no host name matches nothing.
    return !own.empty() && strcasecmp(own.c_str(), host.c_str()) == 0;
}

// The mask makes the test follow the 16 bits that a port really has: 65616 is 80 after masking and
// is refused, as is 65536, which masks to 0 without being 0.
bool mayBind(Container* container, int port)
{
    // Port 0 lets the system pick an unprivileged one.
    if (port != 0 && (port & 0xFFFF) < 1024)
        return false;
    return !container || container->isTrusted();
}

namespace {

// The Error of an "error" event: APR's text for the status, `code` its name; made in the
// document's realm, so that it is an `Error` there.
JSObject* statusError(JSContext* cx, Container* container, apr_status_t status)
{
    JS::RootedObject global(cx, jsa::documentGlobal(container));
    if (!global)
        return nullptr;
    JSAutoRealm realm(cx, global);
    char text[256] = "";
    if (!apr_strerror(status, text, sizeof text))
        text[0] = 0;
    JS::RootedObject error(cx, newError(cx, text));
    if (!error)
        return nullptr;
    JS::RootedValue code(cx);
    // The name is an extra: if it cannot be set, the error is still delivered without it.
    if (!JS_NewStringValue(cx, socketErrorName(status), &code) || !JS_SetProperty(cx, error, "code", code))
        JS_ClearPendingException(cx);
    return error;
}

// One pass in four steps: gather, poll, run, then report and remove. Any step may run script that
// closes or frees sockets, so each pointer is checked against the set before it is used. True when
// some step reported activity.
bool runAllSockets(Container* container, const ClockValue& time)
{
    JSContext* cx = container->getJSContext();
    ScriptRuntime* runtime = runtimeOf(container->topLevel());
    if (!cx || !runtime || !runtime->sharedGlobal)
        return false;
    // The socket objects live in the root's shared realm; what the pass makes goes there too.
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    JSAutoRealm realm(cx, shared);
    std::set<uSocket*>& set = container->sockets();
    bool any = false;
    // Gather. The set may change under a listener: walk a copy and skip sockets gone since.
    std::vector<uSocket*> sockets(set.begin(), set.end());
    std::vector<apr_pollfd_t> fds;
    for (uSocket* s : sockets) {
        if (!set.count(s) || s->error != 0)
            continue;
        if (s->state == uSocket::LOOKUP && s->resolver) {
            try {
                if (s->resolver->complete()) {
                    if (apr_sockaddr_t* address = s->resolver->addresses())
                        any |= s->onLookupComplete(cx, container, time, address);
                    else
                        s->error = kStatusBadIP;
                }
            } catch (const std::exception&) {
                s->error = kStatusBadIP;
            }
        }
        // Checked again because onLookupComplete may have closed the socket, set an error or let
        // it leave the set.
        if (!set.count(s) || s->error != 0 || !s->aprSocket)
            continue;
        // A socket that wants no events stays out of the poll but still gets its run step.
        if (int16_t events = s->reqevents()) {
            apr_pollfd_t fd{};
            fd.p = s->pool();
            fd.desc_type = APR_POLL_SOCKET;
            fd.reqevents = events;
            fd.desc.s = s->aprSocket;
            fd.client_data = s;
            fds.push_back(fd);
        }
    }
    // Poll, never waiting.
    if (!fds.empty()) {
        apr_int32_t signalled = 0;
        apr_status_t status;
        do
            status = apr_poll(fds.data(), static_cast<apr_int32_t>(fds.size()), &signalled, 0);
        while (status == APR_EINTR);
        if (status == APR_SUCCESS && signalled > 0)
            for (const apr_pollfd_t& fd : fds) {
                auto* s = static_cast<uSocket*>(fd.client_data);
                // An earlier socket's listener in this loop may have removed this one, so
                // membership is tested before the pointer is followed.
                if (fd.rtnevents && set.count(s) && s->error == 0)
                    any |= s->polled(cx, container, time, fd.rtnevents);
            }
    }
    // Run.
    sockets.assign(set.begin(), set.end());
    for (uSocket* s : sockets)
        if (set.count(s) && s->error == 0)
            any |= s->run(cx, container, time);
    // Report and remove, again while a listener changed the set.
    do {
        // Cleared before the walk, so that a change made by a listener during it is seen at the
        // end and brings another round.
        container->setSocketSetChanged(false);
        sockets.assign(set.begin(), set.end());
        for (uSocket* s : sockets) {
            if (!set.count(s))
                continue;
            if (s->error != 0) {
                const apr_status_t status = s->error;
                JS::RootedObject object(cx, s->object());
                JS::RootedObject error(cx, statusError(cx, container, status));
                // Without an object or an error to pass, the event is skipped, but the socket is
                // still closed and removed.
                if (object && error) {
                    JS::RootedValueArray<1> argv(cx);
                    argv[0].setObject(*error);
                    any |= emit_event(cx, container, time, object, "error", argv);
                }
                if (set.count(s))
                    s->close();
            }
            if (set.count(s) && s->state == uSocket::CLOSED && s->error == 0) {
                // Erased before it is unrooted: once the root is gone the object may be collected,
                // and the set must not name a freed socket.
                set.erase(s);
                jsa::unrootRef(s->ref());
            }
        }
    } while (container->socketSetChanged());
    return any;
}

void deleteSockets(Container* container, JSContext* cx)
{
    std::set<uSocket*> sockets;
    // The container's set is emptied first, so nothing reached from the closing can find these
    // sockets there.
    sockets.swap(container->sockets());
    for (uSocket* s : sockets) {
        s->close();
        if (!jsa::refObject(s->ref())) {
            // Its root ran out of memory and let go of its objects: no finaliser frees it.
            jsa::unrootRef(s->ref());
            delete s;
        } else if (cx) {
            // The script object still exists, so the socket is left to its finaliser; deleting it
            // here would free it twice.
            jsa::unrootRef(s->ref());
        }
    }
}

} // namespace

void installSocketSeams(bool on)
{
    Container::ms_pfnRunAllSockets = on ? &runAllSockets : nullptr;
    Container::ms_pfnDeleteSockets = on ? &deleteSockets : nullptr;
}

} // namespace svg
