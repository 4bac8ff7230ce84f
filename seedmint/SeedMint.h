// seedmint: seed material from authenticated reads of the eMMC RPMB (the 32-byte MAC of block 0
// read with a fresh nonce per 32 output bytes). seedmint_main is the whole program over an
// environment that tests replace; hkdf_sha256 and read_cpuinfo_serial are its pieces.
#pragma once

#include "seedmint/RPMB.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace seedmint {

inline constexpr const char* DEFAULT_DEVICE = "/dev/mmcblk0rpmb";
inline constexpr unsigned DEFAULT_LENGTH = 32;
inline constexpr size_t CPUINFO_LINE_MAX = 2047;

struct Env {
    const char* cpuinfo = "/proc/cpuinfo";
    std::function<std::unique_ptr<RPMBDevice>()> makeDevice = [] { return std::make_unique<RPMBDevice>(); };
    int (*clock)(clockid_t, timespec*) = clock_gettime;
    // Keep only CAP_SYS_RAWIO, permitted, once the files are open (off where a test process must
    // keep its own capabilities).
    bool dropCapabilities = true;
    FILE* err = stderr;
};

// HKDF-SHA256 (RFC 5869) with up to 255 * 32 output bytes; false when GLib cannot make the HMAC.
bool hkdf_sha256(const uint8_t* salt, size_t saltLength, const uint8_t* ikm, size_t ikmLength, const uint8_t* info,
                 size_t infoLength, uint8_t* out, size_t outLength);

// The 16-byte nonce of round `round`: HKDF with the serial (32 zero bytes when empty) as salt, the
// clock's seconds and nanoseconds (8 bytes each, host order) as key material, "seedmint-<round>".
bool make_nonce(const std::string& serial, const timespec& now, size_t round, uint8_t nonce[RPMB::NONCE_SIZE]);

enum class SerialStatus { Found, Missing, LineTooLong };
// The text after the first "Serial\t\t: " line prefix; lines are at most CPUINFO_LINE_MAX bytes
// without their line end (only the last may be longer, and is cut).
SerialStatus read_cpuinfo_serial(FILE* in, std::string& serial);

int seedmint_main(int argc, char** argv, const Env& env = Env());

} // namespace seedmint
