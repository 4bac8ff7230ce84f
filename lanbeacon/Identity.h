// Identity: the device facts lanbeacon gathers once at start and the device-info text built
// from them. Readers take open files so that tests and fuzzers can feed them. One thread.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

typedef struct _xmlDoc xmlDoc;

namespace lanbeacon {

// Everything the device-info text is made of.
struct identity {
    std::string mode = "normal";
    std::string serial;     // the user serial number, else the service serial number
    std::string service_sn; // from /proc/cpuinfo, else the identifiers file
    std::string model;
    std::string hostname;
    std::optional<std::string> device_name; // trimmed, never empty
    std::optional<std::string> user_sn, board_sn, system_sn, chassis_sn;
    std::optional<std::string> fqdn;
    int cport = 0;  // 0: the default port, negative: not served
    int scport = 0; // the same for the secure content server
    bool srpv = true;
    bool configured = true;
    std::optional<std::string> firmware;
};

constexpr int kDefaultCport = 81;
constexpr int kDefaultScport = 9802;
constexpr size_t kLineMax = 64 * 1024; // longest line the readers take; a longer one is cut

// Value of `key` in an identifiers file (KEY=value lines, values shell-quoted): the first
// non-empty value wins, the same as every other reader of this file on the device.
std::optional<std::string> read_identifier(FILE* f, const std::string& key);
std::optional<std::string> read_identifier_file(const char* path, const std::string& key);
// Value of the last "Serial" line of a cpuinfo file, trimmed; empty when none.
std::string read_cpuinfo_serial(FILE* f);
// VERSION_ID of an os-release file without its quotes; empty when none.
std::string read_os_release_version(FILE* f);
// The template's trimmed modelName; false after logging when it cannot be had or is empty.
bool get_device_model_name(xmlDoc* tmpl, std::string& out);
// The configured device name of a player configuration text: the last `reporting` element's
// deviceName, trimmed (empty: none). False after logging when the text cannot be used.
bool read_player_device_name(const std::string& xml, std::string& out);
// The device-info JSON text, compact; empty when it cannot be built.
std::string build_device_info(const identity& id);

std::string trim(const std::string& s);

} // namespace lanbeacon
