// A credentials provider reply from arbitrary bytes: header lines (through the header callback, up
// to the first empty line) and the body, judged as a successful reply; the error text of a failed
// transfer through the client-certificate test.
#include "cloudtether/src/AWSIoTCredsProvider.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CurlMessage reply("https://127.0.0.1/");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(pos, end - pos);
        pos = end;
        if (line == "\n" || line == "\r\n")
            break;
        reply.on_header(line.data(), line.size());
    }
    reply.on_write(text.data() + pos, text.size() - pos);
    reply.status = 200;
    reply.content_type = "application/json";
    reply.resp_end_tstamp = time(nullptr);
    static const DeviceInfo device;
    AWSIoTCredsProvider provider(device, "https://127.0.0.1/", "", "", CurlSession::create());
    unsigned delay = 0;
    if (provider.parse_credentials(reply, delay) && delay > AWSIoTCredsProvider::MAX_DURATION + 60 - AWSIoTCredsProvider::REFRESH_AHEAD)
        __builtin_trap();
    GError* error = g_error_new_literal(CurlSession::libcurl_error_domain(), 35, text.c_str());
    (void)AWSIoTCredsProvider::is_client_cert_error(error);
    g_error_free(error);
    return 0;
}
