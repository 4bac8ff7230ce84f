#include "device/resac/cache/FileFormatConverter.h"

#include "device/resac/Resource.h"
#include "utils/QOVError.h"

#include <apr_errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

const qovlog::LoggerPtr FileFormatConverter::ms_pCacheLogger =
    qovlog::getLogger(Resource::loggerName(Resource::LOGGER_CACHE));

FileFormatConverter::~FileFormatConverter() = default;

FileFormatConverter::AtomicReplaceFile::AtomicReplaceFile(const std::string& path, apr_pool_t* pool)
    : APRPool(pool, "AtomicReplaceFile"), m_strTarget(path), m_strTemporary(path + ".tmp")
{
}

FileFormatConverter::AtomicReplaceFile::~AtomicReplaceFile()
{
    if (m_strTemporary.empty())
        return;
    ::unlink(m_strTemporary.c_str());
    QOVLOG_DEBUG(ms_pCacheLogger, "rolling back cache file conversion");
}

bool FileFormatConverter::AtomicReplaceFile::commit()
{
    // The new bytes must be on disk before the name points at them, or a power cut could leave
    // an empty file under the old name.
    int fd = ::open(m_strTemporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    if (::rename(m_strTemporary.c_str(), m_strTarget.c_str()) != 0) {
        QOVError e = QOVError::convertAPRError(APR_FROM_OS_ERROR(errno), "failed to commit converted cache file");
        QOVLOG_WARN(ms_pCacheLogger, "%s", e.what());
        return false;
    }
    m_strTemporary.clear();
    return true;
}
