#include "updater/downloader/DeviceCredentials.h"

#include "updater/DeviceFiles.h"
#include "updater/Logger.h"
#include "updater/SystemPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace updater {

const char kDefaultPasswordAlphabet[65] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

namespace {

DeviceFacts g_facts;
NetworkCredentials g_defaultCredentials;

constexpr size_t kBlockSize = 21;

const char* const kEepromFiles[] = {
    "/sys/bus/i2c/drivers/Quendal-EEPROM/0-0050/data", "/sys/bus/i2c/drivers/Quendal-EEPROM/0-0052/data",
    "/sys/bus/i2c/drivers/Quendal-EEPROM/0-0053/data", "/sys/bus/i2c/drivers/qov-eeprom/1-0052/data",
    "/sys/bus/i2c/drivers/qov-eeprom/1-001e/data",
};

// The third whitespace-separated word of a "Name : value" line, at most max characters.
bool thirdWord(const char* line, size_t max, std::string& out)
{
    char a[64], b[64], c[2048];
    if (sscanf(line, "%63s %63s %2047s", a, b, c) != 3)
        return false;
    out.assign(c, strnlen(c, max));
    return true;
}

// Known faults of the data stored on early core and carrier boards, repaired before hashing so
// the server, which has the intended data, computes the same password.
void repairQuendalBlocks(unsigned char* blocks)
{
    unsigned char* core = blocks;
    if (core[4] == 0xff) {
        core[4] = 0x01;
        logMessage(TRACE, "repaired revision field of core board data");
    }
    unsigned char* carrier = blocks + kBlockSize;
    static const unsigned char marker[] = {'Q', 'V'};
    if (memcmp(carrier, marker, sizeof marker) != 0) {
        memcpy(carrier, marker, sizeof marker);
        logMessage(TRACE, "repaired marker of carrier board data");
    }
}

} // namespace

DeviceFacts& deviceFacts()
{
    return g_facts;
}
NetworkCredentials& defaultCredentials()
{
    return g_defaultCredentials;
}

void readCpuInfo()
{
    g_facts = DeviceFacts();
    const std::string& path = SystemPaths::ms_strCpuInfo;
    FILE* f = fopen(path.c_str(), "re");
    if (!f) {
        std::string err = errnoText();
        logMessage(ERROR, "failed opening '%s' for initialization: '%s'", path.c_str(), err.c_str());
        return;
    }
    bool haveSerial = false, haveRevision = false, haveHardware = false;
    char line[2048];
    while (fgets(line, sizeof line, f)) {
        std::string value;
        if (strncmp(line, "Serial", 6) == 0) {
            if (!thirdWord(line, 63, value)) {
                logMessage(DEBUG, "malformed Serial line in '%s'", path.c_str());
                continue;
            }
            g_facts.serial = value;
            haveSerial = true;
        } else if (strncmp(line, "Revision", 8) == 0) {
            if (!thirdWord(line, 8, value)) {
                logMessage(DEBUG, "malformed Revision line in '%s'", path.c_str());
                continue;
            }
            g_facts.revision = value;
            haveRevision = true;
        } else if (strncmp(line, "Hardware", 8) == 0) {
            if (!thirdWord(line, 15, value)) {
                logMessage(DEBUG, "malformed Hardware line in '%s'", path.c_str());
                continue;
            }
            haveHardware = true;
            if (value == "Quendal")
                g_facts.hardware = HW_QUENDAL;
            else if (value == "Ostrel")
                g_facts.hardware = HW_OSTREL;
            else if (value == "tessaro")
                g_facts.hardware = HW_TESSARO;
            else {
                g_facts.hardware = HW_UNKNOWN;
                logMessage(WARNING, "unknown hardware '%s'", value.c_str());
            }
        }
    }
    if (ferror(f))
        logMessage(DEBUG, "failed reading from '%s'", path.c_str());
    fclose(f);
    if (!haveSerial) {
        g_facts.serial = readIdentifier("QOV_SN");
        if (g_facts.serial.empty())
            logMessage(DEBUG, "no Serial in '%s' nor identifiers file", path.c_str());
    }
    if (!haveRevision)
        logMessage(DEBUG, "no Revision in '%s'", path.c_str());
    if (!haveHardware)
        logMessage(DEBUG, "no Hardware in '%s'", path.c_str());
}

std::string defaultUserName(const std::string& productName)
{
    if (g_facts.revision.empty()) {
        logMessage(DEBUG, "no HW Revision");
        return std::string();
    }
    std::string name = productName + "-" + g_facts.revision;
    logMessage(DEBUG, "default http user initialized to '%s'", name.c_str());
    return name;
}

std::string deriveDefaultPassword()
{
    size_t needed = g_facts.hardware == HW_QUENDAL                                      ? 2
                    : (g_facts.hardware == HW_OSTREL || g_facts.hardware == HW_TESSARO) ? 1
                                                                                        : 0;
    if (needed == 0) {
        logMessage(DEBUG, "no secret data");
        return std::string();
    }
    unsigned char blocks[2 * kBlockSize];
    size_t have = 0;
    for (const char* file : kEepromFiles) {
        if (have == needed)
            break;
        std::string path = SystemPaths::ms_strSysRoot + file;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::string err = errnoText();
            logMessage(DEBUG, "failed opening secret data file '%s': %s", path.c_str(), err.c_str());
            continue;
        }
        size_t got = 0;
        while (got < kBlockSize) {
            ssize_t n = read(fd, blocks + have * kBlockSize + got, kBlockSize - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        if (got < kBlockSize) {
            logMessage(DEBUG, "failed reading data from '%s'", path.c_str());
            continue;
        }
        ++have;
    }
    if (have < needed) {
        logMessage(DEBUG, "failed reading secret data");
        return std::string();
    }
    if (g_facts.hardware == HW_QUENDAL)
        repairQuendalBlocks(blocks);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        logMessage(DEBUG, "failed initializing hash function");
        return std::string();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestUpdate(ctx.get(), blocks, have * kBlockSize) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len < 12) {
        logMessage(DEBUG, "failed computing hash");
        return std::string();
    }
    std::string password;
    for (int i = 0; i < 12; ++i)
        password += kDefaultPasswordAlphabet[digest[i] & 0x3f];
    OPENSSL_cleanse(blocks, sizeof blocks);
    OPENSSL_cleanse(digest, sizeof digest);
    return password;
}

bool setupDefaultCredentials(const std::string& productName)
{
    g_defaultCredentials.clear();
    std::string password = deriveDefaultPassword();
    std::string user = defaultUserName(productName);
    if (password.empty()) {
        if (!user.empty()) {
            logMessage(ERROR, "cannot recover default password for authentication");
            return false;
        }
        logMessage(DEBUG, "no default credentials");
        return true;
    }
    if (user.empty()) {
        logMessage(ERROR, "cannot recover default user name for authentication");
        return false;
    }
    logMessage(TRACE, "default user '%s'", user.c_str());
    NetworkCredential c;
    c.user = user;
    c.password = password;
    g_defaultCredentials.addEntry(c);
    return true;
}

} // namespace updater
