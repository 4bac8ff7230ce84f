// What the factory said of the resources it opened: the "New Resource" line of a resource read
// again and again (a feed a script polls every second) is said at INFO once per version, and at
// DEBUG between. One memory per factory, forgotten with it; any thread (its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ResAc;
class ResourceFactory;

namespace resac {

// Lines remembered per factory; past it the memory starts empty (each then said once more).
// Each costs about 50 bytes (a hash and a version in a hash map): 65,536 are about 3 MB, and more
// than any content reads (a playlist of a thousand items reads a few thousand resources).
constexpr size_t kSaidResourcesLimit = 65536;

// What tells one version of a resource from the next as it is opened: a cached resource's whole
// version, a local file's modification time and size; 0 while it is not known (nothing whole in
// the cache yet), and for a network resource outside the cache, whose version only its answer
// tells (said once).
uint64_t resourceVersion(const ResAc& res);
// The version of a cached accessor's entry once it is whole; 0 for any other (ResourceFactoryCache.cpp).
uint64_t cachedVersion(const ResAc& res);
// Whether the line `text` (the resource's user text and flags) at `version` is news for
// `factory`: true the first time, and again once a known version is another known one (the first
// version known after none is not news: it is the one said first).
bool resourceNews(const ResourceFactory* factory, const std::string& text, uint64_t version);
// The factory goes: its memory too (its destructor).
void forgetSaidResources(const ResourceFactory* factory);

} // namespace resac
