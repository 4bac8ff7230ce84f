// Cloud services: loading, restart on a changed file, clean-up and enrolment triggers.
#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/Certificates.h"
#include "cloudtether/src/internal/IoTManagerState.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

namespace {

bool write_file(const std::string& path, const std::string& text, std::string& error)
{
    GError* err = nullptr;
    if (g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &err))
        return true;
    error = err->message;
    g_error_free(err);
    return false;
}

} // namespace

IoTManager::Service::~Service()
{
    cleanup(false, "shutdown");
    renderer.reset();
    concentrators.clear();
}

void IoTManager::Service::cleanup(bool linger, const std::string& reason)
{
    if (mqtt) {
        mqtt->remove_all_notify();
        if (linger)
            mqtt->stop_and_linger(reason);
    }
    for (auto& [id, state] : concentrators)
        state.cleanup();
    if (renderer)
        renderer->cleanup();
}

bool IoTManager::services_disabled() const
{
    return g_file_test((config.services_dir + "/_DISABLED").c_str(), G_FILE_TEST_EXISTS);
}

void IoTManager::load_known_services()
{
    if (services_disabled()) {
        g_message("services disabled, not attempting to load known services");
        return;
    }
    if (services.count(AWS_IOT_SERVICE) || name_lost)
        return;
    if (!load_service(AWS_IOT_SERVICE))
        trigger_enrollment(true);
}

bool IoTManager::load_service(const std::string& name)
{
    if (services_disabled()) {
        g_message("services disabled, not attempting to load service %s", name.c_str());
        return false;
    }
    const std::string path = config.services_dir + "/" + name + "/service.json";
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        g_debug("no service file %s", path.c_str());
        g_message("no configuration for service %s found, cannot start", name.c_str());
        return false;
    }
    ServiceConfig service_config;
    if (!service_config.load(path)) {
        g_warning("invalid data in service file %s", path.c_str());
        return false;
    }
    auto existing = services.find(name);
    if (existing != services.end()) {
        if (existing->second->config == service_config) {
            g_debug("no change in configuration for service %s", name.c_str());
            return true;
        }
        g_message("configuration for service %s changed, restarting", name.c_str());
    } else {
        g_message("configuration for new service %s found", name.c_str());
    }

    const std::string run_dir = config.run_dir + "/services/" + name;
    if (g_mkdir(run_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        g_warning("failed to create run directory %s for service %s: %s", run_dir.c_str(), name.c_str(),
                  g_strerror(errno));
        return false;
    }
    const std::string cert_file = run_dir + "/certificate.crt";
    std::string error;
    if (!service_config.certificate.empty() && !write_file(cert_file, service_config.certificate, error)) {
        g_warning("failed saving %s certificate to '%s': %s", name.c_str(), cert_file.c_str(), error.c_str());
        return false;
    }
    std::string ca_file = get_openssl_default_cert_file();
    if (!service_config.mqtt.caCertificates.empty()) {
        ca_file = run_dir + "/ca-certificates.crt";
        if (!write_file(ca_file, service_config.mqtt.caCertificates, error)) {
            g_warning("failed saving %s CA certificates to '%s': %s", name.c_str(), ca_file.c_str(), error.c_str());
            return false;
        }
    }
    if (existing != services.end()) {
        existing->second->cleanup(true, "service-reconfig");
        services.erase(existing);
    }

    MQTTClient::Config mqtt = config.mqtt;
    const MQTTServiceConfig& m = service_config.mqtt;
    if (!m.servers.empty()) {
        mqtt.servers = m.servers;
        g_debug("Service %s configured with %zu MQTT servers", name.c_str(), m.servers.size());
    } else if (!m.server.empty()) {
        // The whole text is the host, a colon and port included.
        mqtt.servers = {ServerHostPort(m.server, ServerHostPort::DEFAULT_PORT)};
        g_debug("Service %s using single server fallback: %s", name.c_str(), m.server.c_str());
    }
    if (!m.rootTopic.empty())
        mqtt.root_topic = m.rootTopic;
    if (m.maxMsgSize >= 0)
        mqtt.max_msg_size = static_cast<uint64_t>(m.maxMsgSize);
    mqtt.cert_file = cert_file;
    mqtt.ca_file = ca_file;

    auto service = std::make_unique<Service>();
    service->config = service_config;
    if (!init_rpc_concentrators(name, cert_file, service->config, service->concentrators))
        return false;
    if (!init_renderer_services(name, cert_file, service->config, *service->renderer))
        return false;
    service->mqtt = MQTTClient::create(info, mqtt);
    service->mqtt->add_action_notify([this, name](const std::string& action, const void* payload, int length) {
        on_mqtt_action(name, action, payload, length < 0 ? 0 : static_cast<size_t>(length));
    });
    service->mqtt->add_connect_notify([this, name](bool connected) { on_mqtt_connect(name, connected); });
    if (!service->mqtt->init()) {
        g_critical("failed to initialized new MQTT client for %s service", name.c_str());
        return false;
    }
    Service& stored = *services.emplace(name, std::move(service)).first->second;
    for (const auto& [id, proxy] : rpc_notifier_subscribers) {
        call_rpc_service(id, name);
        for (const auto& [cid, c] : stored.config.rpcConcentrators)
            call_rpc_concentrator(id, name, cid);
    }
    process_pending_notifications();
    stored.mqtt->start();
    g_message("MQTT client for service %s instantiated", name.c_str());
    bool providers = false;
    for (const auto& [id, state] : stored.concentrators)
        providers = providers || state.creds_provider;
    if (providers)
        g_message("RPC credentials provider(s) for service %s instantiated", name.c_str());
    else
        g_message("no RPC credentials provider(s) for service %s", name.c_str());
    return true;
}

bool IoTManager::trigger_enrollment(bool force)
{
    if (!enroller || !enroller_present)
        return false;
    const int64_t now = m_clock();
    if (!force && last_enrollment_trigger > 0 && now - last_enrollment_trigger < ENROLLMENT_TRIGGER_INTERVAL) {
        g_warning("enrollment trigger skipped - last enrollment trigger occurred only %li seconds ago",
                  static_cast<long>(now - last_enrollment_trigger));
        return false;
    }
    if (GVariant* disabled = g_dbus_proxy_get_cached_property(enroller, "disabled")) {
        const bool off = g_variant_is_of_type(disabled, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(disabled);
        g_variant_unref(disabled);
        if (off) {
            g_message("enrollment is disabled, not triggering enrollment");
            return false;
        }
    }
    last_enrollment_trigger = now;
    g_message("triggering enrollment to get new service data");
    g_dbus_proxy_call(enroller, "trigger", nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable,
                      &IoTManager::call_enroller_trigger_done, this);
    return true;
}

void IoTManager::call_enroller_trigger_done(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    GVariant* retvals = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
    if (error) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            g_warning("failed triggering re-enrollment: %s", error->message);
        g_error_free(error);
        return;
    }
    g_return_if_fail(retvals);
    gboolean triggered = TRUE;
    if (g_variant_is_of_type(retvals, G_VARIANT_TYPE("(b)")))
        g_variant_get(retvals, "(b)", &triggered);
    if (!triggered)
        g_message("enrollment was already in process");
    g_variant_unref(retvals);
}

void IoTManager::handle_client_cert_error(const std::string& name)
{
    g_warning("client certificate error reported for service %s", name.c_str());
    if (client_cert_errors > MAX_CLIENT_CERT_ERRORS) {
        g_warning("too many certificate errors (%zu), not re-triggering enrollment", client_cert_errors);
        return;
    }
    if (trigger_enrollment(false))
        ++client_cert_errors;
}
