// The module "streaming-rtsp": RTSP requests and interleaved data over the RTSP library's
// connection (internal/RTSPModule.h).
#include "device/svglib/streaming/internal/RTSPModule.h"
#include "utils/QOVModule.h"

#include <gst/rtsp/gstrtspconnection.h>
#include <gst/rtsp/gstrtspmessage.h>
#include <gst/rtsp/gstrtspurl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace svg {

namespace {

// The handle behind the `void*` of the module's calls. The destructor releases only `waits`; `url`
// and `connection` are freed by closeConnection, or by create when it fails.
struct Connection {
    GstRTSPUrl* url = nullptr;
    GstRTSPConnection* connection = nullptr;
    GCancellable* waits = g_cancellable_new(); // our own waits on its socket, cancelled by interrupt
    std::string authorization; // of the last request
    ~Connection() { g_object_unref(waits); }
};

// The library's socket waits count whole seconds, rounded up (a wait of 0.3 s lasts 1 s): a
// shorter one is waited here, on the read socket itself, before the library reads. The library
// reads no further than the message it builds (and there is no TLS layer here), so no whole
// message waits in it meanwhile.
bool readableWithin(Connection* c, int64_t timeoutUs)
{
    // From one second up, the library's own wait is used. True here means only that the library
    // may go ahead and read, not that data is there.
    if (timeoutUs >= 1'000'000)
        return true;
    GSocket* socket = gst_rtsp_connection_get_read_socket(c->connection);
    // A negative time would make GLib wait without limit, so it becomes 0. Without a socket the
    // answer is true and the library's read reports the error. False covers both a timeout and an
    // interrupt; the caller tells them apart by `waits`.
    return !socket || g_socket_condition_timed_wait(socket, G_IO_IN, timeoutUs > 0 ? timeoutUs : 0, c->waits, nullptr);
}

void fill(char* error, size_t errorSize, GstRTSPResult r)
{
    // The text is allocated for the caller and must be freed; snprintf cuts it to fit and ends it
    // with a null.
    gchar* text = gst_rtsp_strresult(r);
    std::snprintf(error, errorSize, "%s", text);
    g_free(text);
}

void* create(const char* url, uint16_t tunnelPort, char* error, size_t errorSize)
{
    // Each step below runs only while `r` is still OK, so the first error is the one reported and
    // the later pointers stay null for the cleanup.
    auto* c = new Connection;
    GstRTSPResult r = gst_rtsp_url_parse(url, &c->url);
    // Must come before the connection is created, because the connection works on its own copy of
    // the URL.
    if (r == GST_RTSP_OK && tunnelPort != 0)
        r = gst_rtsp_url_set_port(c->url, tunnelPort);
    if (r == GST_RTSP_OK)
        r = gst_rtsp_connection_create(c->url, &c->connection);
    // Tunnelling has to be chosen before the connection is connected.
    if (r == GST_RTSP_OK && tunnelPort != 0)
        gst_rtsp_connection_set_tunneled(c->connection, TRUE);
    if (r == GST_RTSP_OK)
        gst_rtsp_connection_set_content_length_limit(c->connection, RTSPModule::kMaxBodyBytes);
    if (r == GST_RTSP_OK)
        return c;
    fill(error, errorSize, r);
    if (c->connection)
        gst_rtsp_connection_free(c->connection);
    if (c->url)
        gst_rtsp_url_free(c->url);
    delete c;
    return nullptr;
}

bool connectTo(void* p, int64_t timeoutUs, char* error, size_t errorSize)
{
    // The connect waits on the connection's cancellable, which `interrupt` cancels.
    const GstRTSPResult r = gst_rtsp_connection_connect_usec(static_cast<Connection*>(p)->connection, timeoutUs);
    if (r != GST_RTSP_OK)
        fill(error, errorSize, r);
    return r == GST_RTSP_OK;
}

// Ends the life of the handle: no other call, interrupt included, may use it afterwards. Both
// pointers are set, since create returns a handle only when every step succeeded.
void closeConnection(void* p)
{
    auto* c = static_cast<Connection*>(p);
    if (!c)
        return;
    gst_rtsp_connection_close(c->connection);
    gst_rtsp_connection_free(c->connection);
    gst_rtsp_url_free(c->url);
    delete c;
}

// Sends one request and reads messages until its response comes. The send and the wait for the
// response each get `timeoutUs`, so the whole call can take about twice that.
void* request(void* p, const char* method, const char* url, const char* headers, int64_t timeoutUs,
              void (*onData)(void*, uint8_t, const uint8_t*, size_t), void* ctx)
{
    auto* c = static_cast<Connection*>(p);
    GstRTSPMessage* msg = nullptr;
    if (gst_rtsp_message_new_request(&msg, gst_rtsp_find_method(method), url) != GST_RTSP_OK)
        return nullptr;
    // Splits at "\r\n" and then at the first colon only, so a value may contain colons. "Range:
    // npt=0-" gives the name Range and the value npt=0-; a line without a colon is left out.
    const char* line = headers;
    while (line && *line) {
        const char* end = std::strstr(line, "\r\n");
        const std::string one = end ? std::string(line, end) : std::string(line);
        const size_t colon = one.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < one.size() && one[v] == ' ')
                ++v;
            gst_rtsp_message_add_header_by_name(msg, one.substr(0, colon).c_str(), one.substr(v).c_str());
        }
        line = end ? end + 2 : nullptr;
    }
    const GstRTSPResult sent = gst_rtsp_connection_send_usec(c->connection, msg, timeoutUs);
    // The connection signs the message as it sends it.
    gchar* authorization = nullptr;
    // Cleared before the send result is looked at, so lastAuthorization never shows a header from
    // an earlier request. The string is copied because the header belongs to `msg`, which is freed
    // next.
    c->authorization.clear();
    if (gst_rtsp_message_get_header(msg, GST_RTSP_HDR_AUTHORIZATION, &authorization, 0) == GST_RTSP_OK && authorization)
        c->authorization = authorization;
    gst_rtsp_message_free(msg);
    if (sent != GST_RTSP_OK)
        return nullptr;
    // A fixed deadline: a steady flow of data messages uses up the time instead of extending it.
    const gint64 deadline = g_get_monotonic_time() + timeoutUs;
    for (;;) {
        const int64_t leftUs = deadline - g_get_monotonic_time();
        if (leftUs <= 0 || !readableWithin(c, leftUs))
            return nullptr;
        GstRTSPMessage* response = nullptr;
        gst_rtsp_message_new(&response);
        if (gst_rtsp_connection_receive_usec(c->connection, response, leftUs) != GST_RTSP_OK) {
            gst_rtsp_message_free(response);
            return nullptr;
        }
        const GstRTSPMsgType type = gst_rtsp_message_get_type(response);
        // Ownership passes to the caller, who gives it back through freeResponse.
        if (type == GST_RTSP_MESSAGE_RESPONSE)
            return response;
        if (type == GST_RTSP_MESSAGE_DATA && onData) {
            guint8 channel = 0;
            guint8* data = nullptr;
            guint size = 0;
            gst_rtsp_message_parse_data(response, &channel);
            gst_rtsp_message_get_body(response, &data, &size);
            // `data` belongs to the message freed below, so the callback must copy what it wants
            // to keep.
            onData(ctx, channel, data, size);
        }
        // A request of the server (announce, keep-alive) is not answered: none is expected.
        gst_rtsp_message_free(response);
    }
}

