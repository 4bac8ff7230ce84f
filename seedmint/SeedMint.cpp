/*
 * Turns the card's MACs into output: each round derives a nonce from the serial number, the clock
 * and the round's index, reads block 0 with it and writes up to 32 bytes of the returned MAC.
 * seedmint_main works in a fixed order: options, device, serial number, output file, dropping
 * capabilities, then the rounds. The opens precede the drop because they may need privileges that
 * are gone afterwards. A failure prints a message to env.err and returns 1, and bytes already
 * written by earlier rounds are not taken back.
 */
#include "seedmint/SeedMint.h"

#include "daemonsupport/ProcessCaps.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace seedmint {

namespace {

constexpr size_t SHA256_SIZE = 32;

// One HMAC-SHA256 over the concatenated parts; false when GLib has no such HMAC.
bool hmac(const uint8_t* key, size_t keyLength, std::initializer_list<std::pair<const uint8_t*, size_t>> parts,
          uint8_t digest[SHA256_SIZE])
{
    // Checked up front because the callers pass buffers of exactly 32 bytes.
    if (g_checksum_type_get_length(G_CHECKSUM_SHA256) != gssize(SHA256_SIZE))
        return false;
    GHmac* h = g_hmac_new(G_CHECKSUM_SHA256, key, keyLength);
    if (!h)
        return false;
    for (const auto& p : parts)
        g_hmac_update(h, p.first, gssize(p.second));
    // Goes in as the room in digest and comes back as the number of bytes written. The digest is
    // stored only after all parts are hashed, so a part may lie in the digest buffer itself, as t
    // does in hkdf_sha256.
    gsize length = SHA256_SIZE;
    g_hmac_get_digest(h, digest, &length);
    g_hmac_unref(h);
    return length == SHA256_SIZE;
}

void print_help(const char* argv0)
{
    printf("%s: [-h] [-R <path>] [-o <path>] [-l <length>]\n", argv0);
    printf("Generates entropy to seed a pseudo-random number generator.\n");
    printf("It leverages the eMMC RPMB authentication key, so the entropy data\n");
    printf("cannot be guessed.\n");
    printf("Options:\n");
    printf("  -h\t\tShow this message and exit.\n");
    printf("  -R <path>\tSpecifies the path of the eMMC RPMB device,\n\t\tdefault is '%s'.\n", DEFAULT_DEVICE);
    printf("  -o <path>\tSpecifies the output file where to save the output data,\n\t\tdefault is standard output, "
           "'-' means standard output.\n");
    printf("  -l <length>\tThe number of output bytes to generate, default is %i.\n", int(DEFAULT_LENGTH));
}

// "<text>: <errno text>" and a line end.
void fail_errno(FILE* err, const char* text)
{
    // Taken first, since fprintf may change errno. Callers likewise report before they close
    // anything.
    const int e = errno;
    fprintf(err, "%s: %s\n", text, strerror(e));
}

// Automatic base as strtoull reads it, but the whole text must be a number.
bool parse_length(const char* text, size_t& length)
{
    // strtoull would skip leading space and accept a sign, turning "-1" into a huge number, so
    // such text is refused before it gets there.
    if (!*text || *text == '-' || *text == '+' || g_ascii_isspace(*text))
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    // Base 0 reads both "0x20" and "040" as 32. For "32k" it stops at the k, and the check of end
    // refuses the text.
    const unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > SIZE_MAX)
        return false;
    length = size_t(v);
    return true;
}

// Seed material is secret: a file made for it is readable by its owner only (an existing file keeps
// its mode).
FILE* open_output(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        // close may overwrite the errno of fdopen, which the caller reports.
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

} // namespace

