// svg::StorageAreaInfo: the native side of one script Storage object — one container's view of
// one area of its origin's web store. Its changes are announced to the shared-variable server
// (under its mutex, held until the storage events are out), reported to the debugger and sent as
// storage events to the origin's other documents. Player thread only.
#pragma once

#include "device/svglib/dom/WebStore.h"

#include <cstdint>
#include <string>

namespace svg {

class Container;

class StorageAreaInfo {
public:
    StorageAreaInfo(Container* container, WebStorageArea area, WebStore* store)
        : container(container), area(area), store(store)
    {
    }

    // changeTime: UTC nanoseconds of the change (0 when unknown: stored as 0, the events are due
    // at the root's current time). False when the store refused (nothing announced or sent).
    bool setItem(const std::string& key, const std::string& value, int64_t changeTime);
    // False when the key was absent or the store failed.
    bool removeItem(const std::string& key, int64_t changeTime);
    // Announces an empty value for every key (when there is a server) and sends one event.
    void clear(int64_t changeTime);

    Container* container;
    WebStorageArea area;
    WebStore* store; // owned by the runtime root
};

} // namespace svg
