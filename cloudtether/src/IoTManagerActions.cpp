// The cloud's MQTT actions and the direct RPC calls they relay to the local endpoint.
#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/JsonObjectOutput.h"
#include "cloudtether/src/internal/IoTManagerState.h"
#include "daemonsupport/GLibLogHandler.h"
#include "modeset/JsonObjectInput.h"

#include <cstring>

namespace {

struct TerminateAction {
    std::string mode;
};

JsonObjectInput& operator>>(JsonObjectInput& in, TerminateAction& out)
{
    in.readMember("mode", &out.mode, true);
    return in;
}

// Reads an action's JSON payload into out; false after the warning on invalid JSON.
template <typename T>
bool read_action_payload(const std::string& service, const std::string& action, const void* payload, size_t length,
                         T& out)
{
    JsonObjectInput in(static_cast<const char*>(payload), static_cast<long>(length));
    in >> out;
    if (!in.getError())
        return true;
    g_warning("ignoring invalid JSON in MQTT %s action for service %s: %s", action.c_str(), service.c_str(),
              in.getError());
    return false;
}

} // namespace

// The precondition reads as written; the comparison of a size with G_MAXSSIZE is safe here.
#pragma GCC diagnostic ignored "-Wsign-compare"

std::string direct_rpc_request_id(const void* body, size_t length)
{
    if (!body || length >= static_cast<size_t>(G_MAXSSIZE))
        return "";
    JsonObjectInput in(static_cast<const char*>(body), static_cast<long>(length));
    std::string id;
    if (in.getError() || !in.readMember("id", &id, false))
        return "";
    return id;
}

void IoTManager::on_mqtt_action(const std::string& service, const std::string& action, const void* payload,
                                size_t length)
{
    // Payloads may carry secrets (RPC requests, answers): the log gets their length only.
    g_debug("Received MQTT action '%s' of length %zu on service %s", action.c_str(), length, service.c_str());
    if (action == "rpcPoll") {
        g_return_if_fail(payload && length < G_MAXSSIZE);
        RPCPollAction poll;
        if (read_action_payload(service, action, payload, length, poll))
            handle_rpc_poll(service, poll);
    } else if (action == "iot/enableDebugLogs") {
        if (ignore_if_admin_action_not_allowed(service, action))
            return;
        const bool enable = payload && length == 4 && memcmp(payload, "true", 4) == 0;
        g_debug("%s debug logs", enable ? "enabling" : "disabling");
        glib_log_handler_set_debug(enable);
        g_debug("%s debug logs", enable ? "enabled" : "disabled");
    } else if (action == "iot/terminate") {
        if (ignore_if_admin_action_not_allowed(service, action))
            return;
        g_return_if_fail(payload && length < G_MAXSSIZE);
        TerminateAction terminate;
        if (!read_action_payload(service, action, payload, length, terminate))
            return;
        if (terminate.mode != "exit") {
            g_warning("received %s action from service %s but with unkown mode '%s', ignoring", action.c_str(),
                      service.c_str(), terminate.mode.c_str());
            return;
        }
        g_message("received %s action from service %s: raising termination signal", action.c_str(), service.c_str());
        m_terminate();
    } else if (action == "rpc") {
        if (ignore_if_admin_action_not_allowed(service, action))
            return;
        g_return_if_fail(payload);
        add_direct_rpc_call(service, payload, length);
    } else {
        g_warning("received unknown MQTT action '%s'", action.c_str());
    }
}

bool IoTManager::ignore_if_admin_action_not_allowed(const std::string& service, const std::string& action)
{
    auto it = services.find(service);
    if (it != services.end() && it->second->config.mqtt.adminAccess)
        return false;
    g_warning("ignoring %s action as MQTT in service %s has no admin access", action.c_str(), service.c_str());
    return true;
}

