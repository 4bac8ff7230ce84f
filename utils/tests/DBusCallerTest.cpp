/*
 * Checks how often DBusCaller asks the bus who a caller is. A serving connection lives on its own
 * thread and main context and answers Who with the uid that DBusCaller reports, while a message
 * filter on that connection counts the outgoing credential requests. The tests call Who from
 * client connections on the test thread and compare both the uid and the count. The serving side
 * can be stopped and started again within a test, and the count runs on across that.
 */
#include "utils/DBusCaller.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kXml = "<node><interface name='com.morvanel.test.Caller'><method name='Who'>"
                             "<arg type='u' direction='out'/></method></interface></node>";

// Returns null on failure, without a reason, since no error is asked for. The caller owns the
// connection.
GDBusConnection* connectTo(const std::string& address)
{
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// A private session bus, and a serving connection on its own thread whose method Who answers
// with the caller's user as DBusCaller tells it; it counts the credential questions it sends.
class DBusCallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "GLib's D-Bus threads give ThreadSanitizer false reports";
#endif
        // With --fork the daemon detaches once it is running, so pclose returns soon, and the two
        // values arrive as two lines: first the address, then the process id.
        FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        ASSERT_NE(p, nullptr);
        char line[512] = {};
        if (std::fgets(line, sizeof line, p))
            m_address = std::string(line, std::strcspn(line, "\n"));
        // The detached daemon is not a child of this process, so this id is the only means of
        // ending it.
        if (std::fgets(line, sizeof line, p))
            m_daemon = std::atoi(line);
        ::pclose(p);
        ASSERT_FALSE(m_address.empty()) << "dbus-daemon did not start";
        startServer();
    }

    void TearDown() override
    {
        stopServer();
        if (m_daemon > 0)
            ::kill(m_daemon, SIGTERM);
    }

    void startServer()
    {
        // Reset here so that the function can run again after stopServer. 0 means still starting,
        // 1 serving, 2 no connection or no interface description.
        m_ready = 0;
        m_stop = false;
        m_thread = std::thread([this] { serve(); });
        // The serving thread writes m_context and m_name before it stores m_ready, so once this
        // loop ends both can be read here.
        while (m_ready.load() == 0)
            std::this_thread::yield();
        ASSERT_EQ(m_ready.load(), 1);
    }

    void stopServer()
    {
        // Set before the wakeup: the other way round, the loop could wake, still see false and
        // block again.
        m_stop = true;
        if (m_context)
            g_main_context_wakeup(m_context);
        if (m_thread.joinable())
            m_thread.join();
    }

    // The user Who answered with, or -1 when the call failed.
    long who(GDBusConnection* client)
    {
        // Blocks the test thread for up to 10 s, which works because the answer comes from the
        // serving thread.
        GVariant* r = g_dbus_connection_call_sync(client, m_name.c_str(), "/t", "com.morvanel.test.Caller", "Who",
                                                  nullptr, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
                                                  nullptr, nullptr);
        if (!r)
            return -1;
        guint32 uid = 0;
        g_variant_get(r, "(u)", &uid);
        g_variant_unref(r);
        return uid;
    }

    std::string m_address;
    std::atomic<int> m_questions{0};

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer)
    {
        // Runs on the serving thread. A refusal goes back as a D-Bus error carrying the reason,
        // which who() turns into -1.
        DBusCaller::Credentials c;
        std::string why;
        if (DBusCaller::credentials(invocation, c, &why))
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(c.uid)));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "com.morvanel.test.Error", why.c_str());
    }

    // GDBus runs filters on its own worker thread, so the counter is atomic. Only outgoing
    // messages count, and the message has to be returned, since a filter that returns null drops
    // it.
    static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self)
    {
        if (!incoming && g_strcmp0(g_dbus_message_get_member(message), "GetConnectionCredentials") == 0)
            ++static_cast<DBusCallerTest*>(self)->m_questions;
        return message;
    }

    void serve()
    {
        m_context = g_main_context_new();
        // Pushed before the object is registered, so that calls to it are dispatched to this
        // context and onCall runs in the loop below.
        g_main_context_push_thread_default(m_context);
        GDBusConnection* c = connectTo(m_address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&onCall, nullptr, nullptr, {nullptr}};
        if (c && node) {
            m_name = g_dbus_connection_get_unique_name(c);
            g_dbus_connection_add_filter(c, &onMessage, this, nullptr);
            g_dbus_connection_register_object(c, "/t", node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
        }
        // Stored only after registration, so a client released by startServer cannot call an
        // object that is not there yet.
        m_ready = c && node ? 1 : 2;
        while (!m_stop)
            g_main_context_iteration(m_context, TRUE);
        if (node)
            g_dbus_node_info_unref(node);
        if (c) {
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        // Runs what closing the connection left queued before the context goes away.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
        m_context = nullptr;
    }

    pid_t m_daemon = -1;
    std::string m_name;
    std::thread m_thread;
    std::atomic<int> m_ready{0};
    std::atomic<bool> m_stop{false};
    GMainContext* m_context = nullptr;
};

TEST_F(DBusCallerTest, theBusIsAskedOncePerCallerForTheConnectionsLife)
{
    GDBusConnection* first = connectTo(m_address);
    GDBusConnection* second = connectTo(m_address);
    ASSERT_TRUE(first && second);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(who(first), static_cast<long>(geteuid()));
    // Three calls, one question: the second and third were answered from what was remembered for
    // this caller.
    EXPECT_EQ(m_questions.load(), 1);
    // Another peer is another question.
    EXPECT_EQ(who(second), static_cast<long>(geteuid()));
    EXPECT_EQ(who(second), static_cast<long>(geteuid()));
    EXPECT_EQ(m_questions.load(), 2);
    g_object_unref(first);
    g_object_unref(second);
}

TEST_F(DBusCallerTest, aNewServingConnectionAsksAgain)
{
    GDBusConnection* client = connectTo(m_address);
    ASSERT_TRUE(client);
    EXPECT_EQ(who(client), static_cast<long>(geteuid()));
    // The client keeps its connection and its unique name; only the serving side is replaced. The
    // count going from 1 to 2 shows that the remembered answer went with the old serving
    // connection.
    stopServer();
    startServer();
    EXPECT_EQ(who(client), static_cast<long>(geteuid()));
    EXPECT_EQ(m_questions.load(), 2);
    g_object_unref(client);
}

} // namespace
