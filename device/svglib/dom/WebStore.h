// svg::WebStore: one web-storage area of one origin (session: memory; local: memory with a byte
// quota until the persistent store joins), itself a recursive mutex that callers hold across a
// read-then-write. Any thread under its own lock.
#pragma once

#include "utils/QOVMutex.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace svg {

enum WebStorageArea : int32_t { WEBSTORAGE_SESSION = 0, WEBSTORAGE_LOCAL = 1 };

class WebStore : public QOVMutex {
public:
    // Bytes of keys and values a local area may hold.
    static constexpr size_t kLocalQuota = 0x800000;

    explicit WebStore(WebStorageArea area) : m_eArea(area) {}
    virtual ~WebStore();

    // False when the key is absent; duration in microseconds.
    virtual bool get(const std::string& key, std::string& value, std::chrono::microseconds& duration);
    // False (nothing changed) when the local quota would be passed.
    virtual bool set(const std::string& key, const std::string& value, std::chrono::microseconds duration);

    WebStorageArea area() const { return m_eArea; }

private:
    WebStorageArea m_eArea;
    std::map<std::string, std::pair<std::string, std::chrono::microseconds>> m_mapItems; // under the lock
    size_t m_nBytes = 0;
};

} // namespace svg
