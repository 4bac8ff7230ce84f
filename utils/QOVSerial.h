// QOVSerial: the device identity (serial numbers, hardware type, network interface names), loaded
// once at start-up into static members; QOVSerialNumber: the serial-number value type. Load on the
// main thread before other threads start; read from any thread afterwards.
#pragma once

#include <string>

class QOVSerial {
public:
    static std::string ms_strSerialNumber;
    static bool ms_bHasSerialNumber;
    static std::string ms_strDeviceType;
    static bool ms_bHasDeviceType;
    static std::string ms_strUserSerialNumber;
    static bool ms_bHasUserSerialNumber;
    static std::string ms_strBoardSerialNumber;
    static bool ms_bHasBoardSerialNumber;
    static std::string ms_strSystemSerialNumber;
    static bool ms_bHasSystemSerialNumber;
    static std::string ms_strChassisSerialNumber;
    static bool ms_bHasChassisSerialNumber;
    static std::string ms_strMainNetIface;
    static bool ms_bHasMainNetIface;
    static std::string ms_strActiveNetIface;
    static bool ms_bHasActiveNetIface;
    static bool ms_bLoaded;

    // Where the two sources are read from; "/proc/cpuinfo" and "/etc/morvanel/identifiers" unless
    // changed (tests point them at fixtures). Set before load.
    static std::string ms_strCpuInfoFile;
    static std::string ms_strIdentifiersFile;

    // Resets every value to its default, then reads the processor information and the identifiers
    // file (both always run). True only when both were read without a format or read error.
    static bool load();
    // "Hardware" and "Serial" lines; false when the file cannot be opened, a value word is missing
    // or reading failed.
    static bool loadCpuInfo();
    // KEY=value lines with the QOV_ keys; the first occurrence of a key wins and values already
    // found keep theirs. A missing file is not an error; an unreadable file or a malformed line is.
    static bool loadMorvanelIdentifiers();
    static void setActiveNetIface(const std::string& name);
};

// The device serial number derived from a network hardware address: eight symbols of five bits,
// starting with "X", carrying a five-bit code, a parity bit, the device part of the address and a
// Damm check symbol. Value type.
class QOVSerialNumber {
public:
    // The maker's organisation identifier (six lower-case hexadecimal digits) every accepted
    // hardware address must begin with.
    static std::string ms_strOUI;

    // Throws std::invalid_argument("bad mac") unless macText yields exactly 12 hexadecimal digits
    // ("-" and ":" skipped) beginning with ms_strOUI.
    QOVSerialNumber(unsigned char code, const std::string& macText);

    std::string toString() const;
    // Throws std::invalid_argument or std::out_of_range naming what is wrong with the text.
    static QOVSerialNumber fromString(const std::string& text);

    unsigned char code;
    std::string mac; // 12 lower-case hexadecimal digits
};