bool hkdf_sha256(const uint8_t* salt, size_t saltLength, const uint8_t* ikm, size_t ikmLength, const uint8_t* info,
                 size_t infoLength, uint8_t* out, size_t outLength)
{
    // The block counter is a single byte that starts at 1, so 255 blocks, or 8160 bytes, is the
    // limit before it would wrap.
    if (outLength > 255 * SHA256_SIZE)
        return false;
    uint8_t prk[SHA256_SIZE];
    if (!hmac(salt, saltLength, {{ikm, ikmLength}}, prk))
        return false;
    uint8_t t[SHA256_SIZE];
    // Zero for the first block, so t is not read before it has been filled.
    size_t tLength = 0;
    // Each block hashes the previous one, info and the counter. For 40 bytes the loop runs twice,
    // copying 32 bytes and then 8; for 0 it does not run and the call succeeds.
    for (uint8_t counter = 1; outLength > 0; ++counter) {
        if (!hmac(prk, sizeof prk, {{t, tLength}, {info, infoLength}, {&counter, 1}}, t))
            return false;
        tLength = SHA256_SIZE;
        const size_t n = outLength < SHA256_SIZE ? outLength : SHA256_SIZE;
        memcpy(out, t, n);
        out += n;
        outLength -= n;
    }
    return true;
}

bool make_nonce(const std::string& serial, const timespec& now, size_t round, uint8_t nonce[RPMB::NONCE_SIZE])
{
    static const uint8_t zeroKey[32] = {};
    const uint8_t* key = serial.empty() ? zeroKey : reinterpret_cast<const uint8_t*>(serial.data());
    const size_t keyLength = serial.empty() ? sizeof zeroKey : serial.size();
    uint8_t t[16];
    const int64_t seconds = now.tv_sec, nanoseconds = now.tv_nsec;
    memcpy(t, &seconds, 8);
    memcpy(t + 8, &nanoseconds, 8);
    char label[32];
    // The round in the label keeps the nonces of one run apart even if the clock returns the same
    // time twice. With a 64-bit size_t the text is at most 9 + 20 = 29 characters, so it fits.
    const int n = snprintf(label, sizeof label, "seedmint-%zu", round);
    if (n < 0 || size_t(n) >= sizeof label)
        return false;
    return hkdf_sha256(key, keyLength, t, sizeof t, reinterpret_cast<const uint8_t*>(label), size_t(n), nonce,
                       RPMB::NONCE_SIZE);
}

SerialStatus read_cpuinfo_serial(FILE* in, std::string& serial)
{
    static const char kPrefix[] = "Serial\t\t: ";
    // The two extra bytes hold the line end and the terminator, so a line of exactly 2047 bytes is
    // still read whole by one fgets.
    std::vector<char> line(CPUINFO_LINE_MAX + 2);
    while (fgets(line.data(), int(line.size()), in)) {
        size_t length = strlen(line.data());
        if (length > 0 && line[length - 1] == '\n') {
            line[--length] = '\0';
        } else if (length > CPUINFO_LINE_MAX) {
            // Longer than a line may be: fine only for the last line, which is cut.
            int next;
            // Consumes the rest of the long line to learn whether anything follows. A byte after
            // its line end means it was not the last line; end of file there means it was, and the
            // cut text is still searched for the prefix.
            while ((next = fgetc(in)) != EOF && next != '\n') {
            }
            if (next == '\n' && (next = fgetc(in)) != EOF)
                return SerialStatus::LineTooLong;
            line[CPUINFO_LINE_MAX] = '\0';
            length = CPUINFO_LINE_MAX;
        }
        if (strncmp(line.data(), kPrefix, sizeof kPrefix - 1) == 0) {
            // The prefix has matched, so length is at least its 10 characters and the subtraction
            // cannot go below zero.
            serial.assign(line.data() + sizeof kPrefix - 1, length - (sizeof kPrefix - 1));
            return SerialStatus::Found;
        }
    }
    return SerialStatus::Missing;
}

