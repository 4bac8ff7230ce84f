/*
 * Turns an RTSP message, or an HTTP one that tunnels RTSP, into readable text in three steps:
 * title and start line, headers, then body. The message type picks the start line's form, and a
 * type that has none ends the work with an empty string. The library's accessors take non-const
 * messages, hence the casts; nothing here changes the message.
 */
#include "device/svgrender/webrtc/RTSPMessageDump.h"

#include <gst/rtsp/gstrtspmessage.h>

#include <sstream>

namespace {

// Prefers a body held as a GstBuffer and falls back to the plain byte array. Without a body, or
// with an empty one, it adds nothing, not even the blank line.
void writeBody(std::ostringstream& out, const GstRTSPMessage* m)
{
    GstBuffer* buffer = nullptr;
    if (gst_rtsp_message_get_body_buffer(const_cast<GstRTSPMessage*>(m), &buffer) == GST_RTSP_OK && buffer) {
        guint n = gst_buffer_n_memory(buffer);
        if (gst_buffer_get_size(buffer) == 0)
            return;
        out << '\n';
        // A buffer may consist of several memory blocks. Mapping them one at a time avoids merging
        // them first; a block that can't be mapped is skipped and the rest still written.
        for (guint i = 0; i < n; ++i) {
            GstMemory* mem = gst_buffer_peek_memory(buffer, i);
            GstMapInfo map;
            if (gst_memory_map(mem, &map, GST_MAP_READ)) {
                out.write(reinterpret_cast<const char*>(map.data), static_cast<std::streamsize>(map.size));
                gst_memory_unmap(mem, &map);
            }
        }
        return;
    }
    guint8* data = nullptr;
    guint size = 0;
    if (gst_rtsp_message_get_body(const_cast<GstRTSPMessage*>(m), &data, &size) == GST_RTSP_OK && data && size) {
        out << '\n';
        out.write(reinterpret_cast<const char*>(data), size);
    }
}

} // namespace

namespace webrtc {

std::string formatRTSPMessage(const GstRTSPMessage* m)
{
    if (!m)
        return std::string();
    GstRTSPMsgType type = gst_rtsp_message_get_type(const_cast<GstRTSPMessage*>(m));
    std::ostringstream out;
    switch (type) {
    case GST_RTSP_MESSAGE_REQUEST:
    case GST_RTSP_MESSAGE_HTTP_REQUEST: {
        GstRTSPMethod method;
        const gchar* uri = nullptr;
        GstRTSPVersion version;
        gst_rtsp_message_parse_request(const_cast<GstRTSPMessage*>(m), &method, &uri, &version);
        bool http = type == GST_RTSP_MESSAGE_HTTP_REQUEST;
        out << (http ? "HTTP Request:\n" : "RTSP Request:\n") << gst_rtsp_method_as_text(method) << ' '
            << (uri ? uri : "") << (http ? " HTTP/" : " RTSP/") << gst_rtsp_version_as_text(version) << '\n';
        break;
    }
    case GST_RTSP_MESSAGE_RESPONSE:
    case GST_RTSP_MESSAGE_HTTP_RESPONSE: {
        GstRTSPStatusCode code;
        const gchar* reason = nullptr;
        GstRTSPVersion version;
        gst_rtsp_message_parse_response(const_cast<GstRTSPMessage*>(m), &code, &reason, &version);
        bool http = type == GST_RTSP_MESSAGE_HTTP_RESPONSE;
        out << (http ? "HTTP Response:\n" : "RTSP Response:\n") << static_cast<int>(code) << ' '
            << (reason ? reason : "") << (http ? " HTTP/" : " RTSP/") << gst_rtsp_version_as_text(version) << '\n';
        break;
    }
    default:
        return std::string();
    }
    // Headers in order: the message keeps them as an array of (field, custom name, value).
    struct Header {
        // g_array_index only casts the array's raw bytes, so these members must keep the library's
        // own order and types: value comes before custom name.
        GstRTSPHeaderField field;
        gchar* value;
        gchar* custom;
    };
    if (m->hdr_fields) {
        for (guint i = 0; i < m->hdr_fields->len; ++i) {
            const Header& h = g_array_index(m->hdr_fields, Header, i);
            // A custom name wins, as such a header has no standard text to look up.
            const gchar* name = h.custom ? h.custom : gst_rtsp_header_as_text(h.field);
            out << (name ? name : "") << ": " << (h.value ? h.value : "") << '\n';
        }
    }
    writeBody(out, m);
    return out.str();
}

} // namespace webrtc
