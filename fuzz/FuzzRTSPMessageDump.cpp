// RTSP (and tunnelled HTTP) messages as a client could send them to the streaming output's RTSP
// server: parsed by GStreamer's RTSP connection from a socket pair, then written out as the
// server's debug dump does.
#include "device/svgrender/webrtc/RTSPMessageDump.h"

#include <gst/gst.h>

#include <gst/rtsp/gstrtspconnection.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

bool tcpPair(int fds[2])
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    fds[1] = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && fds[1] >= 0 && connect(fds[1], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    fds[0] = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (listener >= 0)
        close(listener);
    if (fds[0] < 0) {
        if (fds[1] >= 0)
            close(fds[1]);
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_init = (gst_init(nullptr, nullptr), true);
    if (!s_init || size > 60000) // what the socket buffers hold without a reader
        return 0;
    // A TCP pair on loopback: the connection reads its peer's address as an IP address.
    int fds[2];
    if (!tcpPair(fds))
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
