// IoT1Interfaces: the D-Bus names of the connector and the interface descriptions it serves or calls
// (the App interface comes from the generated glue). The descriptions are parsed once and kept.
#pragma once

#include <gio/gio.h>

inline constexpr const char* IOT1_BUS_NAME = "com.morvanel.QovPlayer.IoT1";
inline constexpr const char* IOT1_OBJECT_PATH = "/com/morvanel/QovPlayer/IoT1";
inline constexpr const char* IOT1_RENDERER_SERVICES_BUS_NAME = "com.morvanel.QovPlayer.IoT1.RendererServices";
inline constexpr const char* IOT1_RENDERER_SERVICES_PATH = "/com/morvanel/QovPlayer/IoT1/RendererServices";
inline constexpr const char* IOT1_RPC_NOTIFIER_INTERFACE = "com.morvanel.QovPlayer.IoT1.RPCNotifier";
inline constexpr const char* IOT1_RPC_NOTIFIER_SUBSCRIBER_INTERFACE = "com.morvanel.QovPlayer.IoT1.RPCNotifierSubscriber";
inline constexpr const char* ENROLLER1_BUS_NAME = "com.morvanel.QovPlayer.Enroller1";
inline constexpr const char* ENROLLER1_OBJECT_PATH = "/com/morvanel/QovPlayer/Enroller1";
inline constexpr const char* ENROLLER1_INTERFACE = "com.morvanel.QovPlayer.Enroller1";

inline constexpr const char* IOT1_ERROR_UNKNOWN_SERVICE = "com.morvanel.QovPlayer.IoT1.RPCNotifier.Error.UnknownService";
inline constexpr const char* IOT1_ERROR_UNKNOWN_CONCENTRATOR_ID =
    "com.morvanel.QovPlayer.IoT1.RPCNotifier.Error.UnknownConcentratorID";
inline constexpr const char* IOT1_ERROR_UNKNOWN_SUBSCRIBER_ID =
    "com.morvanel.QovPlayer.IoT1.RPCNotifier.Error.UnknownSubscriberID";
inline constexpr const char* IOT1_ERROR_NO_CREDENTIALS_PROVIDER =
    "com.morvanel.QovPlayer.IoT1.RPCNotifier.Error.NoCredentialsProvider";
inline constexpr const char* IOT1_ERROR_NOT_SUBSCRIBED = "com.morvanel.QovPlayer.IoT1.RPCNotifier.Error.NotSubscribed";
// Callers that are not allowed at all get the bus's own refusal.
inline constexpr const char* DBUS_ERROR_ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied";

extern "C" {
GDBusInterfaceInfo* iot1_rpc_notifier_interface(void);
GDBusInterfaceInfo* iot1_rpc_notifier_subscriber_interface(void);
GDBusInterfaceInfo* enroller1_interface(void);
}
