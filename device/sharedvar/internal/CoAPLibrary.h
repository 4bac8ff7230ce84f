// Small helpers over the CoAP library's messages and sessions, for the CoAP face and links.
// Includes the library's header: only the folder's CoAP sources include this one.
#pragma once

#include "device/sharedvar/internal/CoAPText.h"
#include "utils/qovlog.h"

#include <coap3/coap.h>

#include <cstdint>
#include <string>

namespace SharedVar {

// The token as an unsigned 32-bit number in host byte order when it is 4 bytes long, else 0.
uint32_t coapToken(const coap_pdu_t* pdu);
// The payload, empty when there is none.
std::string coapPayload(const coap_pdu_t* pdu);
// The timestamp of an 8-byte ETag, else 0.
int64_t coapETag(const coap_pdu_t* pdu);
// The Uri-Query options of pdu as written, joined by "&"; false when it has none. (The library's
// own query text escapes "%" again, so an escaped "&" would not read back.)
bool coapQuery(const coap_pdu_t* pdu, std::string& query);
// The Observe option's value; -1 when absent.
int64_t coapObserve(const coap_pdu_t* pdu);
// The peer's address text of a session, "???" when unknown.
std::string coapPeer(const coap_session_t* session);
// The port an endpoint listens on (read back from its text), else fallback.
int endpointPort(const coap_endpoint_t* endpoint, int fallback);
// The library's log level matching what the logger prints.
coap_log_t coapLogLevelFor(const qovlog::LoggerPtr& logger);

} // namespace SharedVar