int status(void* r)
{
    // The value that remains if the message has no status to read.
    GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
    gst_rtsp_message_parse_response(static_cast<GstRTSPMessage*>(r), &code, nullptr, nullptr);
    return int(code);
}

// The text belongs to the response and is valid until freeResponse. `index` counts repeated
// headers of the same name from 0.
const char* header(void* r, const char* name, int index)
{
    gchar* value = nullptr;
    if (gst_rtsp_message_get_header_by_name(static_cast<GstRTSPMessage*>(r), name, &value, index) != GST_RTSP_OK)
        return nullptr;
    return value;
}

// The bytes stay owned by the response, so they must be used before freeResponse.
const uint8_t* body(void* r, size_t* size)
{
    guint8* data = nullptr;
    guint n = 0;
    gst_rtsp_message_get_body(static_cast<GstRTSPMessage*>(r), &data, &n);
    *size = n;
    return data;
}

void freeResponse(void* r)
{
    if (r)
        gst_rtsp_message_free(static_cast<GstRTSPMessage*>(r));
}

int64_t receiveData(void* p, int64_t timeoutUs, uint8_t* buffer, size_t capacity, uint8_t* channel)
{
    auto* c = static_cast<Connection*>(p);
    // Both a timeout and an interrupt end the short wait; only the cancelled `waits` turns the
    // result into -1.
    if (!readableWithin(c, timeoutUs))
        return g_cancellable_is_cancelled(c->waits) ? -1 : 0;
    // The message itself is on the stack, but its contents are allocated, so each way out below
    // has to unset it.
    GstRTSPMessage msg = {};
    gst_rtsp_message_init(&msg);
    const GstRTSPResult r = gst_rtsp_connection_receive_usec(c->connection, &msg, timeoutUs);
    if (r == GST_RTSP_ETIMEOUT) {
        gst_rtsp_message_unset(&msg);
        return 0;
    }
    if (r != GST_RTSP_OK) {
        gst_rtsp_message_unset(&msg);
        return -1;
    }
    // Stays 0 for any message that is not data, which the caller sees like a timeout.
    int64_t out = 0;
    if (gst_rtsp_message_get_type(&msg) == GST_RTSP_MESSAGE_DATA) {
        guint8 ch = 0;
        guint8* data = nullptr;
        guint size = 0;
        gst_rtsp_message_parse_data(&msg, &ch);
        gst_rtsp_message_get_body(&msg, &data, &size);
        // Copies at most `capacity` bytes but returns the full size: 1500 bytes into a 1400-byte
        // buffer write 1400 and return 1500, which tells the caller that the message was cut.
        std::memcpy(buffer, data, size < capacity ? size : capacity);
        *channel = ch;
        out = size;
    }
    gst_rtsp_message_unset(&msg);
    return out;
}

