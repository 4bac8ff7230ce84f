// Renderer apps: App objects under the renderer-services object manager, their handlers and the
// unicast credentials signal.
#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/GDBusImplementation.h"
#include "cloudtether/src/IoT1Interfaces.h"
#include "cloudtether/src/internal/IoTManagerState.h"

IoTManager::AppState::~AppState()
{
    if (creds_provider)
        creds_provider->remove_all_notify();
    for (auto& [name, watch] : clients)
        g_bus_unwatch_name(watch);
    clients.clear();
    if (skeleton) {
        g_signal_handlers_disconnect_by_data(skeleton, this);
        g_object_unref(skeleton);
    }
    if (object)
        g_object_unref(object);
    creds_provider.reset();
}

std::string IoTManager::AppState::object_path() const
{
    const char* path = skeleton ? g_dbus_interface_skeleton_get_object_path(G_DBUS_INTERFACE_SKELETON(skeleton))
                                : nullptr;
    if (!path && object)
        path = g_dbus_object_get_object_path(G_DBUS_OBJECT(object));
    return path ? path : "";
}

IoTManager::RendererState::~RendererState()
{
    cleanup();
    g_clear_object(&object_manager);
}

void IoTManager::RendererState::cleanup()
{
    for (auto& app : apps) {
        const std::string path = g_dbus_object_get_object_path(G_DBUS_OBJECT(app->object));
        if (!object_manager || !g_dbus_object_manager_server_unexport(object_manager, path.c_str()))
            g_warning("failed to unexport D-Bus object at %s when cleaning service", path.c_str());
    }
    apps.clear();
}

bool IoTManager::init_renderer_services(const std::string& name, const std::string& cert_file,
                                        const ServiceConfig& service_config, RendererState& renderer)
{
    if (renderer.object_manager != renderer_services) {
        g_clear_object(&renderer.object_manager);
        renderer.object_manager = renderer_services ? G_DBUS_OBJECT_MANAGER_SERVER(g_object_ref(renderer_services))
                                                    : nullptr;
    }
    if (service_config.rendererApps.empty())
        return true;
    const std::string service_path =
        std::string(IOT1_RENDERER_SERVICES_PATH) + "/Service" + std::to_string(object_path_counter++);
    bool ok = true;
    for (const auto& [app_name, app_config] : service_config.rendererApps) {
        const std::string path = service_path + "/App" + std::to_string(object_path_counter++);
        auto app = std::make_shared<AppState>();
        app->manager = this;
        app->config = app_config;
        app->object = g_dbus_object_skeleton_new(path.c_str());
        app->skeleton = iot1_app_skeleton_new();
        iot1_app_set_service(app->skeleton, name.c_str());
        iot1_app_set_name(app->skeleton, app_config.name.c_str());
        g_dbus_object_skeleton_add_interface(app->object, G_DBUS_INTERFACE_SKELETON(app->skeleton));
        g_signal_connect(app->skeleton, "handle-get-endpoint-info", G_CALLBACK(AppState::on_get_endpoint_info),
                         app.get());
        g_signal_connect(app->skeleton, "handle-start", G_CALLBACK(AppState::on_start), app.get());
        g_signal_connect(app->skeleton, "handle-stop", G_CALLBACK(AppState::on_stop), app.get());
        bool valid = true;
        if (app_config.authentication == AppConfig::AUTH_AWS4_HMAC_SHA256) {
            if (app_config.credentialsType == "aws-iot-cred-provider") {
                app->creds_provider = std::make_shared<AWSIoTCredsProvider>(
                    info, app_config.credentialProviderUri, cert_file, config.mqtt.key_file, curl_session);
                std::weak_ptr<AppState> weak = app;
                app->creds_provider->add_credentials_notify([this, weak] {
                    client_cert_errors = 0;
                    if (auto a = weak.lock())
                        a->on_credentials_notify();
                });
                app->creds_provider->add_client_cert_error_notify([this, name] { handle_client_cert_error(name); });
            } else if (app_config.credentialsType.empty()) {
                g_critical("renderer app '%s' misses required credentials provider", app_name.c_str());
                valid = false;
            } else {
                g_critical("renderer app '%s' has credentials provider of unknown type '%s'", app_name.c_str(),
                           app_config.credentialsType.c_str());
                valid = false;
            }
        } else if (app_config.authentication != AppConfig::AUTH_NONE) {
            g_critical("renderer app '%s' has unkown authentication %i", app_name.c_str(),
                       static_cast<int>(app_config.authentication));
            valid = false;
        }
        if (!valid) {
            g_critical("renderer app '%s' has invalid configuration, skipping", app_name.c_str());
            ok = false;
            continue;
        }
        if (renderer.object_manager)
            g_dbus_object_manager_server_export_uniquely(renderer.object_manager, app->object);
        renderer.apps.push_back(std::move(app));
    }
    return ok;
}

