/*
 * Answers the player's D-Bus calls. Exporting hooks one handler per call onto a generated
 * skeleton, and each handler starts with the same gate, which asks the bus for the caller's Unix
 * user and answers a refused call itself. A reload or snapshot is then posted as an action to the
 * global player, while log rotation runs inside the handler. Each invocation gets one reply, at
 * once or, for a snapshot, from the action's callback.
 */
#include "device/telvora/TelvoraDBusAPI.h"

#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/RenderControl.h"
#include "device/telvora/TelvoraPlayerGlue.h"
#include "utils/qovlog.h"

#include <unistd.h>

namespace {

// The Unix user of the sender of a call, asked of the bus; false when the bus does not say.
bool callerUid(GDBusMethodInvocation* invocation, uid_t& uid)
{
    // The sender is null on a connection without a message bus; no user can be learnt then, so the
    // caller is refused.
    const gchar* sender = g_dbus_method_invocation_get_sender(invocation);
    GDBusConnection* connection = g_dbus_method_invocation_get_connection(invocation);
    if (!sender || !connection)
        return false;
    GError* error = nullptr;
    // Blocks the handler's thread until the bus replies, at most 5000 ms; a timeout ends as a
    // refusal.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        QOVLOG_WARN(pAppLogger, "Cannot learn the user of D-Bus caller %s: %s", sender,
                    error ? error->message : "???");
        g_clear_error(&error);
        return false;
    }
    guint32 u = 0;
    g_variant_get(reply, "(u)", &u);
    g_variant_unref(reply);
    uid = static_cast<uid_t>(u);
    return true;
}

// True when the caller may go on; otherwise the call is answered with an access error.
bool admit(GDBusMethodInvocation* invocation)
{
    uid_t uid = 0;
    // The order matters: uid starts at 0, which is root's number, so a failed lookup must stop
    // here before callerAllowed sees it.
    if (callerUid(invocation, uid) && TelvoraDBusAPI::callerAllowed(uid))
        return true;
    // Logged before the error reply, because that reply takes over the invocation's reference and
    // its names may not be read afterwards.
    QOVLOG_WARN(pAppLogger, "D-Bus call %s refused for caller %s", g_dbus_method_invocation_get_method_name(invocation),
                g_dbus_method_invocation_get_sender(invocation));
    g_dbus_method_invocation_return_dbus_error(invocation, kTelvoraErrorAccessDenied, "Caller is not allowed");
    return false;
}

// The reply says only that the reload was queued, not that it has finished; without a player it is
// still sent. TRUE tells GLib the call is handled, also after a refusal.
gboolean on_reload_configuration(TelvoraPlayer* skeleton, GDBusMethodInvocation* invocation, gpointer)
{
    if (!admit(invocation))
        return TRUE;
    if (g_pPlayer)
        g_pPlayer->postAction(std::make_unique<SVGPlayer::ReloadConf>());
    telvora_player_complete_reload_configuration(skeleton, invocation);
    return TRUE;
}

gboolean on_rotate_logs(TelvoraPlayer* skeleton, GDBusMethodInvocation* invocation, gpointer)
{
    if (!admit(invocation))
        return TRUE;
    qovlog::reset();
    telvora_player_complete_rotate_logs(skeleton, invocation);
    return TRUE;
}

gboolean on_request_snapshot(TelvoraPlayer* skeleton, GDBusMethodInvocation* invocation, const gchar* fileName,
                             gpointer)
{
    if (!admit(invocation))
        return TRUE;
    if (!g_pPlayer) {
        g_dbus_method_invocation_return_dbus_error(invocation, kTelvoraErrorFailed, "Player is not running");
        return TRUE;
    }
    // The controller confines the name to its snapshot folder before anything is written.
    auto action = std::make_unique<SVGPlayer::RequestSnapshot>(fileName ? fileName : "");
    // Returning TRUE hands the invocation's reference to the callback, which answers it once.
    g_object_ref(skeleton);
    action->callback = [skeleton, invocation](bool ok, int width, int height, const std::string& written) {
        if (ok)
            telvora_player_complete_request_snapshot(skeleton, invocation, static_cast<guint>(width),
                                                     static_cast<guint>(height), written.c_str());
        else
            g_dbus_method_invocation_return_dbus_error(invocation, kTelvoraErrorFailed, "Snapshot failed");
        // Balances the reference taken before posting, which keeps the skeleton alive until the
        // reply is out.
        g_object_unref(skeleton);
    };
    g_pPlayer->postAction(std::move(action));
    return TRUE;
}

} // namespace

TelvoraDBusAPI::TelvoraDBusAPI() = default;
TelvoraDBusAPI::~TelvoraDBusAPI() = default;

bool TelvoraDBusAPI::callerAllowed(uid_t uid)
{
    // The effective user is read at each call, so a user switch made at start-up counts: a player
    // running as uid 990 admits 0 and 990.
    return uid == 0 || uid == geteuid();
}

void TelvoraDBusAPI::exportObjects(GDBusConnection*, GDBusObjectManagerServer* server)
{
    TelvoraObjectSkeleton* object = telvora_object_skeleton_new(kTelvoraObjectPath);
    TelvoraPlayer* player = telvora_player_skeleton_new();
    g_signal_connect(player, "handle-reload-configuration", G_CALLBACK(on_reload_configuration), this);
    g_signal_connect(player, "handle-rotate-logs", G_CALLBACK(on_rotate_logs), this);
    g_signal_connect(player, "handle-request-snapshot", G_CALLBACK(on_request_snapshot), this);
    telvora_object_skeleton_set_player(object, player);
    // Exported last, so that no call can arrive before its handler is connected.
    g_dbus_object_manager_server_export(server, G_DBUS_OBJECT_SKELETON(object));
    // The server and the object hold their own references by now; these drop the creator's.
    g_object_unref(player);
    g_object_unref(object);
}

std::unique_ptr<TelvoraDBusAPI> makeTelvoraDBusAPI()
{
    return std::make_unique<TelvoraDBusAPI>();
}
