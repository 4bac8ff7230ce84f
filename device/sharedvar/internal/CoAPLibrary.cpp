/*
 * Reads single facts out of the CoAP library's messages, sessions and endpoints, and maps a
 * logger's level to the library's own. The helpers that take a library object call through the
 * libcoap() table, so the module must be open by then. An absent item becomes a fixed value such
 * as 0, -1 or an empty string, and nothing is kept between calls.
 */
#include "device/sharedvar/internal/CoAPLibrary.h"
#include "device/sharedvar/internal/CoAPModule.h"

#include <cstdlib>
#include <cstring>

namespace SharedVar {

uint32_t coapToken(const coap_pdu_t* pdu)
{
    coap_bin_const_t t = libcoap().coap_pdu_get_token(pdu);
    if (t.length != 4 || !t.s)
        return 0;
    // Copied bytewise because the token may lie unaligned inside the message.
    uint32_t v;
    memcpy(&v, t.s, 4);
    return v;
}

std::string coapPayload(const coap_pdu_t* pdu)
{
    size_t len = 0;
    const uint8_t* data = nullptr;
    if (!pdu || !libcoap().coap_get_data(pdu, &len, &data) || !data)
        return std::string();
    return std::string(reinterpret_cast<const char*>(data), len);
}

int64_t coapETag(const coap_pdu_t* pdu)
{
    if (!pdu)
        return 0;
    coap_opt_iterator_t it;
    coap_opt_t* o = libcoap().coap_check_option(pdu, COAP_OPTION_ETAG, &it);
    return o ? readETag(libcoap().coap_opt_value(o), libcoap().coap_opt_length(o)) : 0;
}

bool coapQuery(const coap_pdu_t* pdu, std::string& query)
{
    query.clear();
    if (!pdu)
        return false;
    coap_opt_filter_t filter;
    libcoap().coap_option_filter_clear(&filter);
    libcoap().coap_option_filter_set(&filter, COAP_OPTION_URI_QUERY);
    coap_opt_iterator_t it;
    if (!libcoap().coap_option_iterator_init(pdu, &it, &filter))
        return false;
    bool any = false;
    while (coap_opt_t* o = libcoap().coap_option_next(&it)) {
        // Tests the flag and not query.empty(), so an empty first option still gets its separator.
        // Options "v=a" and "t=5" give "v=a&t=5".
        if (any)
            query.push_back('&');
        query.append(reinterpret_cast<const char*>(libcoap().coap_opt_value(o)), libcoap().coap_opt_length(o));
        any = true;
    }
    return any;
}

int64_t coapObserve(const coap_pdu_t* pdu)
{
    if (!pdu)
        return -1;
    coap_opt_iterator_t it;
    coap_opt_t* o = libcoap().coap_check_option(pdu, COAP_OPTION_OBSERVE, &it);
    // An option of zero length decodes to 0, which asks to register, so absence needs a value no
    // option can have.
    return o ? static_cast<int64_t>(libcoap().coap_decode_var_bytes(libcoap().coap_opt_value(o), libcoap().coap_opt_length(o))) : -1;
}

std::string coapPeer(const coap_session_t* session)
{
    const coap_address_t* a = session ? libcoap().coap_session_get_addr_remote(session) : nullptr;
    if (!a)
        return "???";
    unsigned char buf[INET6_ADDRSTRLEN + 16];
    size_t n = libcoap().coap_print_addr(a, buf, sizeof buf);
    return n ? std::string(reinterpret_cast<char*>(buf), n) : std::string("???");
}

int endpointPort(const coap_endpoint_t* endpoint, int fallback)
{
    const char* text = endpoint ? libcoap().coap_endpoint_str(endpoint) : nullptr;
    if (!text)
        return fallback;
    // "[::]:5683 UDP" and the like.
    const char* close = strrchr(text, ']');
    // Starting at the last bracket skips the colons inside an IPv6 address; an IPv4 text has no
    // bracket, so its first colon counts. atoi then stops at the space before the protocol.
    const char* colon = strchr(close ? close : text, ':');
    if (!colon)
        return fallback;
    int port = atoi(colon + 1);
    return port > 0 ? port : fallback;
}

coap_log_t coapLogLevelFor(const qovlog::LoggerPtr& logger)
{
    if (qovlog::isEnabled(logger, qovlog::Level::Debug))
        return LOG_DEBUG;
    if (qovlog::isEnabled(logger, qovlog::Level::Info))
        return LOG_INFO;
    if (qovlog::isEnabled(logger, qovlog::Level::Warn))
        return LOG_WARNING;
    return LOG_ERR;
}

} // namespace SharedVar
