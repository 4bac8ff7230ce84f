// Info: device facts read from other subsystems' files (player name, direct RPC credentials, boot
// id). Never throw; an empty or false result means none. Main thread.
#pragma once

#include "cloudtether/src/DeviceInfo.h"

#include <string>

// Root of the local RPC endpoint (requests go to "rpc" below it); the credentials file names the
// same root for the "uploader" entry.
inline constexpr const char* DIRECT_RPC_ROOT_URI = "http://127.0.0.1/";
inline constexpr const char* DIRECT_RPC_USER = "uploader";
inline constexpr const char* DEFAULT_PLAYER_CONFIG_PATH = "/etc/telvora/qovconfig.xml";
inline constexpr const char* DEFAULT_CREDENTIALS_PATH = "/etc/telvora/qovpasswd.xml";
inline constexpr const char* PLAYER_CONFIG_NS = "http://www.morvanel.com/ns/qovconfig";
inline constexpr const char* BOOT_ID_PATH = "/proc/sys/kernel/random/boot_id";

// deviceName of the last reporting element of the player section; "" when none.
std::string read_player_name(const std::string& path);

// The "uploader" password for the local RPC endpoint's root from the credentials file (null: the
// default path, empty: none). True when an entry was found; the password is never logged.
bool get_direct_rpc_credentials(const char* path, cloudtether::Credentials& out);

// The kernel boot id without trailing white space; "" when unreadable.
std::string read_bootid(const char* path = BOOT_ID_PATH);
