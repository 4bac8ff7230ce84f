// RPC concentrator state: the merged action queue, credentials ahead of actions, fallback polls.
#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/internal/IoTManagerState.h"

namespace {

constexpr uint32_t MAX_JITTERED_PERIOD = (1u << 30) - 2;

void remove_source(guint& id)
{
    if (id) {
        g_source_remove(id);
        id = 0;
    }
}

} // namespace

void IoTManager::RpcConcentratorState::set_fallback_poll_times(uint32_t interval, uint32_t start_delay)
{
    fallback_poll_interval = interval;
    fallback_poll_start_delay = interval && start_delay ? start_delay : interval;
}

bool IoTManager::RpcConcentratorState::update_fallback_poll_timeout()
{
    uint32_t t = fallback_poll_interval;
    if (!fallback_poll_started) {
        t = fallback_poll_start_delay;
        fallback_poll_started = true;
    }
    if (fallback_poll_timer && fallback_poll_armed == t)
        return false;
    if (t <= MAX_JITTERED_PERIOD) {
        const uint32_t jitter = t / 10;
        const uint32_t low = std::max<uint32_t>(t - jitter, 1);
        fallback_poll_timeout = static_cast<uint32_t>(
            g_random_int_range(static_cast<gint32>(low), static_cast<gint32>(t + jitter + 1)));
    } else {
        fallback_poll_timeout = t;
    }
    fallback_poll_armed = t;
    return true;
}

void IoTManager::RpcConcentratorState::add_action(RpcAction action)
{
    for (const RpcAction& a : pending_actions)
        if (a.type == action.type && a.notification == action.notification)
            return;
    pending_actions.push_back(std::move(action));
}

void IoTManager::RpcConcentratorState::cleanup()
{
    remove_source(fallback_poll_timer);
    remove_source(fallback_override_timer);
    if (creds_provider)
        creds_provider->remove_all_notify();
}

bool IoTManager::init_rpc_concentrators(const std::string& name, const std::string& cert_file,
                                        const ServiceConfig& service_config,
                                        std::map<std::string, RpcConcentratorState>& concentrators)
{
    bool ok = true;
    for (const auto& [id, c] : service_config.rpcConcentrators) {
        RpcConcentratorState& state = concentrators[id];
        if (c.authenticationType == "aws-iot-cred-provider") {
            state.creds_provider = std::make_shared<AWSIoTCredsProvider>(info, c.credentialProviderUri, cert_file,
                                                                         config.mqtt.key_file, curl_session);
            const std::string cid = id;
            state.creds_provider->add_credentials_notify([this, name, cid] {
                client_cert_errors = 0;
                call_rpc_credentials_n(name, cid);
            });
            state.creds_provider->add_client_cert_error_notify([this, name] { handle_client_cert_error(name); });
        } else if (!c.authenticationType.empty()) {
            g_warning("RPC concentrator '%s' has credentials provider of unknown type '%s'", id.c_str(),
                      c.authenticationType.c_str());
            ok = false;
        }
        state.set_fallback_poll_times(static_cast<uint32_t>(std::max(c.fallbackPollInterval, 0)),
                                      static_cast<uint32_t>(std::max(c.fallbackPollStartDelay, 0)));
        state.add_action({"restarted", RpcAction::RPC_ACTION_TYPE_NOTIFY, RpcAction::SOURCE_RESTART});
        state.add_action({"info", RpcAction::RPC_ACTION_TYPE_NOTIFY, RpcAction::SOURCE_RESTART});
    }
    return ok;
}

void IoTManager::do_rpc_pending_actions(const std::string& service, const RPCServiceConfig& c,
                                        RpcConcentratorState& state)
{
    if (rpc_notifier_subscribers.empty())
        return;
    // Taken first: a call may not add to the list it is sending.
    std::list<RpcAction> actions;
    actions.swap(state.pending_actions);
    for (const RpcAction& action : actions) {
        state.credentials_request_id = next_credentials_request_id++;
        if (action.type == RpcAction::RPC_ACTION_TYPE_POLL)
            call_rpc_poll(action, service, c, state);
        else
            call_rpc_notify(action, service, c, state);
    }
}

