// Fuzzes what the browser writes on its debugging pipe: the bytes are framed with a small
// bound (so that the oversize path runs too), each message is parsed and every event handed to a
// page view's browser client (with no view behind it), and the same bytes pumped through a client
// over a real pipe reach its reply and event dispatch. Nothing may crash, and the framing must
// never hold more than its bound.
#include "device/svglib/web/chromium/internal/SVGClientAndHandler.h"
#include "device/svglib/web/devtools/DevToolsClient.h"
#include "device/svglib/web/devtools/DevToolsFraming.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    devtools::FrameReader reader(4096);
    auto handler = std::make_shared<svg::SVGClientAndHandler>(nullptr, nullptr);
    size_t messages = 0;
    for (size_t i = 0; i < size; i += 7)
        reader.feed(bytes + i, std::min<size_t>(7, size - i), [&](std::string&& text) {
            ++messages;
            if (text.size() > 4096)
                abort();
            devtools::Message m = devtools::Message::parse(text);
            if (m.kind == devtools::Message::Event && !m.body)
                abort();
            devtools::stringOf(m.body.get(), "url");
            devtools::numberOf(m.body.get(), "timestamp");
            if (m.kind == devtools::Message::Event)
                handler->onEvent(m);
        });
    if (reader.pending() > 4096)
        abort();

    // The client: a pending command with id 1 and 2, events counted, the rest ignored.
    int toClient[2], fromClient[2];
    if (pipe2(toClient, O_CLOEXEC) != 0)
        return 0;
    if (pipe2(fromClient, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(toClient[0]);
        close(toClient[1]);
        return 0;
    }
    {
        devtools::Client client(fromClient[1], toClient[0]);
        int events = 0;
        client.setEventHandler([&](const devtools::Message&) { ++events; });
        client.send("A.a", nullptr, "", [](devtools::Client::Reply&&) {});
        client.send("B.b", nullptr, "S", [](devtools::Client::Reply&&) {});
        const size_t chunk = size < 65536 ? size : 65536;
        if (chunk > 0 && write(toClient[1], data, chunk) < 0) {
        }
        close(toClient[1]);
        while (client.pump(std::chrono::milliseconds(0))) {
        }
    }
    close(fromClient[0]);
    return 0;
}
