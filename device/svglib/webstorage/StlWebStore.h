// svg::StlWebStore: a web-storage area in memory (the session area) with a byte quota over keys
// and values. Any thread; every operation takes the store's lock.
#pragma once

#include "device/svglib/dom/WebStore.h"

#include <map>

namespace svg {

class StlWebStore : public WebStore {
public:
    // quota: bytes of keys and values; 0 is unlimited.
    StlWebStore(const URI::Origin& origin, WebStorageArea area, uint32_t quota);
    ~StlWebStore() override;

    int length() override;
    bool key(int index, std::string& key) override;
    bool get(const std::string& key, std::string& value, std::chrono::microseconds& timestamp) override;
    bool set(const std::string& key, const std::string& value, std::chrono::microseconds timestamp) override;
    bool remove(const std::string& key) override;
    bool clear() override;
    void enumerate(EnumerateCallback& cb) override;
    bool list(std::vector<std::string>& keys) override;

    uint32_t bytesInUse();

private:
    struct Entry {
        std::string value;
        std::chrono::microseconds timestamp;
    };

    uint32_t m_nQuota;
    uint32_t m_nBytes = 0;                     // under the lock: key plus value bytes of every entry
    std::map<std::string, Entry> m_mapEntries; // under the lock
    std::vector<const std::string*> m_vIndex;  // under the lock: keys in order, built by key()
};

} // namespace svg
