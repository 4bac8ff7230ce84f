// M3U playlists over arbitrary bytes (a remote playlist: its local entries are refused), then the
// play order driven by the entries found: every position stays inside the list and every pass is
// a permutation of it.
#include "device/resac/ResAcData.h"
#include "device/svglib/media/M3UPlaylist.h"
#include "utils/URI.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    auto playlist = std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), "audio/x-mpegurl"), URI(), -1);
    svg::M3UPlaylist p;
    std::string error;
    size_t refused = 0;
    // A playlist that does not parse is dropped by its users (the background player clears it):
    // only a parsed one must be free of local entries.
    if (!p.parse(playlist, nullptr, error, &refused))
        return 0;
    std::vector<std::string> entries;
    p.getEntries(entries);
    for (const std::string& e : entries)
        if (svg::M3UPlaylist::namesLocalFile(e))
            std::abort(); // a remote playlist kept a local file
    p.setRepeat(true);
    if (!p.start())
        return entries.empty() ? 0 : (std::abort(), 0);
    const size_t n = p.size();
    for (int pass = 0; pass < 2; ++pass) {
        std::set<std::string> seen;
        std::multiset<int32_t> order(p.playOrder().begin(), p.playOrder().end());
        for (size_t i = 0; i < n; ++i) {
            if (p.position() < 0 || size_t(p.position()) >= n || order.count(int32_t(i)) != 1)
                std::abort();
            p.next();
        }
        p.setShuffle(!p.shuffle());
    }
    return 0;
}