void IoTManager::handle_rpc_poll(const std::string& name, const RPCPollAction& action)
{
    auto s = services.find(name);
    if (s == services.end()) {
        g_critical("received MQTT rpcPoll action for unknown service %s", name.c_str());
        return;
    }
    Service& service = *s->second;
    auto c = service.config.rpcConcentrators.find(action.concentratorId);
    auto state = service.concentrators.find(action.concentratorId);
    if (c == service.config.rpcConcentrators.end() || state == service.concentrators.end()) {
        g_warning("received MQTT rpcPoll action for service %s with unknown concentratorId %s", name.c_str(),
                  action.concentratorId.c_str());
        return;
    }
    state->second.add_action({"", RpcAction::RPC_ACTION_TYPE_POLL, RpcAction::SOURCE_MQTT});
    if (!rpc_notifier_subscribers.empty())
        do_rpc_pending_actions_and_creds(name, c->second, state->second);
}

void IoTManager::add_direct_rpc_call(const std::string& service, const void* payload, size_t length)
{
    if (direct_rpc_pending.size() >= MAX_PENDING_DIRECT_RPC) {
        g_warning("too many pending direct RPC calls, dropping new call from service %s", service.c_str());
        return;
    }
    SoupMessage* msg = soup_message_new(SOUP_METHOD_POST, DIRECT_RPC_URL);
    soup_message_set_request(msg, "application/json", SOUP_MEMORY_COPY, static_cast<const char*>(payload), length);
    direct_rpc_pending.push_back(std::make_unique<DirectRpcContext>(this, service, msg));
    if (!direct_rpc_queued)
        queue_next_direct_rpc_call();
}

void IoTManager::queue_next_direct_rpc_call()
{
    g_return_if_fail(direct_rpc_queued == nullptr);
    g_return_if_fail(!direct_rpc_pending.empty());
    direct_rpc_queued = std::move(direct_rpc_pending.front());
    direct_rpc_pending.pop_front();
    submit_queued_direct_rpc_call(this);
}

gboolean IoTManager::submit_queued_direct_rpc_call(gpointer data)
{
    auto* self = static_cast<IoTManager*>(data);
    g_return_val_if_fail(self->direct_rpc_queued, G_SOURCE_REMOVE);
    DirectRpcContext* context = self->direct_rpc_queued.get();
    context->in_flight = true;
    // The session takes over one reference; the context keeps its own.
    g_object_ref(context->msg);
    soup_session_queue_message(self->soup_session, context->msg, &IoTManager::on_direct_rpc_message_done, context);
    g_debug("posting direct RPC call of %li bytes", static_cast<long>(context->msg->request_body->length));
    return G_SOURCE_REMOVE;
}

void IoTManager::on_direct_rpc_message_done(SoupSession*, SoupMessage*, gpointer data)
{
    auto* context = static_cast<DirectRpcContext*>(data);
    context->in_flight = false;
    IoTManager* self = context->manager;
    if (!self) {
        delete context; // cancelled at shutdown
        return;
    }
    if (!self->on_direct_rpc_call_response(context))
        delete context;
}

