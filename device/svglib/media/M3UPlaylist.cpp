/*
 * Keeps the entries in the order they were filled in, plus a separate vector of indexes into them,
 * so shuffling changes the play order and leaves the entries alone. A position of -1 means
 * stopped; start, and a next that wraps, rebuild the index vector, and current looks up through
 * it. parse cuts an M3U text into lines for parseLine, then drops local entries of a remote list,
 * and last may expand a single folder entry by running loadDir on a temporary playlist.
 * setEntries, parse and loadDir leave the playlist stopped, so start must follow before current
 * yields an entry.
 */
#include "device/svglib/media/M3UPlaylist.h"

#include "device/resac/MimeConvert.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManager.h"
#include "device/resac/webdav/WebDAVManager.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "utils/Unicode.h"
#include "utils/URI.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <random>
#include <strings.h>

namespace svg {

namespace {

// One generator per thread, seeded once from the system's entropy: players started together
// (a wall of them) shuffle apart, and every start of the process plays a new order.
std::mt19937& shuffleGenerator()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

bool startsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so short lines need no length check first.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A directive line "#NAME<separator>ON|OFF": 1 on, 0 off, -1 a bad argument, -2 not this
// directive (a comment such as "#REPEATING").
int directive(const std::string& line, const char* name)
{
    const size_t n = std::strlen(name);
    if (!startsWith(line, name))
        return -2;
    // The separator must be a blank or control character. With "#REPEAT", n is 7: "#REPEAT ON" has
    // a space at index 7 and goes on, while "#REPEATING" has 'I' there and is left as a comment.
    if (line.size() > n && static_cast<signed char>(line[n]) > 0x20)
        return -2;
    // Exactly one separator character is skipped, so "#REPEAT  ON" with two spaces yields " ON"
    // and counts as a bad argument, as does a bare "#REPEAT", whose argument is empty.
    const std::string arg = line.size() > n + 1 ? line.substr(n + 1) : std::string();
    if (arg == "ON")
        return 1;
    if (arg == "OFF")
        return 0;
    return -1;
}

bool isAudioType(const std::string& type)
{
    return type.compare(0, 6, "audio/") == 0;
}

bool success(const ResourceManager::DavProperties& p)
{
    // Each property of a member carries its own status, so one may be usable while another of the
    // same member is not.
    return p.status >= 200 && p.status <= 299;
}

} // namespace

void M3UPlaylist::clear()
{
    m_vEntries.clear();
    m_vOrder.clear();
    m_iCurrent = -1;
}

void M3UPlaylist::setEntries(const std::vector<std::string>& entries)
{
    clear();
    m_vEntries = entries;
}

std::string M3UPlaylist::current() const
{
    // Both vectors are checked because they can differ in size: entries may be replaced or removed
    // while the play order is empty or was built for another list.
    if (m_iCurrent < 0 || size_t(m_iCurrent) >= m_vEntries.size() || size_t(m_iCurrent) >= m_vOrder.size())
        return std::string();
    // The position selects an index and the index selects the entry: with entries a, b, c and
    // order 2, 0, 1, position 0 gives c and position 1 gives a.
    const int32_t index = m_vOrder[size_t(m_iCurrent)];
    return index >= 0 && size_t(index) < m_vEntries.size() ? m_vEntries[size_t(index)] : std::string();
}

bool M3UPlaylist::start()
{
    if (m_iCurrent >= 0)
        return true;
    if (m_vEntries.empty())
        return false;
    m_iCurrent = 0;
    shuffleEntries();
    return true;
}

bool M3UPlaylist::next()
{
    if (m_iCurrent < 0)
        return false;
    // With three entries, position 2 becomes 3, which is past the end; the playlist then stops at
    // -1, or goes back to 0 with a newly built order when repeat is on.
    ++m_iCurrent;
    if (size_t(m_iCurrent) < m_vEntries.size())
        return true;
    m_iCurrent = -1;
    if (m_bRepeat && !m_vEntries.empty()) {
        m_iCurrent = 0;
        shuffleEntries();
        return true;
    }
    return false;
}

void M3UPlaylist::setCurrent(int32_t position)
{
    if (position >= 0 && m_iCurrent >= 0 && size_t(position) < m_vEntries.size())
        m_iCurrent = position;
}

void M3UPlaylist::shuffleEntries()
{
    const size_t n = m_vEntries.size();
    m_vOrder.resize(n);
    // The order starts as 0, 1, 2 and so on, which is already the result when shuffle is off and
    // the starting point of the permutation when it is on.
    for (size_t i = 0; i < n; ++i)
        m_vOrder[i] = static_cast<int32_t>(i);
    if (!m_bShuffle || n < 2)
        return;
    std::mt19937& g = shuffleGenerator();
    // A Fisher-Yates shuffle: each step draws from the places not settled yet, including its own,
    // which makes all permutations equally likely. With n = 4 the draws come from 0..3, 1..3 and
    // 2..3; the last place needs none.
    for (size_t i = 0; i + 1 < n; ++i) {
        std::uniform_int_distribution<size_t> pick(i, n - 1);
        std::swap(m_vOrder[i], m_vOrder[pick(g)]);
    }
}

bool M3UPlaylist::parseLine(const std::string& line, std::string& error)
{
    if (line.empty())
        return true;
    if (line[0] != '#') {
        // The validator takes an int length, so the size is capped at the largest int before the
        // cast.
        if (!isValidUTF8N(line.data(), static_cast<int>(std::min<size_t>(line.size(), 0x7fffffff)))) {
            error = "Invalid UTF-8 sequence in file name";
            return false;
        }
        m_vEntries.push_back(line);
        return true;
    }
    const int repeat = directive(line, "#REPEAT");
    if (repeat == -1) {
        error = "Argument to #REPEAT directive must be ON or OFF";
        return false;
    }
    // Here repeat is 1, 0 or -2; -2 means the line is not a #REPEAT directive, and it falls
    // through to the #SHUFFLE test.
    if (repeat >= 0) {
        m_bRepeat = repeat == 1;
        return true;
    }
    const int shuffle = directive(line, "#SHUFFLE");
    if (shuffle == -1) {
        error = "Argument to #SHUFFLE directive must be ON or OFF";
        return false;
    }
    if (shuffle >= 0)
        m_bShuffle = shuffle == 1;
    return true; // every other '#' line is a comment
}

bool M3UPlaylist::namesLocalFile(const std::string& entry)
{
    // A leading slash or backslash counts as local, and the file scheme is matched without regard
    // to case, so "FILE:" is caught too. An entry shorter than five characters simply fails to
    // match.
    return (!entry.empty() && (entry[0] == '/' || entry[0] == '\\')) || strncasecmp(entry.c_str(), "file:", 5) == 0;
}

size_t M3UPlaylist::refuseLocalEntries(const URI& base, const std::string& where)
{
    if (base.isEmpty() || base.getScheme() == "file")
        return 0;
    size_t refused = 0;
    for (auto it = m_vEntries.begin(); it != m_vEntries.end();) {
        if (namesLocalFile(*it)) {
            QOVLOG_WARN(mediaLogger(), "Refusing local playlist entry %s of the remote playlist %s", it->c_str(),
                        where.c_str());
            // erase moves the later entries down and returns the iterator of the next one, so only
            // the other branch advances.
            it = m_vEntries.erase(it);
            ++refused;
        } else {
            ++it;
        }
    }
    // The stored indexes refer to the list before removal and may now point at the wrong entry or
    // past the end. With the order emptied, current returns an empty string until start or
    // shuffleEntries builds a new one.
    if (refused)
        m_vOrder.clear();
    return refused;
}

bool M3UPlaylist::parse(const std::shared_ptr<ResAc>& playlist, ResourceFactory* factory, std::string& error,
                        size_t* refused)
{
    clear();
    if (refused)
        *refused = 0;
    if (!playlist) {
        error = "No playlist";
        return false;
    }
    try {
        playlist->get(ResAc::GET_DEFAULT);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Declared outside the read loop so that a line crossing the boundary between two 4096-byte
    // blocks is put together whole.
    std::string pending; // text of the line not ended yet
    try {
        char block[4096];
        for (;;) {
            const size_t n = playlist->read(block, sizeof block, false);
            if (n == 0)
                break;
            for (size_t i = 0; i < n; ++i) {
                const char c = block[i];
                // Either character ends a line. In "a.mp3\r\nb.mp3" the '\r' hands over "a.mp3"
                // and the '\n' then finds nothing pending, so CR, LF and CRLF files read alike.
                if (c != '\r' && c != '\n') {
                    pending.push_back(c);
                    continue;
                }
                if (pending.empty())
                    continue; // a run of line ends, or a leading one
                const bool ok = parseLine(pending, error);
                pending.clear();
                if (!ok) {
                    playlist->close();
                    return false;
                }
            }
        }
        // The last line may lack a line end, in which case the loop above never handed it over.
        if (!pending.empty() && !parseLine(pending, error)) {
            playlist->close();
            return false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        playlist->close();
        return false;
    }
    playlist->close();
    const URI& location = playlist->effectiveURI();
    // An empty location counts as local, the same rule refuseLocalEntries applies.
    const bool local = location.isEmpty() || location.getScheme() == "file";
    const size_t gone = refuseLocalEntries(location, location.toUserString());
    if (refused)
        *refused = gone;
    // The folder form: one entry naming a folder (no scheme of a stream, no media extension).
    // Only a local playlist may name one: the entry keeps the file scheme through resolve, so a
    // remote one would list a folder of this machine.
    if (m_vEntries.size() == 1 && factory) {
        const std::string entry = m_vEntries[0];
        const bool stream = startsWith(entry, "http://") || startsWith(entry, "https://") ||
                            startsWith(entry, "rtsp://") || startsWith(entry, "rtp://") || startsWith(entry, "udp://");
        // A name whose extension maps to a MIME type is taken as a single media file and is not
        // listed.
        if (!stream && MimeConvert::ms_oConverter.getMimeType(entry).empty()) {
            if (!local) {
                QOVLOG_WARN(mediaLogger(), "Refusing the folder %s of the remote playlist %s", entry.c_str(),
                            location.toUserString().c_str());
                return true;
            }
            std::string prefix = entry;
            // back() needs a non-empty string, which holds because parseLine stores no empty line.
            // The prefix keeps the entry's own spelling: "music" becomes "music/", and a listed
            // file becomes "music/a.mp3".
            if (prefix.back() != '/' && prefix.back() != '\\')
                prefix += '/';
            URI folder = URI::fromFileName(entry);
            if (!folder.isEmpty()) {
                URI::Path path = folder.getPath();
                path.setDirectory(true); // the stores list folders only
                folder.setPath(path);
                try {
                    // A relative folder name is meant relative to the playlist's own location, so
                    // it is resolved before a store is made for it.
                    folder.resolve(location);
                    std::shared_ptr<ResourceManager> store =
                        factory->newResourceManager(folder, playlist->initiatorURI(), playlist->initiatorLine());
                    // Listing into a separate object leaves this playlist's entry and flags
                    // untouched if loadDir fails. A folder that lists well but holds no audio does
                    // replace the entry, and the playlist ends up empty.
                    M3UPlaylist listed;
                    std::string ignored;
                    if (store && listed.loadDir(*store, prefix, ignored))
                        m_vEntries = listed.m_vEntries;
                } catch (const std::exception&) {
                    // the folder cannot be listed: the entry stays as it is
                }
            }
        }
    }
    return true;
}

bool M3UPlaylist::loadDir(ResourceManager& store, const std::string& prefix, std::string& error)
{
    const XMLName resourceType(ResourceManager::ResourceType, XMLNamespaces::WEBDAV);
    const XMLName contentType(ResourceManager::GetContentType, XMLNamespaces::WEBDAV);
    ResourceManager::MapSrcProperties members;
    try {
        // Depth1 asks for the collection itself and its direct members, so subfolders are not
        // descended into.
        store.propFind(URI::Path(), {resourceType, contentType}, members, ResourceManager::Depth1, nullptr, 0.0,
                       1.0);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // `known` tells a member that is no collection from one whose resource type was not delivered
    // with a success status; both return false.
    auto isCollection = [&](const ResourceManager::MapNameProperty& props, bool& known) {
        auto it = props.find(resourceType);
        known = it != props.end() && success(it->second);
        return known && is_resource_type_collection(it->second.value);
    };
    bool known = false;
    // The first element is taken as the collection itself, so it must prove to be one; the loop
    // below starts after it for the same reason.
    if (members.empty() || !isCollection(members.begin()->second, known)) {
        error = "Target is not a collection";
        return false;
    }
    m_vEntries.clear();
    m_vOrder.clear();
    m_iCurrent = -1;
    for (auto it = std::next(members.begin()); it != members.end(); ++it) {
        const URI::Path& path = it->first;
        // The order of the tests matters: isCollection sets `known` for this member before
        // `!known` reads it. Members of unknown kind are skipped.
        if (path.isDirectory() || isCollection(it->second, known) || !known)
            continue;
        const std::string& name = path.lastSegmentName();
        if (name.empty() || name[0] == '.')
            continue;
        std::string type = MimeConvert::ms_oConverter.getMimeType(name);
        // The type derived from the name wins, and the store's content type is consulted only when
        // the name gives none. A file "track" reported as "audio/mpeg" is therefore listed.
        if (type.empty()) {
            auto ct = it->second.find(contentType);
            if (ct != it->second.end() && success(ct->second))
                type = ct->second.value;
        }
        if (isAudioType(type))
            m_vEntries.push_back(prefix + name);
    }
    return true;
}

} // namespace svg
