// FileFormatConverter: the interface through which the disk cache has a complete downloaded
// file converted before anyone reads it, and AtomicReplaceFile, the ".tmp" + rename helper a
// converter writes its output through. Implementations are called on cache download threads.
#pragma once

#include "utils/APRPool.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <string>

class ContentType;
class URI;

class FileFormatConverter {
public:
    FileFormatConverter() = default;
    virtual ~FileFormatConverter();

    // Converts the file at `path` in place. True only when the file was replaced; `type` and
    // `size` then describe the new content. False leaves the file unchanged.
    virtual bool convert(ContentType& type, int64_t& size, const std::string& path, const URI& uri,
                         const APRPool& pool) = 0;

    // Owns the temporary file target + ".tmp" until commit; rolls back (removes it) otherwise.
    class AtomicReplaceFile : public APRPool {
    public:
        AtomicReplaceFile(const std::string& path, apr_pool_t* pool);
        ~AtomicReplaceFile() override;

        // Where the converter writes the new content.
        const std::string& temporaryPath() const { return m_strTemporary; }
        // Flushes the temporary file to disk and renames it over the target. False (warned)
        // leaves the target as it was.
        bool commit();

    private:
        std::string m_strTarget;
        std::string m_strTemporary;  // empty once committed
    };

    static const qovlog::LoggerPtr ms_pCacheLogger;
};
