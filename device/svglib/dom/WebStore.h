// svg::WebStore: one web-storage area of one origin, text keys and values with a microsecond
// timestamp; itself a recursive mutex that callers hold across a read-then-write. Abstract: the
// memory store (session) and the SQLite store (local) are in device/svglib/webstorage. Every
// operation takes the store's lock, so any thread may call them.
#pragma once

#include "utils/QOVMutex.h"
#include "utils/URI.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace svg {

enum WebStorageArea : int32_t { WEBSTORAGE_SESSION = 0, WEBSTORAGE_LOCAL = 1 };

class WebStore : public QOVMutex {
public:
    // Bytes of keys and values an area of one origin may hold.
    static constexpr uint32_t kQuota = 0x800000;

    class EnumerateCallback {
    public:
        virtual ~EnumerateCallback();
        // Its result is not used.
        virtual bool item(const std::string& key, const std::string& value, std::chrono::microseconds timestamp) = 0;
    };

    WebStore(const URI::Origin& origin, WebStorageArea area) : m_oOrigin(origin), m_eArea(area) {}
    virtual ~WebStore();
    WebStore(const WebStore&) = delete;
    WebStore& operator=(const WebStore&) = delete;

    virtual int length() = 0;
    // The key at index in key order; false outside the store's range.
    virtual bool key(int index, std::string& key) = 0;
    // False when the key is absent; timestamp in microseconds since the epoch (-1: unknown).
    virtual bool get(const std::string& key, std::string& value, std::chrono::microseconds& timestamp) = 0;
    // False (nothing changed) when the store refuses: over its quota, or a failed write.
    virtual bool set(const std::string& key, const std::string& value, std::chrono::microseconds timestamp) = 0;
    virtual bool remove(const std::string& key) = 0;
    virtual bool clear() = 0;
    // Calls cb for every item with the store's lock held.
    virtual void enumerate(EnumerateCallback& cb) = 0;
    // Empties keys, then appends every key.
    virtual bool list(std::vector<std::string>& keys) = 0;

    const URI::Origin& origin() const { return m_oOrigin; }
    WebStorageArea area() const { return m_eArea; }

private:
    URI::Origin m_oOrigin;
    WebStorageArea m_eArea;
};

} // namespace svg
