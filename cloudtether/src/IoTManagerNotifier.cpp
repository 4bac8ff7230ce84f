// The RPC notifier object, its subscriber registry and the asynchronous calls to subscribers.
#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/IoT1Interfaces.h"
#include "cloudtether/src/internal/IoTManagerState.h"

#include <cstring>

namespace {

// The uid of a bus peer, asked of the bus itself; false when the bus cannot tell.
bool connection_unix_user(GDBusConnection* connection, const char* sender, uid_t& uid)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_warning("cannot get the user of D-Bus client %s: %s", sender, error->message);
        g_error_free(error);
        return false;
    }
    guint32 u = 0;
    g_variant_get(reply, "(u)", &u);
    g_variant_unref(reply);
    uid = u;
    return true;
}

struct CallData {
    IoTManager* manager;
    const char* error_text;
};

} // namespace

bool IoTManager::caller_allowed(GDBusConnection* connection, const char* sender)
{
    uid_t uid = 0;
    if (!connection_unix_user(connection, sender, uid))
        return false;
    if (m_allowedUids.count(uid))
        return true;
    g_warning("refusing D-Bus client %s of user %u", sender, static_cast<unsigned>(uid));
    return false;
}

bool IoTManager::is_subscriber(const char* sender) const
{
    for (const auto& [id, proxy] : rpc_notifier_subscribers)
        if (g_strcmp0(g_dbus_proxy_get_name(proxy), sender) == 0)
            return true;
    return false;
}

IoTManager::Service& IoTManager::dbus_find_service_descriptor(const std::string& service, const char* method)
{
    auto it = services.find(service);
    if (it == services.end()) {
        g_warning("received %s call with unknown service %s", method, service.c_str());
        throw DBusError{IOT1_ERROR_UNKNOWN_SERVICE, service};
    }
    return *it->second;
}

IoTManager::RpcConcentratorState& IoTManager::dbus_find_rpc_concentrator_state(const std::string& service,
                                                                             const std::string& id,
                                                                             const char* method)
{
    Service& s = dbus_find_service_descriptor(service, method);
    auto it = s.concentrators.find(id);
    if (it == s.concentrators.end()) {
        g_warning("received %s call for service %s with unknown concentratorId %s", method, service.c_str(),
                  id.c_str());
        throw DBusError{IOT1_ERROR_UNKNOWN_CONCENTRATOR_ID, id};
    }
    return it->second;
}

const RPCServiceConfig& IoTManager::dbus_find_rpc_service_config(const std::string& service, const std::string& id,
                                                                 const char* method)
{
    Service& s = dbus_find_service_descriptor(service, method);
    auto it = s.config.rpcConcentrators.find(id);
    if (it == s.config.rpcConcentrators.end()) {
        g_warning("received %s call for service %s with unknown concentratorId %s", method, service.c_str(),
                  id.c_str());
        throw DBusError{IOT1_ERROR_UNKNOWN_CONCENTRATOR_ID, id};
    }
    return it->second;
}