bool IoTManager::on_direct_rpc_call_response(DirectRpcContext* context)
{
    // The queued slot owned the context; from here the caller frees it unless it is kept for a retry.
    g_warn_if_fail(direct_rpc_queued.get() == context);
    (void)direct_rpc_queued.release();
    SoupMessage* msg = context->msg;
    const unsigned status = msg->status_code;
    g_debug("received direct RPC response with status code %u for service %s", status, context->service.c_str());
    auto s = services.find(context->service);
    if (s == services.end()) {
        g_warning("cannot send response for direct RPC call from service %s, service gone", context->service.c_str());
    } else {
        Service& service = *s->second;
        SoupBuffer* request = soup_message_body_flatten(msg->request_body);
        std::string answer;
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
            const char* reason = msg->reason_phrase ? msg->reason_phrase : "";
            if (SOUP_STATUS_IS_TRANSPORT_ERROR(status))
                g_warning("failed to connect in direct RPC call from service %s (%i): %s", context->service.c_str(),
                          static_cast<int>(status), reason);
            else
                g_warning("direct RPC call from service %s returned error %i: %s", context->service.c_str(),
                          static_cast<int>(status), reason);
            if (status == SOUP_STATUS_CANT_CONNECT) {
                const unsigned before = direct_rpc_retries++;
                if (before < MAX_DIRECT_RPC_RETRIES) {
                    const unsigned delay = 2 * direct_rpc_retries;
                    g_message("scheduling a retry of direct RPC call in %u seconds", delay);
                    soup_buffer_free(request);
                    direct_rpc_queued.reset(context);
                    g_timeout_add_seconds(delay, &IoTManager::submit_queued_direct_rpc_call, this);
                    return true;
                }
            }
            const std::string error =
                std::string("POST ") + DIRECT_RPC_URL + " -> " + std::to_string(status) + " " + reason;
            answer = direct_rpc_call_error_response(request->data, static_cast<int64_t>(request->length),
                                                    error.c_str(), direct_rpc_http_exception(status));
        } else {
            SoupBuffer* body = soup_message_body_flatten(msg->response_body);
            answer.assign(body->data, body->length);
            soup_buffer_free(body);
        }
        const int max = service.config.mqtt.maxMsgSize;
        if (max > 0 && answer.size() > static_cast<size_t>(max)) {
            g_warning("direct RPC call response exceeds maximum message size (%i) on service %s", max,
                      context->service.c_str());
            const std::string error = "RPC response message size " + std::to_string(answer.size()) +
                                      " exceeds maximum " + std::to_string(max);
            answer = direct_rpc_call_error_response(request->data, static_cast<int64_t>(request->length),
                                                    error.c_str(), "ResponseTooLarge");
        }
        // Answers may carry secrets: the log names the request by its id only.
        g_debug("Publishing MQTT status %s of length %zu on service %s for RPC id '%s'", "rpc", answer.size(),
                context->service.c_str(), direct_rpc_request_id(request->data, request->length).c_str());
        soup_buffer_free(request);
        if (!service.mqtt ||
            !service.mqtt->publish_status("rpc", answer.data(), static_cast<int>(answer.size()), 1))
            g_warning("failed to send response to direct RPC call from service %s", context->service.c_str());
    }
    direct_rpc_retries = 0;
    if (!direct_rpc_pending.empty())
        queue_next_direct_rpc_call();
    return false;
}

std::string IoTManager::direct_rpc_call_error_response(const void* body, int64_t length, const char* error,
                                                       const char* exception)
{
    g_return_val_if_fail(length >= 0 && length < G_MAXSSIZE, "");
    if (!body)
        return "";
    JsonObjectInput in(static_cast<const char*>(body), static_cast<long>(length));
    std::string id;
    if (in.getError() || !in.readMember("id", &id, false))
        return "";
    JsonObjectOutput out;
    out.pretty = false;
    out.addProperty("id", id);
    out.addProperty("result", static_cast<const char*>(nullptr));
    out.addProperty("error", error);
    if (exception)
        out.addProperty("transportException", exception);
    out.finish();
    return out;
}

const char* IoTManager::direct_rpc_http_exception(unsigned status)
{
    if (status >= 1 && status <= 99)
        return "ConnectionFailed";
    if (status == SOUP_STATUS_UNAUTHORIZED)
        return "AuthenticationFailed";
    return "Unknown";
}

void IoTManager::on_authenticate(SoupSession*, SoupMessage* msg, SoupAuth* auth, gboolean retrying, gpointer data)
{
    auto* self = static_cast<IoTManager*>(data);
    g_debug("HTTP authentication request (retrying: %i)", retrying);
    gchar* uri = soup_uri_to_string(soup_message_get_uri(msg), FALSE);
    const std::string url = uri ? uri : "";
    g_free(uri);
    if (soup_auth_is_for_proxy(auth)) {
        g_warning("ignoring HTTP authentication request for proxy");
        return;
    }
    if (retrying) {
        g_warning("Bad HTTP authentication credentials for %s", url.c_str());
        return;
    }
    if (url != DIRECT_RPC_URL) {
        g_warning("ignoring HTTP authentication request for %s", url.c_str());
        return;
    }
    g_debug("got HTTP authentication request for direct RPC");
    const cloudtether::Credentials& c = self->config.direct_rpc_credentials;
    if (c.user.empty()) {
        g_warning("no credentials to authenticate direct RPC calls");
        return;
    }
    soup_auth_authenticate(auth, c.user.c_str(), c.password.c_str());
}
