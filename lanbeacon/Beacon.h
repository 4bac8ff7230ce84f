// Beacon: lanbeacon's command line, daemonizing, identity gathering and the UPnP root devices
// per network context. Everything runs on the GLib main loop of the one thread.
#pragma once

namespace lanbeacon {

// URN of the vendor service; the same value stands in the description template.
constexpr const char* kServiceType = "urn:morvanel-com:service:QovVtq:1";
constexpr const char* kVersion = "1.1";

constexpr const char* kIdentifiersFile = "/etc/morvanel/identifiers";
constexpr const char* kCpuinfoFile = "/proc/cpuinfo";
constexpr const char* kTemplateFile = "/usr/share/resources/default/qovupnp/rootdev.xml.in";
constexpr const char* kDescriptorsDir = "/usr/share/qovupnp/descriptors";
constexpr const char* kPlayerConfigFile = "/etc/telvora/qovconfig.xml";
constexpr const char* kRunDir = "/var/run/qovupnp";
constexpr const char* kRunDescriptorsDir = "/var/run/qovupnp/descriptors";

// The whole daemon; returns the exit status.
int lanbeacon_main(int argc, char** argv);

} // namespace lanbeacon
