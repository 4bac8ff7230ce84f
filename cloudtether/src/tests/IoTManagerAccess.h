// Reaches into the IoT manager for tests and the fuzz target: services added without a bus or an
// MQTT client, and the counters the tests check.
#pragma once

#include "cloudtether/src/IoTManager.h"
#include "cloudtether/src/internal/IoTManagerState.h"

struct IoTManagerTestAccess {
    // A loaded service without MQTT client; concentrators and apps as load_service makes them.
    static IoTManager::Service& add_service(IoTManager& m, const std::string& name, const ServiceConfig& config)
    {
        auto service = std::make_unique<IoTManager::Service>();
        service->config = config;
        m.init_rpc_concentrators(name, "", service->config, service->concentrators);
        return *m.services.insert_or_assign(name, std::move(service)).first->second;
    }
    // A service whose MQTT client the test made (and may have started).
    static void add_mqtt_service(IoTManager& m, const std::string& name, MQTTClient::sptr client)
    {
        auto service = std::make_unique<IoTManager::Service>();
        service->mqtt = std::move(client);
        m.services.insert_or_assign(name, std::move(service));
    }
    static IoTManager::Service* service(IoTManager& m, const std::string& name)
    {
        auto it = m.services.find(name);
        return it == m.services.end() ? nullptr : it->second.get();
    }
    static SoupSession* soup_session(const IoTManager& m) { return m.soup_session; }
    static CurlSession::sptr curl_session(const IoTManager& m) { return m.curl_session; }
    static size_t pending_direct_rpc(const IoTManager& m) { return m.direct_rpc_pending.size(); }
    static bool direct_rpc_in_flight(const IoTManager& m) { return m.direct_rpc_queued != nullptr; }
    static size_t subscribers(const IoTManager& m) { return m.rpc_notifier_subscribers.size(); }
    static size_t& client_cert_errors(IoTManager& m) { return m.client_cert_errors; }
    static void handle_client_cert_error(IoTManager& m, const std::string& name) { m.handle_client_cert_error(name); }
    static bool load_service(IoTManager& m, const std::string& name) { return m.load_service(name); }
    static void override_fallback(IoTManager& m, const std::string& name, const std::string& id, unsigned interval,
                                  unsigned start_delay, unsigned duration)
    {
        IoTManager::Service& s = *m.services.at(name);
        m.setup_rpc_fallback_poll_override(name, s, s.config.rpcConcentrators.at(id), s.concentrators.at(id), interval,
                                           start_delay, duration);
    }
    static void on_mqtt_connect(IoTManager& m, const std::string& name, bool connected)
    {
        m.on_mqtt_connect(name, connected);
    }
};
