#include "cloudtether/src/IoT1Interfaces.h"

namespace {

const char* const kXml = R"(<node>
  <interface name="com.morvanel.QovPlayer.IoT1.RPCNotifier">
    <method name="subscribe">
      <arg name="subscriber_object_path" type="o" direction="in"/>
      <arg name="id" type="s" direction="out"/>
    </method>
    <method name="unsubscribe">
      <arg name="id" type="s" direction="in"/>
    </method>
    <method name="startCredentialsRequest">
      <arg name="service" type="s" direction="in"/>
      <arg name="concentratorId" type="s" direction="in"/>
      <arg name="credentials_request_id" type="t" direction="out"/>
    </method>
    <method name="credentialsRequestDone">
      <arg name="credentials_request_id" type="t" direction="in"/>
      <arg name="service" type="s" direction="in"/>
      <arg name="concentratorId" type="s" direction="in"/>
    </method>
    <method name="setRpcPollFallbackTimes">
      <arg name="service" type="s" direction="in"/>
      <arg name="concentratorId" type="s" direction="in"/>
      <arg name="interval" type="u" direction="in"/>
      <arg name="startDelay" type="u" direction="in"/>
      <arg name="duration" type="u" direction="in"/>
    </method>
  </interface>
  <interface name="com.morvanel.QovPlayer.IoT1.RPCNotifierSubscriber">
    <method name="service">
      <arg name="service" type="s" direction="in"/>
      <arg name="concentratorIds" type="as" direction="in"/>
    </method>
    <method name="concentrator">
      <arg name="service" type="s" direction="in"/>
      <arg name="concentratorId" type="s" direction="in"/>
      <arg name="concentratorUri" type="s" direction="in"/>
      <arg name="concentratorRegion" type="s" direction="in"/>
      <arg name="authenticationType" type="s" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
    <method name="awsCredentials">
      <arg name="service" type="s" direction="in"/>
      <arg name="concentratorId" type="s" direction="in"/>
      <arg name="accessKeyId" type="s" direction="in"/>
      <arg name="secretAccessKey" type="s" direction="in"/>
      <arg name="sessionToken" type="s" direction="in"/>
      <arg name="expiration" type="s" direction="in"/>
      <arg name="expire_time" type="x" direction="in"/>
    </method>
    <method name="notify">
      <arg name="credentials_request_id" type="t" direction="in"/>
      <arg name="source" type="u" direction="in"/>
      <arg name="service" type="s" direction="in"/>
      <arg name="concentratorId" type="s" direction="in"/>
      <arg name="notification" type="s" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
    <method name="poll">
      <arg name="credentials_request_id" type="t" direction="in"/>
      <arg name="source" type="u" direction="in"/>
      <arg name="service" type="s" direction="in"/>
      <arg name="concentratorId" type="s" direction="in"/>
    </method>
  </interface>
  <interface name="com.morvanel.QovPlayer.Enroller1">
    <method name="trigger">
      <arg name="triggered" type="b" direction="out"/>
    </method>
    <method name="diagnose">
      <arg name="diagnositic" type="a{sv}" direction="out"/>
    </method>
    <signal name="enrolled">
      <arg name="service" type="s"/>
    </signal>
    <property name="enrolled" type="b" access="read"/>
    <property name="disabled" type="b" access="read"/>
  </interface>
</node>)";

GDBusInterfaceInfo* lookup(const char* name)
{
    // Parsed once and never freed: the descriptions are static tables for the whole run.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, name) : nullptr;
}

} // namespace

GDBusInterfaceInfo* iot1_rpc_notifier_interface(void) { return lookup(IOT1_RPC_NOTIFIER_INTERFACE); }
GDBusInterfaceInfo* iot1_rpc_notifier_subscriber_interface(void)
{
    return lookup(IOT1_RPC_NOTIFIER_SUBSCRIBER_INTERFACE);
}
GDBusInterfaceInfo* enroller1_interface(void) { return lookup(ENROLLER1_INTERFACE); }
