// Readers of the small system files the updater consults: random bytes, the device identifiers
// file and os-release values. Stateless; paths come from SystemPaths.
#pragma once

#include <cstddef>
#include <string>

namespace updater {

// True only when all count octets were read; a read error or end of file is a failure.
bool readRandomBytes(void* buffer, size_t count);
// The first non-empty value of key in the identifiers file; empty when absent.
std::string readIdentifier(const std::string& key);
// prefix includes "="; the last matching line wins. True when a line matched.
bool readOsReleaseValue(const std::string& prefix, std::string& out);
std::string firmwareVersion();

} // namespace updater
