// RTSP (and tunnelled HTTP) messages as a client could send them to the streaming output's RTSP
// server: parsed by GStreamer's RTSP connection from a socket pair, then written out as the
// server's debug dump does.
#include "device/svgrender/webrtc/RTSPMessageDump.h"

#include <gst/gst.h>

#include <gst/rtsp/gstrtspconnection.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_init = (gst_init(nullptr, nullptr), true);
    if (!s_init || size > 60000) // what one socket buffer holds without a reader
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(fds[1], data + off, size - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    close(fds[1]);
    GSocket* socket = g_socket_new_from_fd(fds[0], nullptr); // owns the descriptor
    if (!socket) {
        close(fds[0]);
        return 0;
    }
    GstRTSPConnection* conn = nullptr;
    GstRTSPResult made = gst_rtsp_connection_create_from_socket(socket, "127.0.0.1", 554, nullptr, &conn);
    g_object_unref(socket);
    if (made != GST_RTSP_OK)
        return 0;
    gst_rtsp_connection_set_content_length_limit(conn, 64000);
    for (int i = 0; i < 64; ++i) {
        GstRTSPMessage msg = {};
        if (gst_rtsp_connection_receive_usec(conn, &msg, 100000) != GST_RTSP_OK) {
            gst_rtsp_message_unset(&msg);
            break;
        }
        std::string text = webrtc::formatRTSPMessage(&msg);
        (void)text;
        gst_rtsp_message_unset(&msg);
    }
    gst_rtsp_connection_free(conn); // drops the socket, which closes the descriptor
    return 0;
}
