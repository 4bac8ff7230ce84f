// A private message bus with the player's name on it, for the tests of the player's D-Bus faces:
// telvoratest::PrivateBus (strict: the system bus's default denials plus a copy of the shipped
// policy naming existing accounts — the player's account becomes root, its group "users", gid
// 100), a connection of the test's own that owns com.morvanel.telvora and exports the given API
// objects, and a runner that serves the bus on the test's main context while a command runs.
// `route` may put something between that connection and the bus: it maps the bus address to the
// address the player's connection uses.
#pragma once

#include "device/telvora/tests/PrivateBus.h"
#include "utils/DBusAPI.h"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace playerbus {

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

inline bool usable()
{
    return geteuid() == 0 && telvoratest::have("dbus-daemon") && telvoratest::have("gdbus") &&
           telvoratest::have("setpriv");
}

// Another account, alone and as a member of group 100.
inline constexpr const char* kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
inline constexpr const char* kMember = "setpriv --reuid=65534 --regid=65534 --groups=100 ";

class PlayerBus {
public:
    PlayerBus(bool strict, const std::vector<DBusAPI*>& apis,
              const std::function<std::string(const std::string&)>& route = {})
    {
        std::vector<std::string> policies;
        if (strict) {
            std::string text = telvoratest::readFile(QOV_DBUS_POLICY);
            text = replaceAll(text, "user=\"telvora\"", "user=\"root\"");
            text = replaceAll(text, "group=\"telvora\"", "group=\"users\"");
            policies.push_back(m_files.write("player.conf", text));
        }
        m_bus = std::make_unique<telvoratest::PrivateBus>(strict, policies);
        if (!m_bus->ok())
            return;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->address().c_str(), 1);
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        const std::string address = route ? route(m_bus->address()) : m_bus->address();
        m_connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        if (!m_connection)
            return;
        DBusAPI::exportAll(m_connection, &m_server, apis);
        m_owner = g_bus_own_name_on_connection(
            m_connection, "com.morvanel.telvora", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer d) { static_cast<PlayerBus*>(d)->m_named = 1; },
            [](GDBusConnection*, const gchar*, gpointer d) { static_cast<PlayerBus*>(d)->m_named = -1; }, this,
            nullptr);
        for (int i = 0; i < 5000 && m_named == 0; ++i)
            g_main_context_iteration(m_context, FALSE), g_usleep(1000);
    }
    ~PlayerBus()
    {
        if (m_owner)
            g_bus_unown_name(m_owner);
        if (m_server)
            g_object_unref(m_server);
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        if (m_context) {
            while (g_main_context_iteration(m_context, FALSE)) {
            }
            g_main_context_pop_thread_default(m_context);
            g_main_context_unref(m_context);
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    PlayerBus(const PlayerBus&) = delete;
    PlayerBus& operator=(const PlayerBus&) = delete;

    bool ok() const { return m_named == 1; }
    const std::string& address() const { return m_bus->address(); }
    const telvoratest::Scratch& files() const { return m_files; }

    // Runs a command (standard error joined) while the main context serves the bus.
    telvoratest::Outcome serve(const std::string& command)
    {
        auto done = std::async(std::launch::async, [command] { return telvoratest::run(command + " 2>&1"); });
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            g_main_context_iteration(m_context, FALSE);
        return done.get();
    }
    // Serves the bus until `done` holds (at most `seconds`).
    template <class Done> bool serveUntil(Done done, int seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            g_main_context_iteration(m_context, FALSE);
            g_usleep(500);
        }
        return true;
    }
    // `gdbus call --system` of a method on the player's name, run as `as` (a setpriv prefix).
    telvoratest::Outcome call(const std::string& path, const std::string& method, const std::string& args,
                              const std::string& as = std::string())
    {
        return serve(as + "env DBUS_SYSTEM_BUS_ADDRESS=" + telvoratest::quote(address()) +
                     " gdbus call --system -d com.morvanel.telvora -o " + path + " -m " + method + " " + args);
    }

private:
    telvoratest::Scratch m_files;
    std::unique_ptr<telvoratest::PrivateBus> m_bus;
    GMainContext* m_context = nullptr;
    GDBusConnection* m_connection = nullptr;
    GDBusObjectManagerServer* m_server = nullptr;
    guint m_owner = 0;
    int m_named = 0;
};

} // namespace playerbus