int authenticate(void* p, void* response, const char* user, const char* password)
{
    auto* c = static_cast<Connection*>(p);
    GstRTSPAuthCredential** credentials =
        gst_rtsp_message_parse_auth_credentials(static_cast<GstRTSPMessage*>(response), GST_RTSP_HDR_WWW_AUTHENTICATE);
    if (!credentials)
        return 0;
    // Digest does not send the password; Basic only where it is all the server offers.
    const GstRTSPAuthCredential* chosen = nullptr;
    for (GstRTSPAuthCredential** k = credentials; *k; ++k) {
        // Digest needs the parameters of its challenge, so one without them is passed over. A
        // usable Digest replaces a Basic found earlier and ends the search: Basic followed by
        // Digest gives 2.
        if ((*k)->scheme == GST_RTSP_AUTH_DIGEST && (*k)->params) {
            chosen = *k;
            break;
        }
        if ((*k)->scheme == GST_RTSP_AUTH_BASIC && !chosen)
            chosen = *k;
    }
    int scheme = 0;
    if (chosen && gst_rtsp_connection_set_auth(c->connection, chosen->scheme, user, password) == GST_RTSP_OK) {
        // Drops the parameters of an earlier challenge, so an old nonce is not mixed with the new
        // one.
        gst_rtsp_connection_clear_auth_params(c->connection);
        for (GstRTSPAuthParam** a = chosen->params; a && *a; ++a)
            if ((*a)->name && (*a)->value)
                gst_rtsp_connection_set_auth_param(c->connection, (*a)->name, (*a)->value);
        scheme = chosen->scheme == GST_RTSP_AUTH_DIGEST ? 2 : 1;
    }
    // `chosen` points into this array, so it is freed only after the scheme and parameters have
    // been used.
    gst_rtsp_auth_credentials_free(credentials);
    return scheme;
}

// The pointer is valid until the next request changes the string or the connection is closed.
const char* lastAuthorization(void* p)
{
    return static_cast<Connection*>(p)->authorization.c_str();
}

// The connection owns this text, so it must not be used after the close.
const char* peerAddress(void* p)
{
    return gst_rtsp_connection_get_ip(static_cast<Connection*>(p)->connection);
}

void interrupt(void* p)
{
    // The library's own cancellation: the waits of the connection end with an interruption.
    auto* c = static_cast<Connection*>(p);
    // Two cancellations are needed: `waits` ends the short waits made in readableWithin, and the
    // flush ends those inside the library. Neither is undone afterwards, so later calls fail as
    // well.
    g_cancellable_cancel(c->waits);
    gst_rtsp_connection_flush(c->connection, TRUE);
}

// Filled by position, so the order must match the members of RTSPModule. Some entries share a
// signature, such as closeConnection, freeResponse and interrupt, and swapping those would still
// compile.
const RTSPModule s_table{&create,       &connectTo,       &closeConnection, &request,      &status,       &header,
                         &body,         &freeResponse,    &receiveData,  &authenticate, &lastAuthorization,
                         &peerAddress,  &interrupt};

} // namespace

} // namespace svg

QOV_MODULE_DEFINE("streaming-rtsp", svg::RTSPModule, svg::s_table)
