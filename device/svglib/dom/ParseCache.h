// svg::ParseCache: the per-URI cache of parsed document trees (least recently used first, bounded
// by weight) and the set of documents too large to cache. One per runtime root, which owns it;
// player thread only, no lock.
#pragma once

#include "utils/URI.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace svg {

class XMLElement;

class ParseCache {
public:
    // Limits of the cache, in weight units (128 per element plus text and attribute bytes).
    static constexpr uint32_t kElementWeight = 128;
    static constexpr uint32_t kMaxEntryWeight = 200000;
    static constexpr uint32_t kMaxTotalWeight = 1000000;
    // The too-large set is emptied when it holds more than this many addresses.
    static constexpr size_t kMaxTooLarge = 511;

    // One cached tree. The root belongs to no document, so nothing in it is registered or played.
    struct ParsedXMLDocument {
        ParsedXMLDocument(std::string stamp, std::shared_ptr<XMLElement> tree, uint32_t w, std::string gen,
                          std::list<URI>::iterator position)
            : changeStamp(std::move(stamp)), lru(position), weight(w), generator(std::move(gen)), root(std::move(tree))
        {
        }
        std::string changeStamp;
        // The colour mode the tree was parsed in (colours are stored as that mode draws them):
        // a tree of another mode is parsed again.
        std::string colourMode;
        std::list<URI>::iterator lru;
        uint32_t weight;
        std::string generator;
        std::shared_ptr<XMLElement> root;
    };

    ParseCache() = default;
    ParseCache(const ParseCache&) = delete;
    ParseCache& operator=(const ParseCache&) = delete;

    // The entry of a URI, or null; a found entry becomes the most recently used.
    ParsedXMLDocument* use(const URI& uri);
    // Drops the URI's entry (its weight leaves the total); nothing when there is none.
    void drop(const URI& uri);
    // Evicts least recently used entries until `weight` fits, then adds the tree (taking it over)
    // as the most recently used entry, replacing an entry of the same URI.
    ParsedXMLDocument& add(const URI& uri, std::string changeStamp, XMLElement* root, uint32_t weight,
                           std::string generator);
    bool isTooLarge(const URI& uri) const { return m_setTooLarge.count(uri) != 0; }
    void addTooLarge(const URI& uri);

    uint32_t totalWeight() const { return m_uTotalWeight; }
    size_t size() const { return m_mapEntries.size(); }
    size_t tooLargeCount() const { return m_setTooLarge.size(); }
    // Least recently used first.
    const std::list<URI>& useOrder() const { return m_lstUseOrder; }
    void clear();

private:
    std::map<URI, ParsedXMLDocument> m_mapEntries;
    std::list<URI> m_lstUseOrder;
    uint32_t m_uTotalWeight = 0;
    std::set<URI> m_setTooLarge;
};

} // namespace svg
