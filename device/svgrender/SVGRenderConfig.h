// SVGRenderConfig: the renderer's settings (latencies, audio, interactivity, serial ports and the
// daily screen on/off schedule) and the time-of-day parser. Plain copyable value; any thread.
#pragma once

#include "device/svgrender/StreamingConfig.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/URI.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace SharedVar {
class Server;
}
namespace svg {
class DebuggerHooks;
}

// Reads "H", "H:MM" or "H:MM:SS" (separators ':', '.', 'h' then ':', '.', 'm') as strtol would:
// hours 0..23, minutes 0..59; seconds above 59 or missing read as 0 and still succeed. Only a
// successful parse writes the three outputs.
bool parseTimeOfDay(const std::string& text, uint32_t& hour, uint32_t& minute, uint32_t& second);

class SVGRenderConfig {
public:
    struct IOConfig {
        struct OnOffHours {
            bool on = false;
            uint32_t onHour = 0, onMinute = 0, onSecond = 0;
            bool off = false;
            uint32_t offHour = 0, offMinute = 0, offSecond = 0;

            void clear() { *this = OnOffHours(); }
            // Empty texts leave their half cleared; an invalid text is logged and leaves it cleared.
            void setOnOff(const std::string& onText, const std::string& offText);
            bool operator==(const OnOffHours& other) const;
            bool operator!=(const OnOffHours& other) const { return !(*this == other); }
            // "On from HH:MM to HH:MM", "On at HH:MM", "Off at HH:MM" or empty.
            std::string toString() const;
        };

        bool logIO = false;
        bool enablePowerSave = false;
        std::array<OnOffHours, 7> onOff{}; // 0 Sunday .. 6 Saturday

        // The same pair for every day.
        void setOnOff(const std::string& onText, const std::string& offText);
        // On and off for Sunday, Monday, ..., Saturday.
        void setOnOff(const std::array<std::string, 14>& texts);
        bool autoOnOff() const;
        bool operator==(const IOConfig& other) const;
        bool operator!=(const IOConfig& other) const { return !(*this == other); }
    };

    struct ComFsmConfig {
        int32_t portNumber = 0;
        int32_t baudRate = 9600;
        int32_t parity = 0; // 0 none, 1 even, 2 odd
        int32_t byteSize = 8;
        int32_t stopBits = 1;
        int32_t flowControl = 0; // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 RS485
        std::string dev;
        URI href;
    };

    SVGRenderConfig();

    bool profiling = false;
    uint32_t minStepFactor = 1;
    float audioLevel = 1.0f;
    bool audioPowerSave = false;
    uint64_t audioLayout = 3; // 0: automatic
    double volume = 1.0;      // 0..100 once a svgrender element was read
    bool updateFPS = true;
    bool hurryUp = true;
    bool allowEvents = true;
    bool allowUSBIOAPI = true;
    bool captureStream = false;
    svg::ClockValue maxLatency{svg::ticks(750000000)};    // 0.75 s
    svg::ClockValue interactLatency{svg::ticks(60000000)}; // 60 ms
    std::string background = "ChessBoard";
    bool logEnabled = false;
    std::string screenId;   // the device serial number at construction
    std::string deviceName; // the device serial number at construction
    std::string info = "default";
    bool primaryConfig = false;
    int32_t sharedVarPort = 0;
    bool remoteClientsEnabled = false;
    std::string sharedVarPSK; // secret: never logged or dumped in the clear
    std::string sharedVarDefaultServer;
    std::string rpcSocketPath;
    IOConfig io;
    std::map<int32_t, ComFsmConfig> serialPorts;
    bool outputEnabled = true; // handed to the display's configure; no configuration key
    bool htmlSurfaceSharing = true;
    int32_t htmlEngine = 2;
    StreamingConfig streaming;
    void* svgDBusAPI = nullptr;
    void* sharedVarDBusAPI = nullptr;
    bool ignoreAbsBeginTime = false;
    float topLevelParameter = 1.0f;           // handed to the documents' runtime root
    SharedVar::Server* sharedVarServer = nullptr; // the player's own server; null: the renderer makes one
    svg::DebuggerHooks* debugger = nullptr;   // script debugger front end of the next documents
    // Settings of the renderer without a configuration key.
    std::string progressFile = "/var/run/telvora/progress"; // the watchdog's progress file
    std::string displayInfoFile = "/var/run/telvora/display-info"; // what the CEC thread knows of the displays
    svg::ClockValue availabilityTimeout{svg::ticks(30000000000)}; // longest wait for content to arrive
    // The main player's wait while nothing is on screen yet (its start): past it the controller
    // shows its built-in page and opens the content once it is whole (kFirstShowWaitNs).
    static constexpr int64_t kFirstShowWaitNs = 2000000000;
    svg::ClockValue firstShowTimeout{svg::ticks(kFirstShowWaitNs)};
};