int seedmint_main(int argc, char** argv, const Env& env)
{
    const char* devicePath = DEFAULT_DEVICE;
    const char* outputPath = nullptr;
    size_t length = DEFAULT_LENGTH;
    FILE* err = env.err;

    optind = 0; // re-entrant: getopt starts afresh
    opterr = 0;
    int c;
    // The leading ':' makes getopt return ':' for a missing argument and '?' for an unknown
    // option, which gives each its own message. Of a repeated option the last one wins.
    while ((c = getopt(argc, argv, ":hR:o:l:")) != -1) {
        switch (c) {
        case 'h':
            print_help(argv[0]);
            return 0;
        case 'R':
            devicePath = optarg;
            break;
        case 'o':
            outputPath = optarg;
            break;
        case 'l':
            if (!parse_length(optarg, length)) {
                fprintf(err, "invalid length '%s'\n", optarg);
                return 1;
            }
            break;
        case ':':
            fprintf(err, "missing argument for option '%c'", optopt);
            return 1;
        default:
            fprintf(err, "invalid option '%c'", optopt);
            return 1;
        }
    }
    if (optind < argc) {
        fprintf(err, "no arguments supported\n");
        return 1;
    }

    std::unique_ptr<RPMBDevice> rpmb = env.makeDevice();
    if (!rpmb->open(devicePath)) {
        fail_errno(err, "failed opening RPMB device");
        return 1;
    }

    std::string serial;
    {
        FILE* cpuinfo = fopen(env.cpuinfo, "re");
        if (!cpuinfo) {
            fail_errno(err, "cannot open cpuinfo to get serial number");
            return 1;
        }
        SerialStatus s;
        try {
            s = read_cpuinfo_serial(cpuinfo, serial);
        } catch (const std::bad_alloc&) {
            // The stream is a plain FILE pointer, so it has to be closed by hand on this path too.
            fclose(cpuinfo);
            fprintf(err, "failed allocating serial number buffer\n");
            return 1;
        }
        fclose(cpuinfo);
        if (s == SerialStatus::LineTooLong) {
            fprintf(err, "buffer too small reading from cpuinfo\n");
            return 1;
        }
        // Not fatal: the rounds go on with an empty serial.
        if (s == SerialStatus::Missing)
            fprintf(err, "WARNING: no serial number found\n");
    }

    const bool toStdout = !outputPath || strcmp(outputPath, "-") == 0;
    // Opened after the device and the serial number have been dealt with, because opening
    // truncates: a failure up to here leaves an existing file as it was.
    FILE* out = toStdout ? stdout : open_output(outputPath);
    if (!out) {
        fprintf(err, "cannot open output file '%s': %m\n", outputPath);
        return 1;
    }
    auto closeOutput = [&] {
        if (!toStdout)
            fclose(out);
    };

    // Everything is open: from here on only the RPMB ioctl needs a privilege.
    if (env.dropCapabilities && !ProcessCaps::keepOnly({CAP_SYS_RAWIO})) {
        fail_errno(err, "failed dropping capabilities");
        closeOutput();
        return 1;
    }

    size_t remaining = length;
    // Rounds up without computing length + 31, which could overflow for a huge length. 100 bytes
    // take 3 + 1 = 4 rounds, the last writing 4 bytes; 0 bytes take none and leave the output
    // empty.
    const size_t rounds = length / 32 + (length % 32 != 0);
    for (size_t i = 0; i < rounds; ++i) {
        timespec now = {};
        if (env.clock(CLOCK_REALTIME, &now) != 0) {
            fail_errno(err, "failed reading clock");
            closeOutput();
            return 1;
        }
        uint8_t nonce[RPMB::NONCE_SIZE];
        if (!make_nonce(serial, now, i, nonce)) {
            fprintf(err, "failed generating nonce\n");
            closeOutput();
            return 1;
        }
        uint8_t data[RPMB::DATA_SIZE];
        uint8_t mac[RPMB::MAC_SIZE];
        // Both -1 and a nonzero device result end the run, so a MAC from a refused read is not
        // written. The block's data is read but not used.
        if (rpmb->readBlocks(0, 1, nonce, data, mac) != 0) {
            fprintf(err, "failed reading device ID block from RPMB\n");
            closeOutput();
            return 1;
        }
        const size_t n = remaining < sizeof mac ? remaining : sizeof mac;
        if (fwrite(mac, 1, n, out) != n) {
            fail_errno(err, "failed writing output");
            closeOutput();
            return 1;
        }
        remaining -= n;
    }
    // fwrite may only have filled the buffer, so a full disk can first show up here; for stdout
    // this is the last check.
    if (fflush(out) != 0) {
        fail_errno(err, "failed writing output");
        closeOutput();
        return 1;
    }
    // The stream is gone even when fclose fails, so closeOutput must not follow.
    if (!toStdout && fclose(out) != 0) {
        fail_errno(err, "failed writing output");
        return 1;
    }
    return 0;
}

} // namespace seedmint