void IoTManager::on_rpc_notifier_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                      const gchar* interface, const gchar* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation)
{
    g_debug("RPC notifier call from %s on %s %s.%s", sender, path, interface, method);
    try {
        if (strcmp(method, "subscribe") == 0) {
            const gchar* object_path = nullptr;
            g_variant_get(parameters, "(&o)", &object_path);
            if (!caller_allowed(connection, sender))
                throw DBusError{DBUS_ERROR_ACCESS_DENIED, "caller may not subscribe"};
            std::string id = rpc_subscribe(sender, object_path);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", id.c_str()));
            for (const auto& [name, service] : services) {
                call_rpc_service(id, name);
                for (const auto& [cid, c] : service->config.rpcConcentrators)
                    call_rpc_concentrator(id, name, cid);
            }
            process_pending_notifications();
        } else if (strcmp(method, "unsubscribe") == 0) {
            const gchar* id = nullptr;
            g_variant_get(parameters, "(&s)", &id);
            rpc_unsubscribe(sender, id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (strcmp(method, "startCredentialsRequest") == 0) {
            const gchar *service = nullptr, *id = nullptr;
            g_variant_get(parameters, "(&s&s)", &service, &id);
            if (!caller_allowed(connection, sender))
                throw DBusError{DBUS_ERROR_ACCESS_DENIED, "caller may not request credentials"};
            uint64_t request = rpc_start_credentials_request(sender, service, id);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", static_cast<guint64>(request)));
            RpcConcentratorState& state = services.at(service)->concentrators.at(id);
            if (state.creds_provider->not_expired())
                call_rpc_credentials(service, services.at(service)->config.rpcConcentrators.at(id), state);
        } else if (strcmp(method, "credentialsRequestDone") == 0) {
            guint64 request = 0;
            const gchar *service = nullptr, *id = nullptr;
            g_variant_get(parameters, "(t&s&s)", &request, &service, &id);
            if (!is_subscriber(sender))
                throw DBusError{DBUS_ERROR_ACCESS_DENIED, "caller needs to be subscribed"};
            RpcConcentratorState& state = dbus_find_rpc_concentrator_state(service, id, method);
            if (request == state.credentials_request_id && state.creds_provider) {
                g_debug("stopping RPC credentials auto refresh for service %s concentratorId %s "
                        "(credentials_request_id %lu)",
                        service, id, static_cast<unsigned long>(request));
                state.creds_provider->stop_auto_refresh();
            } else {
                g_debug("got notified that credentials with old request id %lu is done, no-op",
                        static_cast<unsigned long>(request));
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (strcmp(method, "setRpcPollFallbackTimes") == 0) {
            const gchar *service = nullptr, *id = nullptr;
            guint32 interval = 0, start_delay = 0, duration = 0;
            g_variant_get(parameters, "(&s&suuu)", &service, &id, &interval, &start_delay, &duration);
            if (!is_subscriber(sender))
                throw DBusError{DBUS_ERROR_ACCESS_DENIED, "caller needs to be subscribed"};
            Service& s = dbus_find_service_descriptor(service, method);
            RpcConcentratorState& state = dbus_find_rpc_concentrator_state(service, id, method);
            const RPCServiceConfig& c = dbus_find_rpc_service_config(service, id, method);
            setup_rpc_fallback_poll_override(service, s, c, state, interval, start_delay, duration);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_assert_not_reached();
        }
    } catch (const DBusError& e) {
        g_dbus_method_invocation_return_dbus_error(invocation, e.name.c_str(), e.message.c_str());
    }
}

std::string IoTManager::rpc_subscribe(const char* sender, const char* path)
{
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_sync(
        bus,
        GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
                        G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
        iot1_rpc_notifier_subscriber_interface(), sender, path, IOT1_RPC_NOTIFIER_SUBSCRIBER_INTERFACE, nullptr,
        &error);
    if (!proxy) {
        DBusError e{g_dbus_error_encode_gerror(error), error->message};
        g_error_free(error);
        throw e;
    }
    gchar* id = g_strdup_printf("%s-%p", sender, static_cast<void*>(proxy));
    std::string result = id;
    g_free(id);
    auto [it, inserted] = rpc_notifier_subscribers.emplace(result, proxy);
    if (!inserted) {
        g_object_unref(it->second);
        it->second = proxy;
    }
    return result;
}

void IoTManager::rpc_unsubscribe(const char* sender, const std::string& id)
{
    auto it = rpc_notifier_subscribers.find(id);
    if (it == rpc_notifier_subscribers.end())
        throw DBusError{IOT1_ERROR_UNKNOWN_SUBSCRIBER_ID, id};
    // Only the subscriber itself may end its subscription.
    if (g_strcmp0(g_dbus_proxy_get_name(it->second), sender) != 0) {
        g_warning("refusing unsubscribe of %s from %s", id.c_str(), sender);
        throw DBusError{DBUS_ERROR_ACCESS_DENIED, "only the subscriber may unsubscribe"};
    }
    g_object_unref(it->second);
    rpc_notifier_subscribers.erase(it);
}

uint64_t IoTManager::rpc_start_credentials_request(const char* sender, const std::string& service,
                                                   const std::string& id)
{
    if (!is_subscriber(sender))
        throw DBusError{IOT1_ERROR_NOT_SUBSCRIBED, "caller needs to be subscribed"};
    RpcConcentratorState& state = dbus_find_rpc_concentrator_state(service, id, "startCredentialsRequest");
    dbus_find_rpc_service_config(service, id, "startCredentialsRequest");
    if (!state.creds_provider)
        throw DBusError{IOT1_ERROR_NO_CREDENTIALS_PROVIDER, "this RPC concentrator has no credentials provider"};
    state.credentials_request_id = next_credentials_request_id++;
    state.creds_provider->start_auto_refresh();
    return state.credentials_request_id;
}

void IoTManager::call_subscriber(GDBusProxy* proxy, const char* method, GVariant* args, const char* error_text)
{
    g_dbus_proxy_call(proxy, method, args, G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable, &IoTManager::call_rpc_done,
                      new CallData{this, error_text});
}

void IoTManager::call_rpc_done(GObject* source, GAsyncResult* result, gpointer data)
{
    CallData call = *static_cast<CallData*>(data);
    delete static_cast<CallData*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
    if (reply)
        g_variant_unref(reply);
    if (!error)
        return;
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        call.manager->handle_rpc_notifier_error(G_DBUS_PROXY(source), error, call.error_text);
    g_error_free(error);
}

void IoTManager::call_rpc_service(const std::string& subscriber, const std::string& service)
{
    g_debug("sending service RPC concentrators to subscriber %s", subscriber.c_str());
    auto sub = rpc_notifier_subscribers.find(subscriber);
    g_return_if_fail(sub != rpc_notifier_subscribers.end());
    auto s = services.find(service);
    g_return_if_fail(s != services.end());
    GVariantBuilder ids;
    g_variant_builder_init(&ids, G_VARIANT_TYPE("as"));
    for (const auto& [id, c] : s->second->config.rpcConcentrators)
        g_variant_builder_add(&ids, "s", id.c_str());
    call_subscriber(sub->second, "service", g_variant_new("(sas)", service.c_str(), &ids),
                    "sending service RPC concentrators");
}

void IoTManager::call_rpc_concentrator(const std::string& subscriber, const std::string& service,
                                       const std::string& id)
{
    g_debug("sending RPC concentrator %s in service %s to subscriber %s", id.c_str(), service.c_str(),
            subscriber.c_str());
    auto sub = rpc_notifier_subscribers.find(subscriber);
    g_return_if_fail(sub != rpc_notifier_subscribers.end());
    auto s = services.find(service);
    g_return_if_fail(s != services.end());
    auto c = s->second->config.rpcConcentrators.find(id);
    g_return_if_fail(c != s->second->config.rpcConcentrators.end());
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    call_subscriber(sub->second, "concentrator",
                    g_variant_new("(sssssa{sv})", service.c_str(), id.c_str(), c->second.concentratorUri.c_str(),
                                  c->second.concentratorRegion.c_str(), c->second.authenticationType.c_str(),
                                  &options),
                    "sending RPC concentrator");
}

void IoTManager::handle_rpc_notifier_error(GDBusProxy* proxy, const GError* error, const char* text)
{
    auto it = rpc_notifier_subscribers.begin();
    while (it != rpc_notifier_subscribers.end() && it->second != proxy)
        ++it;
    if (it == rpc_notifier_subscribers.end())
        return;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
        g_warning("RPC notifier subscriber '%s' is gone but did not unsubscribe, removing", it->first.c_str());
        g_object_unref(it->second);
        rpc_notifier_subscribers.erase(it);
        return;
    }
    g_warning("failed %s to RPC notifier subscriber '%s': %s", text, it->first.c_str(), error->message);
}
