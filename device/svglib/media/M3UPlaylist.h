// svg::M3UPlaylist: the background audio player's playlist: entries in file order, a play order
// (the file order or a random permutation of it), a position in that order, and the repeat and
// shuffle flags. Filled from an M3U resource (CR/LF runs end lines, #REPEAT and #SHUFFLE
// directives, a lone folder name expands to that folder's audio files), from a WebDAV collection
// (its audio members) or from a list. No lock: its owner serialises every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ResAc;
class ResourceFactory;
class ResourceManager;
class URI;

namespace svg {

class M3UPlaylist {
public:
    M3UPlaylist() = default;

    // Entries and play order emptied, not started; the flags stay.
    void clear();
    // As clear, then these entries, unchecked.
    void setEntries(const std::vector<std::string>& entries);
    void getEntries(std::vector<std::string>& out) const { out = m_vEntries; }
    size_t size() const { return m_vEntries.size(); }
    // The entry at the current position; empty when not started.
    std::string current() const;
    // The position in the play order; -1 when not started.
    int32_t position() const { return m_iCurrent; }
    const std::vector<int32_t>& playOrder() const { return m_vOrder; }
    // Starts at position 0 with a fresh play order; true without change when started already,
    // false when there are no entries.
    bool start();
    // Moves on; at the end wraps to 0 (a fresh permutation) with repeat on, else stops and
    // returns false.
    bool next();
    void stop() { m_iCurrent = -1; }
    // Moves to a position of the play order when started and in range; otherwise nothing.
    void setCurrent(int32_t position);
    void setRepeat(bool on) { m_bRepeat = on; }
    void setShuffle(bool on) { m_bShuffle = on; } // takes effect at the next start or wrap
    bool repeat() const { return m_bRepeat; }
    bool shuffle() const { return m_bShuffle; }
    // Rebuilds the play order (a permutation when shuffle is on).
    void shuffleEntries();

    // One M3U line; false with the reason in `error`.
    bool parseLine(const std::string& line, std::string& error);
    // Reads an M3U resource. A playlist that is not a local file may not name local files or
    // folders: such entries are left out and logged (`refused` counts them when given).
    bool parse(const std::shared_ptr<ResAc>& playlist, ResourceFactory* factory, std::string& error,
               size_t* refused = nullptr);
    // The audio members of the store's root collection, each as prefix + file name.
    bool loadDir(ResourceManager& store, const std::string& prefix, std::string& error);

    // Whether an entry names a local file or folder by itself (an absolute path or a file: URI).
    static bool namesLocalFile(const std::string& entry);
    // Removes the entries that name local files when the playlist's own location `base` is not
    // local (every scheme but "file"; an empty base is the caller's own list and stays whole),
    // logging each; returns how many went.
    size_t refuseLocalEntries(const URI& base, const std::string& where);

private:
    std::vector<std::string> m_vEntries;
    std::vector<int32_t> m_vOrder;
    int32_t m_iCurrent = -1;
    bool m_bRepeat = false;
    bool m_bShuffle = false;
};

} // namespace svg
