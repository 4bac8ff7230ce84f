#include "utils/QOVSerial.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

std::string QOVSerial::ms_strSerialNumber;
bool QOVSerial::ms_bHasSerialNumber = false;
std::string QOVSerial::ms_strDeviceType;
bool QOVSerial::ms_bHasDeviceType = false;
std::string QOVSerial::ms_strUserSerialNumber;
bool QOVSerial::ms_bHasUserSerialNumber = false;
std::string QOVSerial::ms_strBoardSerialNumber;
bool QOVSerial::ms_bHasBoardSerialNumber = false;
std::string QOVSerial::ms_strSystemSerialNumber;
bool QOVSerial::ms_bHasSystemSerialNumber = false;
std::string QOVSerial::ms_strChassisSerialNumber;
bool QOVSerial::ms_bHasChassisSerialNumber = false;
std::string QOVSerial::ms_strMainNetIface;
bool QOVSerial::ms_bHasMainNetIface = false;
std::string QOVSerial::ms_strActiveNetIface;
bool QOVSerial::ms_bHasActiveNetIface = false;
bool QOVSerial::ms_bLoaded = false;

std::string QOVSerial::ms_strCpuInfoFile = "/proc/cpuinfo";
std::string QOVSerial::ms_strIdentifiersFile = "/etc/morvanel/identifiers";

namespace {

const char* const NOT_DEFINED = "[not defined]";

bool isBlank(char c)
{
    return c != 0 && static_cast<unsigned char>(c) <= 32;
}

} // namespace

bool QOVSerial::load()
{
    ms_bLoaded = true;
    ms_bHasSerialNumber = ms_bHasDeviceType = ms_bHasUserSerialNumber = ms_bHasBoardSerialNumber = false;
    ms_bHasSystemSerialNumber = ms_bHasChassisSerialNumber = ms_bHasMainNetIface = false;
    ms_bHasActiveNetIface = false;
    ms_strSerialNumber = ms_strDeviceType = ms_strUserSerialNumber = ms_strBoardSerialNumber = NOT_DEFINED;
    ms_strSystemSerialNumber = ms_strChassisSerialNumber = NOT_DEFINED;
    ms_strMainNetIface = ms_strActiveNetIface = "eth0";
    bool cpu = loadCpuInfo();
    bool ids = loadMorvanelIdentifiers();
    return cpu && ids;
}

bool QOVSerial::loadCpuInfo()
{
    FILE* f = fopen(ms_strCpuInfoFile.c_str(), "r");
    if (!f)
        return false;
    bool result = true;
    char line[2048];
    while (fgets(line, sizeof line, f)) {
        std::string* value = nullptr;
        bool* flag = nullptr;
        if (strncmp(line, "Hardware", 8) == 0) {
            value = &ms_strDeviceType;
            flag = &ms_bHasDeviceType;
        } else if (strncmp(line, "Serial", 6) == 0) {
            value = &ms_strSerialNumber;
            flag = &ms_bHasSerialNumber;
        } else {
            continue;
        }
        char word[64];
        if (sscanf(line, "%*s %*s %63s", word) == 1) {
            *value = word;
            *flag = true;
        } else {
            result = false;
        }
    }
    if (ferror(f))
        result = false;
    fclose(f);
    return result;
}

bool QOVSerial::loadMorvanelIdentifiers()
{
    FILE* f = fopen(ms_strIdentifiersFile.c_str(), "r");
    if (!f)
        return errno == ENOENT;

    struct Key {
        const char* name;
        std::string* value;
        bool* flag;
    };
    const Key keys[] = {
        {"QOV_HW_TYPE", &ms_strDeviceType, &ms_bHasDeviceType},
        {"QOV_SN", &ms_strSerialNumber, &ms_bHasSerialNumber},
        {"QOV_USER_SN", &ms_strUserSerialNumber, &ms_bHasUserSerialNumber},
        {"QOV_BOARD_SN", &ms_strBoardSerialNumber, &ms_bHasBoardSerialNumber},
        {"QOV_SYSTEM_SN", &ms_strSystemSerialNumber, &ms_bHasSystemSerialNumber},
        {"QOV_CHASSIS_SN", &ms_strChassisSerialNumber, &ms_bHasChassisSerialNumber},
        {"QOV_MAIN_IFACE_NAME", &ms_strMainNetIface, &ms_bHasMainNetIface},
    };

    bool result = true;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        const char* p = line;
        while (isBlank(*p))
            ++p;
        if (*p == 0 || *p == '#')
            continue;
        const char* eq = strchr(p, '=');
        if (!eq) {
            result = false;
            continue;
        }
        std::string key(p, eq);
        std::string value(eq + 1);
        size_t end = value.size();
        while (end > 0 && static_cast<unsigned char>(value[end - 1]) <= 32)
            --end;
        value.resize(end);
        if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
            if (value.size() < 2 || value.back() != value[0]) {
                result = false;
                continue;
            }
            value = value.substr(1, value.size() - 2);
        }
        bool allBlank = true;
        for (char c : value)
            allBlank = allBlank && static_cast<unsigned char>(c) <= 32;
        if (allBlank)
            value.clear();
        for (const Key& k : keys) {
            if (!*k.flag && key == k.name) {
                *k.value = value;
                *k.flag = true;
                break;
            }
        }
    }
    if (ferror(f))
        result = false;
    fclose(f);
    return result;
}

