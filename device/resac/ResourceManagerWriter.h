// ResourceManager::Writer: the sink of a download and the handle of a streaming upload (start or
// resume, write, then complete or cancel); it digests and counts every byte, and completing it
// records the content's ETags on its store. DataURIWriter collects the content into a data URI.
// Owned by whoever made it; the store must outlive it; one thread at a time.
#pragma once

#include "device/resac/DigestCalculator.h"
#include "device/resac/ResourceManager.h"
#include "utils/URI.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ResourceManager::Writer {
public:
    // No store, empty path.
    Writer();
    // `manager` may be null (nothing is recorded). QOVError 46 "not a file" for a collection path
    // or one without segment. Both texts are normalised (normalizeTag).
    Writer(ResourceManager* manager, const URI::Path& path, const std::string& tag, const std::string& sourceTag);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    virtual ~Writer();

    // Whether an interrupted transfer can go on, and from which offset; the base cannot.
    virtual bool checkResume(int64_t& offset);
    // `size` is the expected length, -1 when unknown.
    virtual void start(int64_t size) = 0;
    // Continues at the offset checkResume gave; QOVError 26 here.
    virtual void resume();
    virtual void write(const void* data, size_t length);
    virtual void cancel();
    virtual void complete();

    // Records "amz-etag" and "etag" on the store (and sets or, for an empty text, removes
    // "etag-ref" when `recordReference`); the store's failure leaves this call.
    void complete(bool recordReference, const std::string& referenceETag);
    void reset();

    // A quoted text loses its quotes; every character but ASCII letters, digits and ( ) , - ; = [ ] _ { }
    // becomes "-" (the texts also name temporary files).
    static std::string normalizeTag(const std::string& text);

    ResourceManager* manager = nullptr; // not owned
    URI::Path path;
    bool isStarted = false;
    DigestCalculator digest;
    std::string tag;
    std::string sourceTag; // the source's entity tag a resumed download must still find
    int64_t bytesWritten = 0;
};

class ResourceManager::DataURIWriter : public ResourceManager::Writer {
public:
    explicit DataURIWriter(const std::string& mediaType);
    ~DataURIWriter() override;

    using Writer::complete;
    // QOVError 50 "Data already started" when started.
    void start(int64_t size) override;
    // QOVError 50 "Data not started" before start.
    void write(const void* data, size_t length) override;
    void cancel() override;
    void complete() override;

    // The data URI of what was written, once completed; the empty URI otherwise.
    URI getURI() const;

    bool completed = false;

private:
    std::string m_strMediaType;
    std::vector<uint8_t> m_vBytes;
    URI::DataPtr data; // made at completion
};