void IoTManager::call_rpc_poll(const RpcAction& action, const std::string& service, const RPCServiceConfig& c,
                               RpcConcentratorState& state)
{
    g_debug("sending RPC poll for concentrator '%s' of service '%s' with credentials_request_id %lu",
            c.concentratorId.c_str(), service.c_str(), static_cast<unsigned long>(state.credentials_request_id));
    for (const auto& [id, proxy] : rpc_notifier_subscribers) {
        g_debug("sending RPC poll to subscriber %s", id.c_str());
        call_subscriber(proxy, "poll",
                        g_variant_new("(tuss)", static_cast<guint64>(state.credentials_request_id), action.source,
                                      service.c_str(), c.concentratorId.c_str()),
                        "notifying RPC poll");
    }
}

void IoTManager::call_rpc_notify(const RpcAction& action, const std::string& service, const RPCServiceConfig& c,
                                 RpcConcentratorState& state)
{
    g_debug("sending RPC notify %s for concentrator %s of service %s with credentials_request_id %lu",
            action.notification.c_str(), c.concentratorId.c_str(), service.c_str(),
            static_cast<unsigned long>(state.credentials_request_id));
    for (const auto& [id, proxy] : rpc_notifier_subscribers) {
        g_debug("sending RPC notify to subscriber %s", id.c_str());
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        call_subscriber(proxy, "notify",
                        g_variant_new("(tusssa{sv})", static_cast<guint64>(state.credentials_request_id),
                                      action.source, service.c_str(), c.concentratorId.c_str(),
                                      action.notification.c_str(), &options),
                        "sending RPC notify");
    }
}

void IoTManager::call_rpc_credentials(const std::string& service, const RPCServiceConfig& c,
                                      RpcConcentratorState& state)
{
    g_return_if_fail(state.creds_provider);
    const AWSIoTCredsProvider& p = *state.creds_provider;
    g_debug("sending credentials for RPC concentrator %s on service %s with expire at %s", c.concentratorId.c_str(),
            service.c_str(), p.expiration.c_str());
    for (const auto& [id, proxy] : rpc_notifier_subscribers) {
        g_debug("sending credentials to subscriber %s", id.c_str());
        call_subscriber(proxy, "awsCredentials",
                        g_variant_new("(ssssssx)", service.c_str(), c.concentratorId.c_str(), p.access_key_id.c_str(),
                                      p.secret_access_key.c_str(), p.session_token.c_str(), p.expiration.c_str(),
                                      static_cast<gint64>(p.expire_at)),
                        "sending credentials");
    }
    do_rpc_pending_actions(service, c, state);
}

void IoTManager::call_rpc_credentials_n(const std::string& service, const std::string& id)
{
    auto s = services.find(service);
    g_return_if_fail(s != services.end());
    auto c = s->second->config.rpcConcentrators.find(id);
    g_return_if_fail(c != s->second->config.rpcConcentrators.end());
    auto state = s->second->concentrators.find(id);
    g_return_if_fail(state != s->second->concentrators.end());
    call_rpc_credentials(service, c->second, state->second);
}

void IoTManager::do_rpc_pending_actions_and_creds(const std::string& service, const RPCServiceConfig& c,
                                                  RpcConcentratorState& state)
{
    if (rpc_notifier_subscribers.empty())
        return;
    if (!state.creds_provider) {
        do_rpc_pending_actions(service, c, state);
        return;
    }
    state.creds_provider->start_auto_refresh();
    if (state.creds_provider->not_expired())
        call_rpc_credentials(service, c, state);
    // Otherwise the provider's new-credentials listener sends credentials, then the actions.
}

void IoTManager::process_pending_notifications()
{
    for (auto& [name, service] : services) {
        for (auto& [id, state] : service->concentrators) {
            if (state.pending_actions.empty())
                continue;
            auto c = service->config.rpcConcentrators.find(id);
            if (c == service->config.rpcConcentrators.end()) {
                g_critical("service %s has state for concentratorId %s but no configuration", name.c_str(), id.c_str());
                continue;
            }
            if (!rpc_notifier_subscribers.empty())
                do_rpc_pending_actions_and_creds(name, c->second, state);
        }
    }
}

void IoTManager::on_mqtt_connect(const std::string& name, bool connected)
{
    auto s = services.find(name);
    g_return_if_fail(s != services.end());
    Service& service = *s->second;
    service.connected = connected;
    for (auto& [id, state] : service.concentrators) {
        auto c = service.config.rpcConcentrators.find(id);
        if (c == service.config.rpcConcentrators.end()) {
            g_critical("RPC concentrator %s in service %s has state but no config", id.c_str(), name.c_str());
            continue;
        }
        setup_rpc_fallback_poll(name, service, c->second, state);
    }
}

