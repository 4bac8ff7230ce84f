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

struct Connection {
    GstRTSPUrl* url = nullptr;
    GstRTSPConnection* connection = nullptr;
};

void* connectTo(const char* url, int64_t timeoutUs, char* error, size_t errorSize)
{
    auto* c = new Connection;
    GstRTSPResult r = gst_rtsp_url_parse(url, &c->url);
    if (r == GST_RTSP_OK)
        r = gst_rtsp_connection_create(c->url, &c->connection);
    if (r == GST_RTSP_OK)
        r = gst_rtsp_connection_connect_usec(c->connection, timeoutUs);
    if (r == GST_RTSP_OK)
        return c;
    gchar* text = gst_rtsp_strresult(r);
    std::snprintf(error, errorSize, "%s", text);
    g_free(text);
    if (c->connection)
        gst_rtsp_connection_free(c->connection);
    if (c->url)
        gst_rtsp_url_free(c->url);
    delete c;
    return nullptr;
}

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

void* request(void* p, const char* method, const char* url, const char* headers, int64_t timeoutUs,
              void (*onData)(void*, uint8_t, const uint8_t*, size_t), void* ctx)
{
    auto* c = static_cast<Connection*>(p);
    GstRTSPMessage* msg = nullptr;
    if (gst_rtsp_message_new_request(&msg, gst_rtsp_find_method(method), url) != GST_RTSP_OK)
        return nullptr;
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
    gst_rtsp_message_free(msg);
    if (sent != GST_RTSP_OK)
        return nullptr;
    for (;;) {
        GstRTSPMessage* response = nullptr;
        gst_rtsp_message_new(&response);
        if (gst_rtsp_connection_receive_usec(c->connection, response, timeoutUs) != GST_RTSP_OK) {
            gst_rtsp_message_free(response);
            return nullptr;
        }
        const GstRTSPMsgType type = gst_rtsp_message_get_type(response);
        if (type == GST_RTSP_MESSAGE_RESPONSE)
            return response;
        if (type == GST_RTSP_MESSAGE_DATA && onData) {
            guint8 channel = 0;
            guint8* data = nullptr;
            guint size = 0;
            gst_rtsp_message_parse_data(response, &channel);
            gst_rtsp_message_get_body(response, &data, &size);
            onData(ctx, channel, data, size);
        }
        // A request of the server (announce, keep-alive) is not answered: none is expected.
        gst_rtsp_message_free(response);
    }
}

int status(void* r)
{
    GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
    gst_rtsp_message_parse_response(static_cast<GstRTSPMessage*>(r), &code, nullptr, nullptr);
    return int(code);
}

const char* header(void* r, const char* name, int index)
{
    gchar* value = nullptr;
    if (gst_rtsp_message_get_header_by_name(static_cast<GstRTSPMessage*>(r), name, &value, index) != GST_RTSP_OK)
        return nullptr;
    return value;
}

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
    int64_t out = 0;
    if (gst_rtsp_message_get_type(&msg) == GST_RTSP_MESSAGE_DATA) {
        guint8 ch = 0;
        guint8* data = nullptr;
        guint size = 0;
        gst_rtsp_message_parse_data(&msg, &ch);
        gst_rtsp_message_get_body(&msg, &data, &size);
        std::memcpy(buffer, data, size < capacity ? size : capacity);
        *channel = ch;
        out = size;
    }
    gst_rtsp_message_unset(&msg);
    return out;
}

const RTSPModule s_table{&connectTo, &closeConnection, &request, &status, &header, &body, &freeResponse, &receiveData};

} // namespace

} // namespace svg

QOV_MODULE_DEFINE("streaming-rtsp", svg::RTSPModule, svg::s_table)