void QOVSerial::setActiveNetIface(const std::string& name)
{
    ms_strActiveNetIface = name;
    ms_bHasActiveNetIface = true;
}

// ---------------------------------------------------------------------------------------------

std::string QOVSerialNumber::ms_strOUI = "02c0a1";

namespace {

const char ALPHABET[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr int BITS = 40;

// Bit i of the 40-bit text, bit 0 being the most significant.
int getBit(uint64_t v, int i)
{
    return static_cast<int>((v >> (BITS - 1 - i)) & 1);
}

void setBits(uint64_t& v, int first, int count, uint64_t value)
{
    for (int k = 0; k < count; ++k) {
        int i = first + k;
        if (i < 0 || i >= BITS)
            throw std::out_of_range("setBits index");
        uint64_t bit = (value >> (count - 1 - k)) & 1;
        uint64_t mask = uint64_t(1) << (BITS - 1 - i);
        v = bit ? (v | mask) : (v & ~mask);
    }
}

uint64_t getBits(uint64_t v, int first, int count)
{
    uint64_t r = 0;
    for (int k = 0; k < count; ++k)
        r = (r << 1) | static_cast<uint64_t>(getBit(v, first + k));
    return r;
}

int dammStep(int r, int s)
{
    int v = (r ^ s) & 31;
    return v >= 16 ? (((2 * v) & 31) ^ 3) : 2 * v;
}

int parityOf(uint64_t v)
{
    int p = 0;
    for (int i = 11; i <= 34; ++i)
        p ^= getBit(v, i);
    return p;
}

int symbolValue(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    const char* p = c ? strchr(ALPHABET, c) : nullptr;
    if (!p)
        throw std::invalid_argument("invalid base32 character");
    return static_cast<int>(p - ALPHABET);
}

} // namespace

QOVSerialNumber::QOVSerialNumber(unsigned char code_, const std::string& macText) : code(code_)
{
    for (char c : macText) {
        if (c == '-' || c == ':')
            continue;
        if (c >= '0' && c <= '9')
            mac += c;
        else if (c >= 'a' && c <= 'f')
            mac += c;
        else if (c >= 'A' && c <= 'F')
            mac += static_cast<char>(c - 'A' + 'a');
        else
            break;
    }
    if (mac.size() != 12 || mac.compare(0, 6, ms_strOUI) != 0)
        throw std::invalid_argument("bad mac");
}

std::string QOVSerialNumber::toString() const
{
    uint64_t v = 0;
    setBits(v, 0, 5, 29);
    setBits(v, 5, 5, code & 31);
    setBits(v, 11, 24, std::stoul(mac.substr(6), nullptr, 16));
    setBits(v, 10, 1, static_cast<uint64_t>(parityOf(v)));
    int r = 0;
    for (int s = 0; s < 7; ++s)
        r = dammStep(r, static_cast<int>(getBits(v, s * 5, 5)));
    setBits(v, 35, 5, static_cast<uint64_t>(r));
    std::string text;
    for (int s = 0; s < 8; ++s)
        text += ALPHABET[getBits(v, s * 5, 5)];
    return text;
}

QOVSerialNumber QOVSerialNumber::fromString(const std::string& text)
{
    uint64_t v = 0;
    int n = 0;
    for (char c : text) {
        setBits(v, n * 5, 5, static_cast<uint64_t>(symbolValue(c)));
        ++n;
    }
    if (getBits(v, 0, 5) != 29)
        throw std::invalid_argument("Serial number must start with an X");
    if (getBit(v, 10) != parityOf(v))
        throw std::invalid_argument("Parity error");
    int r = 0;
    for (int s = 0; s < 8; ++s)
        r = dammStep(r, static_cast<int>(getBits(v, s * 5, 5)));
    if (r != 0)
        throw std::invalid_argument("Damm code error");
    char device[16];
    snprintf(device, sizeof device, "%06llx", static_cast<unsigned long long>(getBits(v, 11, 24)));
    std::string mac = ms_strOUI + device;
    return QOVSerialNumber(static_cast<unsigned char>(getBits(v, 5, 5)), mac);
}