void IoTManager::setup_rpc_fallback_poll(const std::string& name, Service& service, const RPCServiceConfig& c,
                                         RpcConcentratorState& state)
{
    if (service.connected || state.fallback_poll_interval == 0) {
        if (state.fallback_poll_timer) {
            remove_source(state.fallback_poll_timer);
            g_debug("removed fallback poll for RPC concentrator %s of service %s", c.concentratorId.c_str(),
                    name.c_str());
        }
        return;
    }
    if (!state.update_fallback_poll_timeout())
        return;
    g_debug("initialized fallback poll with interval of %i seconds for RPC concentrator %s of service %s",
            static_cast<int>(state.fallback_poll_timeout), c.concentratorId.c_str(), name.c_str());
    remove_source(state.fallback_poll_timer);
    state.fallback_poll_timer =
        g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, state.fallback_poll_timeout, on_rpc_fallback_poll_timeout,
                                   new RpcFallbackPollData{this, name, &service, &c, &state},
                                   RpcFallbackPollData::destroy);
}

gboolean IoTManager::on_rpc_fallback_poll_timeout(gpointer data)
{
    auto* d = static_cast<RpcFallbackPollData*>(data);
    g_debug("servicing fallback RPC poll");
    // May replace this very timer; the data stays valid until this callback returns.
    const guint before = d->state->fallback_poll_timer;
    IoTManager* manager = d->manager;
    RpcConcentratorState* state = d->state;
    Service* service = d->service;
    const RPCServiceConfig* c = d->config;
    const std::string name = d->service_name;
    manager->setup_rpc_fallback_poll(name, *service, *c, *state);
    state->add_action({"", RpcAction::RPC_ACTION_TYPE_POLL, RpcAction::SOURCE_FALLBACK});
    if (!manager->rpc_notifier_subscribers.empty())
        manager->do_rpc_pending_actions_and_creds(name, *c, *state);
    // A replaced timer was removed by id already; returning FALSE for it would remove it twice.
    return state->fallback_poll_timer == before ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void IoTManager::setup_rpc_fallback_poll_override(const std::string& name, Service& service,
                                                  const RPCServiceConfig& c, RpcConcentratorState& state,
                                                  unsigned interval, unsigned start_delay, unsigned duration)
{
    if (interval) {
        g_debug("overriding fallback poll for RPC concentrator %s of service %s with interval %u and startDelay %u",
                c.concentratorId.c_str(), name.c_str(), interval, start_delay);
        state.fallback_poll_interval = interval;
        state.fallback_poll_start_delay = start_delay ? start_delay : interval;
        if (!service.connected)
            state.fallback_poll_started = false;
    } else {
        g_debug("restoring fallback poll for RPC concentrator %s of service %s to config values",
                c.concentratorId.c_str(), name.c_str());
        state.set_fallback_poll_times(static_cast<uint32_t>(std::max(c.fallbackPollInterval, 0)),
                                      static_cast<uint32_t>(std::max(c.fallbackPollStartDelay, 0)));
    }
    remove_source(state.fallback_override_timer);
    if (interval && duration) {
        g_debug("will restore fallback poll for RPC concentrator %s of service %s in %u seconds",
                c.concentratorId.c_str(), name.c_str(), duration);
        state.fallback_override_timer =
            g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, duration, on_rpc_fallback_override_end,
                                       new RpcFallbackPollData{this, name, &service, &c, &state},
                                       RpcFallbackPollData::destroy);
    }
    setup_rpc_fallback_poll(name, service, c, state);
}

gboolean IoTManager::on_rpc_fallback_override_end(gpointer data)
{
    auto* d = static_cast<RpcFallbackPollData*>(data);
    g_debug("end of fallback RPC poll override");
    d->state->set_fallback_poll_times(static_cast<uint32_t>(std::max(d->config->fallbackPollInterval, 0)),
                                      static_cast<uint32_t>(std::max(d->config->fallbackPollStartDelay, 0)));
    d->state->fallback_override_timer = 0;
    d->manager->setup_rpc_fallback_poll(d->service_name, *d->service, *d->config, *d->state);
    return G_SOURCE_REMOVE;
}
