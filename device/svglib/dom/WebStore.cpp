#include "device/svglib/dom/WebStore.h"

namespace svg {

WebStore::~WebStore() = default;

bool WebStore::get(const std::string& key, std::string& value, std::chrono::microseconds& duration)
{
    std::lock_guard<QOVMutex> hold(*this);
    auto it = m_mapItems.find(key);
    if (it == m_mapItems.end())
        return false;
    value = it->second.first;
    duration = it->second.second;
    return true;
}

bool WebStore::set(const std::string& key, const std::string& value, std::chrono::microseconds duration)
{
    std::lock_guard<QOVMutex> hold(*this);
    auto it = m_mapItems.find(key);
    size_t old = it == m_mapItems.end() ? 0 : key.size() + it->second.first.size();
    size_t bytes = m_nBytes - old + key.size() + value.size();
    if (m_eArea == WEBSTORAGE_LOCAL && bytes > kLocalQuota)
        return false;
    m_mapItems[key] = {value, duration};
    m_nBytes = bytes;
    return true;
}

} // namespace svg