gboolean IoTManager::AppState::on_get_endpoint_info(IoT1App* skeleton, GDBusMethodInvocation* invocation,
                                                    gpointer self)
{
    auto* app = static_cast<AppState*>(self);
    g_debug("called GetEndpointInfo on %s", app->object_path().c_str());
    GVariantBuilder headers;
    g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ss)"));
    for (const AppHeader& h : app->config.extraRequestHeaders)
        g_variant_builder_add(&headers, "(ss)", h.name.c_str(), h.value.c_str());
    iot1_app_complete_get_endpoint_info(skeleton, invocation, app->config.uri.c_str(),
                                        g_variant_builder_end(&headers), app->config.region.c_str(),
                                        app->config.authentication);
    return TRUE;
}

gboolean IoTManager::AppState::on_start(IoT1App* skeleton, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* app = static_cast<AppState*>(self);
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    GDBusConnection* connection = g_dbus_method_invocation_get_connection(invocation);
    g_debug("called Start on %s from %s", app->object_path().c_str(), sender);
    // Start hands out AWS secret keys: only allowed local users get them.
    if (!app->manager->caller_allowed(connection, sender)) {
        g_dbus_method_invocation_return_dbus_error(invocation, DBUS_ERROR_ACCESS_DENIED, "caller may not start apps");
        return TRUE;
    }
    if (app->creds_provider) {
        guint watch = g_bus_watch_name_on_connection(connection, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                     &AppState::on_client_vanished, app, nullptr);
        auto [it, inserted] = app->clients.emplace(sender, watch);
        if (!inserted) {
            g_bus_unwatch_name(it->second);
            it->second = watch;
        }
        app->creds_provider->start_auto_refresh();
        if (app->creds_provider->not_expired())
            app->send_credentials_signal(sender);
    }
    iot1_app_complete_start(skeleton, invocation);
    return TRUE;
}

gboolean IoTManager::AppState::on_stop(IoT1App* skeleton, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* app = static_cast<AppState*>(self);
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    g_debug("called Stop on %s from %s", app->object_path().c_str(), sender);
    if (app->creds_provider && !app->remove_client(sender))
        g_warning("received Stop call on %s from unknown client %s", app->object_path().c_str(), sender);
    iot1_app_complete_stop(skeleton, invocation);
    return TRUE;
}

void IoTManager::AppState::on_client_vanished(GDBusConnection*, const gchar* name, gpointer self)
{
    auto* app = static_cast<AppState*>(self);
    g_debug("D-Bus app client %s gone", name);
    if (!app->remove_client(name))
        g_warning("received notification of gone client for unknown client %s", name);
}

bool IoTManager::AppState::remove_client(const std::string& name)
{
    g_debug("removing app credentials client %s", name.c_str());
    auto it = clients.find(name);
    if (it == clients.end())
        return false;
    const guint watch = it->second;
    clients.erase(it);
    if (creds_provider && clients.empty())
        creds_provider->stop_auto_refresh();
    g_bus_unwatch_name(watch);
    return true;
}

void IoTManager::AppState::send_credentials_signal(const std::string& client)
{
    g_debug("sending app credentials to client %s", client.c_str());
    GDBusConnection* connection = g_dbus_interface_skeleton_get_connection(G_DBUS_INTERFACE_SKELETON(skeleton));
    const AWSIoTCredsProvider& p = *creds_provider;
    GError* error = nullptr;
    if (!connection ||
        !g_dbus_connection_emit_signal(connection, client.c_str(), object_path().c_str(), "com.morvanel.QovPlayer.IoT1.App",
                                       "AwsCredentials",
                                       g_variant_new("(ssssx)", p.access_key_id.c_str(), p.secret_access_key.c_str(),
                                                     p.session_token.c_str(), p.expiration.c_str(),
                                                     static_cast<gint64>(p.expire_at)),
                                       &error)) {
        g_critical("failed to emit AwsCredentials signal for client %s: %s", client.c_str(),
                   error ? error->message : "not exported");
        g_clear_error(&error);
    }
}

void IoTManager::AppState::on_credentials_notify()
{
    g_return_if_fail(creds_provider);
    g_debug("got credentials for app at %s", object_path().c_str());
    std::vector<std::string> names;
    for (const auto& [name, watch] : clients)
        names.push_back(name);
    for (const std::string& name : names)
        send_credentials_signal(name);
}
