// The shared-variable CoAP face and links over messages parsed from arbitrary bytes: requests on
// /webstorage and /uievents (queries, ETag, Observe, event lines) through the face's method
// handler, and notifications of both resources through a player link. No crash; every answer
// code is one the face gives.
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/internal/CoAPBridge.h"
#include "device/sharedvar/internal/CoAPCtx.h"
#include "device/sharedvar/internal/CoAPLibrary.h"
#include "utils/APRPool.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Harness {
    Harness()
    {
        ctx = server.coapCtx();
        if (!ctx->init())
            abort();
        // One UDP endpoint on a port the system picks makes the library register the resources;
        // nothing is ever sent to it.
        if (ctx->bind(0, -1, -1, -1, "", "") != 0 || !ctx->webStorageResource() || !ctx->uiEventsResource())
            abort();
        coap_set_log_level(static_cast<coap_log_t>(0)); // emergencies only: the run stays fast
        coap_address_t peer;
        coap_address_init(&peer);
        peer.addr.sin.sin_family = AF_INET;
        peer.addr.sin.sin_port = htons(9);
        peer.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.size = sizeof(sockaddr_in);
        session = coap_new_client_session(ctx->context(), nullptr, &peer, COAP_PROTO_UDP);
        if (!session)
            abort();
        link = new SharedVar::QOVCoAPBridge(server, ctx, "127.0.0.1:9", 5684, pool);
    }
    SharedVar::Server server;
    SharedVar::CoAPCtx* ctx = nullptr;
    coap_session_t* session = nullptr;
    APRPool pool{"fuzz"};
    SharedVar::QOVCoAPBridge* link = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* h = new Harness(); // lives for the whole run
    if (size < 2)
        return 0;
    uint8_t selector = data[0];
    coap_pdu_t* request = coap_pdu_init(COAP_MESSAGE_CON, COAP_EMPTY_CODE, 0, size + 64);
    if (!request)
        return 0;
    std::lock_guard<QOVMutex> hold(h->server.mutex());
    if (coap_pdu_parse(COAP_PROTO_UDP, data + 1, size - 1, request)) {
        coap_resource_t* resource = (selector & 3) == 0   ? h->ctx->uiEventsResource()
                                    : (selector & 3) == 3 ? nullptr
                                                          : h->ctx->webStorageResource();
        int method = coap_pdu_get_code(request);
        if (method < COAP_REQUEST_GET || method > COAP_REQUEST_PUT)
            method = COAP_REQUEST_GET;
        coap_pdu_t* response = coap_pdu_init(COAP_MESSAGE_ACK, COAP_EMPTY_CODE, 0, 4096);
        if (response) {
            SharedVar::handleCoAPRequest(resource, h->session, request, nullptr, response, method);
            int code = COAP_RESPONSE_CLASS(coap_pdu_get_code(response)) * 100 + (coap_pdu_get_code(response) & 0x1F);
            switch (code) {
            case 203: case 204: case 205: case 400: case 404: case 412: case 503:
                break;
            default:
                abort();
            }
            coap_delete_pdu(response);
        }
        // The same message as a notification that reached a link.
        SharedVar::CoAPBridge::Observation o;
        o.path = (selector & 4) ? "/uievents" : "/webstorage?v=x";
        std::string payload = SharedVar::coapPayload(request);
        int code = COAP_RESPONSE_CLASS(coap_pdu_get_code(request)) * 100 + (coap_pdu_get_code(request) & 0x1F);
        h->link->handleNotify(o, code, (selector & 8) ? 0 : 50, payload, SharedVar::coapETag(request));
    }
    coap_delete_pdu(request);
    return 0;
}
