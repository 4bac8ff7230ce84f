/*
 * Keeps a map of entries and a list of addresses in use order, joined by the list iterator each
 * entry holds. Adding, dropping and clearing update map, list and total weight together. clear()
 * leaves the too-large set alone.
 */
#include "device/svglib/dom/ParseCache.h"

#include "device/svglib/dom/XMLElement.h"

namespace svg {

ParseCache::ParsedXMLDocument* ParseCache::use(const URI& uri)
{
    auto it = m_mapEntries.find(uri);
    if (it == m_mapEntries.end())
        return nullptr;
    m_lstUseOrder.splice(m_lstUseOrder.end(), m_lstUseOrder, it->second.lru);
    return &it->second;
}

void ParseCache::drop(const URI& uri)
{
    auto it = m_mapEntries.find(uri);
    if (it == m_mapEntries.end())
        return;
    m_uTotalWeight -= it->second.weight;
    m_lstUseOrder.erase(it->second.lru);
    // In the eviction loop uri is the very list node just erased, so from here only the iterator
    // is used.
    m_mapEntries.erase(it);
}

ParseCache::ParsedXMLDocument& ParseCache::add(const URI& uri, std::string changeStamp, XMLElement* root,
                                               uint32_t weight, std::string generator)
{
    std::shared_ptr<XMLElement> tree(root);
    drop(uri);
    // With 900000 held, a tree of 200000 evicts until at most 800000 remain; the 64-bit sum cannot
    // wrap.
    while (!m_lstUseOrder.empty() && static_cast<uint64_t>(m_uTotalWeight) + weight > kMaxTotalWeight)
        drop(m_lstUseOrder.front());
    auto position = m_lstUseOrder.insert(m_lstUseOrder.end(), uri);
    auto [it, inserted] = m_mapEntries.emplace(
        std::piecewise_construct, std::forward_as_tuple(uri),
        std::forward_as_tuple(std::move(changeStamp), std::move(tree), weight, std::move(generator), position));
    (void)inserted;
    m_uTotalWeight += weight;
    return it->second;
}

void ParseCache::addTooLarge(const URI& uri)
{
    if (m_setTooLarge.size() > kMaxTooLarge)
        m_setTooLarge.clear();
    m_setTooLarge.insert(uri);
}

void ParseCache::clear()
{
    m_mapEntries.clear();
    m_lstUseOrder.clear();
    m_uTotalWeight = 0;
}

} // namespace svg
