// ScriptedSeat: a stand-in for libinput and libudev behind the input source's table
// (internal/LibinputApi.h), driven by a line script, for tests and fuzz targets. Its descriptor is
// a real eventfd, so the source's GLib watch and dispatch run on a real main loop. One seat at a
// time per process; the thread that plays the script and the one that dispatches may differ.
//
// Script lines (unknown or malformed lines are skipped and counted):
//   device <id> "<name>" [host] [keyboard] [pointer] [touch] [tablet-tool] [tablet-pad] [gesture]
//          [switch] [keys=<a>-<b>,<c>...] [buttons=<a>,<b>...] [touches=<n>]
//   add <id> | remove <id>                       arrival and removal
//   key <id> <us> <code> down|up
//   motion <id> <us> <dx> <dy> | abs <id> <us> <x> <y>   (abs: normalised 0..1)
//   button <id> <us> <code> down|up
//   wheel <id> <us> <vertical> <horizontal> [finger]   (discrete clicks; 0 leaves the axis out)
//   touch-down|touch-motion <id> <us> <slot> <x> <y> | touch-up|touch-cancel <id> <us> <slot>
//   frame <id> <us>
#pragma once

#include "device/svgrender/internal/LibinputApi.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace inputtest {

class ScriptedSeat {
public:
    struct Device {
        std::string id, name;
        bool hostBus = false;
        std::set<libinput_device_capability> caps;
        std::set<uint32_t> keys, buttons;
        int touches = 10;
        bool present = false;   // plugged
        bool announced = false; // a device-added event was queued since the last removal
        void* userData = nullptr;
        std::vector<int> ledUpdates; // every libinput_device_led_update, in order
    };

    // Limits on a script, so that fuzzed input stays bounded.
    static constexpr size_t kMaxDevices = 64;
    static constexpr size_t kMaxPendingEvents = 100000;

    ScriptedSeat();
    ~ScriptedSeat();
    ScriptedSeat(const ScriptedSeat&) = delete;
    ScriptedSeat& operator=(const ScriptedSeat&) = delete;

    // The table to build the source with.
    const LibinputApi* api() const;
    // Queues the script's events and makes the descriptor readable; returns the lines accepted.
    size_t play(const std::string& script);
    size_t rejectedLines() const;

    // Recorded calls; device lookups by script id (null when unknown).
    const Device* device(const std::string& id) const;
    int suspends() const;
    int contexts() const;     // libinput contexts created and not yet released
    int udevContexts() const; // udev contexts created and not yet released
    bool seatAssigned() const;
    size_t pendingEvents() const; // events not yet taken by the source

    // Failures to stage.
    bool failUdev = false, failContext = false, failSeat = false, failDispatch = false;

private:
    friend struct SeatCalls;
    struct Event;
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace inputtest
