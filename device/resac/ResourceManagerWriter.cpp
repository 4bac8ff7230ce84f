/*
 * Digests and counts the bytes of a transfer and, on completion, hands the resulting tags to the
 * manager as properties of the path. The in-memory subclass also gathers the bytes and turns them
 * into a data URI. Its calls run start, write as often as needed, then complete or cancel; getURI
 * has a result only after complete. Both classes share isStarted, which the base clears on
 * completion and cancellation but leaves to subclasses to set.
 */
#include "device/resac/ResourceManagerWriter.h"

#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

ResourceManager::Writer::Writer() = default;

ResourceManager::Writer::Writer(ResourceManager* manager_, const URI::Path& path_, const std::string& tag_,
                                const std::string& sourceTag_)
    : manager(manager_), path(path_), tag(normalizeTag(tag_)), sourceTag(normalizeTag(sourceTag_))
{
    if (path.isDirectory() || !path.hasSegments())
        throw QOVError(QOVError::INPUT_UNKNOWN, "not a file");
}

ResourceManager::Writer::~Writer() = default;

// Strips one pair of enclosing quotes, then replaces characters one for one, so different texts
// can give the same result. "a.b/c" in quotes becomes a-b-c, while W/"abc" does not start with a
// quote and becomes W--abc-.
std::string ResourceManager::Writer::normalizeTag(const std::string& text)
{
    std::string s = text;
    // The size test keeps a lone quote from counting as both ends of a pair; it becomes "-" below.
    if (s.size() > 1 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    for (char& c : s) {
        // strchr also matches the terminating NUL of its list, so a NUL in the text has to be
        // excluded first.
        bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c != '\0' && std::strchr("(),-;=[]_{}", c) != nullptr);
        if (!keep)
            c = '-';
    }
    return s;
}

bool ResourceManager::Writer::checkResume(int64_t& offset)
{
    offset = 0;
    return false;
}

void ResourceManager::Writer::resume()
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED);
}

void ResourceManager::Writer::write(const void* data, size_t length)
{
    digest.update(data, length);
    bytesWritten += static_cast<int64_t>(length);
}

void ResourceManager::Writer::cancel()
{
    isStarted = false;
}

void ResourceManager::Writer::complete()
{
    complete(false, std::string());
}

void ResourceManager::Writer::complete(bool recordReference, const std::string& referenceETag)
{
    // Cleared before the store is called, so an exception from propPatch leaves the writer no
    // longer started.
    isStarted = false;
    if (!manager)
        return;
    MapNameProperty props;
    props[XMLName(AMZETag, XMLNamespaces::MORVANEL)] = DavProperties{digest.getAMZETag(), 200, false};
    props[XMLName(ETag, XMLNamespaces::MORVANEL)] = DavProperties{digest.getQOVETag(), 200, false};
    // The last field is true for an empty reference, which marks the property for removal instead
    // of setting it.
    if (recordReference)
        props[XMLName(ETagRef, XMLNamespaces::MORVANEL)] =
            DavProperties{referenceETag, 200, referenceETag.empty()};
    manager->propPatch(path, props);
}

void ResourceManager::Writer::reset()
{
    digest.reset();
}

ResourceManager::DataURIWriter::DataURIWriter(const std::string& mediaType) : m_strMediaType(mediaType) {}

ResourceManager::DataURIWriter::~DataURIWriter()
{
    DataURIWriter::cancel();
}

// A writer can be used again after complete or cancel; what the previous run produced is dropped
// here.
void ResourceManager::DataURIWriter::start(int64_t size)
{
    if (isStarted)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Data already started");
    isStarted = true;
    completed = false;
    data.reset();
    m_vBytes.clear();
    // The size is only a hint for the allocation: 0 or -1 reserves nothing, and write accepts more
    // or fewer bytes than announced.
    if (size > 0)
        m_vBytes.reserve(static_cast<size_t>(size));
    reset();
}

void ResourceManager::DataURIWriter::write(const void* bytes, size_t length)
{
    if (!isStarted)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Data not started");
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    m_vBytes.insert(m_vBytes.end(), p, p + length);
    Writer::write(bytes, length);
}

void ResourceManager::DataURIWriter::cancel()
{
    m_vBytes.clear();
    m_vBytes.shrink_to_fit();
    data.reset();
    completed = false;
    Writer::cancel();
}

void ResourceManager::DataURIWriter::complete()
{
    if (!isStarted)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Data not started");
    completed = true;
    // The bytes move into the shared data without a copy; the clear that follows puts the
    // moved-from vector back into a known empty state. This happens before the base completes,
    // since that ends the started state.
    data = std::make_shared<const URI::Data>(std::move(m_vBytes), std::string(m_strMediaType));
    m_vBytes.clear();
    Writer::complete(false, std::string());
}

URI ResourceManager::DataURIWriter::getURI() const
{
    if (!completed || !data)
        return URI();
    return URI::fromData(data);
}
