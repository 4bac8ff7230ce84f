// svg::StorageTriggerInfo: one web-storage change (added, changed, removed, cleared), shared by
// the triggers and storage events made from it. Made and read on the player thread.
#pragma once

#include "device/svglib/dom/WebStore.h"
#include "utils/URI.h"

#include <cstdint>
#include <string>

namespace svg {

class StorageTriggerInfo {
public:
    enum Operation : int32_t { Added = 0, Changed = 1, Removed = 2, Cleared = 3 };

    // Copies the change and takes the next serial (the first record gets 1).
    StorageTriggerInfo(Operation op, WebStorageArea a, std::string k, std::string oldV, std::string newV,
                       const URI& document)
        : operation(op), key(std::move(k)), oldValue(std::move(oldV)), newValue(std::move(newV)), uri(document),
          area(a), serial(++ms_qwSerial)
    {
    }

    Operation operation;
    std::string key;      // empty for Cleared
    std::string oldValue; // meaningful for Changed and Removed
    std::string newValue; // meaningful for Added and Changed
    URI uri;              // of the document that made the change
    WebStorageArea area;
    uint64_t serial;

    // Player thread only.
    static inline uint64_t ms_qwSerial = 0;
};

} // namespace svg
