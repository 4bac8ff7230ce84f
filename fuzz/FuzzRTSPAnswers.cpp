// An RTSP server's answers as the live source's client reads them: the input is what a server
// on a loopback socket sends back to OPTIONS, DESCRIBE, SETUP, PLAY, a keep-alive and TEARDOWN
// (status lines, headers, Session, RTP-Info, Range, WWW-Authenticate challenges answered with
// the URL's user information, bodies), read by the RTSP module's connection. The header
// readers also get the whole input as one header value.
#include "device/svglib/streaming/RTSPClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int listener(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    port = ntohs(a.sin_port);
    return fd;
}

void headers(const std::string& text)
{
    std::string id;
    int timeout = 0;
    if (svg::RTSPClient::parseSession(text, id, timeout) && (id.empty() || id.find(';') != std::string::npos))
        std::abort();
    if (timeout < 0 || timeout > 86400)
        std::abort();
    if (svg::RTSPClient::parseRTPInfo(text).size() > 64)
        std::abort();
    const double start = svg::RTSPClient::parseRangeStart(text);
    if (!(start >= 0))
        std::abort();
    // Whatever comes before it, the password of a URL on a line of its own is masked.
    const std::string masked = svg::RTSPClient::maskCredentials(text + "\n rtsp://u:pw0rd@h/");
    const std::string expected = "\n rtsp://u:***@h/";
    if (masked.size() < expected.size() || masked.compare(masked.size() - expected.size(), expected.size(), expected))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint16_t s_port = 0;
    static const int s_listener = (signal(SIGPIPE, SIG_IGN), listener(s_port));
    if (size > 60000) // what the socket buffers hold without a reader
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    headers(text);

    svg::RTSPClient client(100'000);
    std::string error;
    if (!client.connect("rtsp://viewer:secret@127.0.0.1:" + std::to_string(s_port) + "/cam", error))
        return 0;
    const int server = accept4(s_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0)
        std::abort();
    size_t off = 0;
    while (off < size) {
        const ssize_t n = write(server, data + off, size - off);
        if (n <= 0)
            break;
        off += size_t(n);
    }
    shutdown(server, SHUT_WR); // the answers end here
    std::string sdp, rtpInfo;
    (void)client.options(error);
    (void)client.describe(sdp, error);
    svg::RTSPClient::SetupResult setup;
    (void)client.setup("stream=0", svg::RTSPClient::Transport::UDP, 5000, setup, error);
    (void)client.play(rtpInfo, error);
    (void)client.keepAlive(error);
    client.teardown();
    close(server);
    return 0;
}
