/*
 * Spools an upload into a temporary file and sends it as one PUT, so the length is known and the
 * body can be replayed. The constructor only picks the file name; start opens the file, write
 * appends and counts the bytes, and complete rewinds and sends them. An open file handle marks an
 * upload that can still be written, completed or cancelled, and each path that closes the file
 * also removes it and clears the handle.
 */
#include "device/resac/webdav/PutWriter.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/webdav/WebDAVManager.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <apr_file_io.h>

PutWriter::PutWriter(WebDAVManager* manager, const URI::Path& path, const std::string& tag,
                     const std::string& sourceTag)
    : Writer(manager, path, tag, sourceTag), m_pManager(manager)
{
    ResourceFactory* f = manager ? manager->getFactory() : nullptr;
    if (!f)
        throw QOVError(QOVError::INPUT_BAD_STATE, "PUT: no factory");
    std::string dir = f->getTempPath();
    std::string name = f->getTempFilename(dir, "PUT.tmp.XXXXXX", m_oPool);
    if (name.empty())
        throw QOVError(QOVError::FILE_ACCESS, "Cannot create put temp file");
    // The name comes back without its folder, so the two are joined here with exactly one slash
    // added if it is missing.
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    m_strTempName = dir + name;
}

PutWriter::~PutWriter()
{
    removeFile();
    if (isStarted)
        Writer::cancel();
    // Covers a writer that was never started, for which removeFile does nothing; when the file is
    // already gone, the failed removal is ignored.
    if (!m_strTempName.empty())
        apr_file_remove(m_strTempName.c_str(), m_oPool);
}

void PutWriter::removeFile()
{
    if (m_pFile) {
        apr_file_close(m_pFile);
        m_pFile = nullptr;
        apr_file_remove(m_strTempName.c_str(), m_oPool);
    }
}

void PutWriter::start(int64_t)
{
    if (isStarted || m_pFile)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Put already started");
    // Opened for reading too, because complete reads the content back through the same handle;
    // truncation matches the byte count starting again at 0.
    apr_status_t st = apr_file_open(&m_pFile, m_strTempName.c_str(),
                                    APR_FOPEN_READ | APR_FOPEN_WRITE | APR_FOPEN_CREATE | APR_FOPEN_TRUNCATE,
                                    APR_FPROT_OS_DEFAULT, m_oPool);
    if (st != APR_SUCCESS) {
        // A null handle keeps removeFile from closing a file that never opened.
        m_pFile = nullptr;
        throw QOVError::convertAPRError(st, strfmt("Cannot create put temp file '%s'", m_strTempName.c_str()).c_str());
    }
    isStarted = true;
    m_nSpooled = 0;
    reset();
}

void PutWriter::write(const void* data, size_t length)
{
    if (!isStarted || !m_pFile)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Put not started");
    // The full write stores all bytes or fails, so the count below grows only by what reached the
    // file.
    apr_status_t st = apr_file_write_full(m_pFile, data, length, nullptr);
    if (st != APR_SUCCESS)
        throw QOVError::convertAPRError(
            st, strfmt("Cannot create write to put temp file '%s'", m_strTempName.c_str()).c_str());
    m_nSpooled += static_cast<int64_t>(length);
    Writer::write(data, length);
}

void PutWriter::cancel()
{
    removeFile();
    Writer::cancel();
}

void PutWriter::complete()
{
    if (!isStarted || !m_pFile)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Put not started");
    apr_off_t zero = 0;
    // Writing left the position at the end; without the rewind the first read would give no bytes.
    apr_status_t st = apr_file_seek(m_pFile, APR_SET, &zero);
    if (st != APR_SUCCESS)
        throw QOVError::convertAPRError(st, strfmt("Cannot rewind temp file '%s'", m_strTempName.c_str()).c_str());
    URI target = m_pManager->getFullURI(path);
    {
        AutoHttpRequest r(m_pManager->getRequest(), target, "PUT", m_pManager->getInitiatorURI(),
                          m_pManager->getInitiatorLine());
        m_pManager->applyAuthorization(*r, target);
        apr_file_t* file = m_pFile;
        const std::string& name = m_strTempName;
        HttpRequest::Source source = [file, &name](void* buffer, size_t size) -> size_t {
            apr_size_t got = 0;
            apr_status_t s = apr_file_read_full(file, buffer, size, &got);
            // End of file is no error here: with 10 bytes spooled and a buffer of 8, the reads
            // give 8, then 2 with the end-of-file status, then 0.
            if (s != APR_SUCCESS && !APR_STATUS_IS_EOF(s))
                throw QOVError::convertAPRError(s, strfmt("Cannot read back temp file '%s'", name.c_str()).c_str());
            return got;
        };
        HttpRequest::Rewind rewind = [file, &name](long offset) -> bool {
            apr_off_t at = offset;
            apr_status_t s = apr_file_seek(file, APR_SET, &at);
            if (s != APR_SUCCESS)
                throw QOVError::convertAPRError(
                    s, strfmt("Cannot rewing temp file '%s' to offset %ld", name.c_str(), offset).c_str());
            return true;
        };
        std::string body;
        int status = r->perform(body, source, rewind, std::string(), m_nSpooled, nullptr, 1.0);
        if (status < 200 || status > 299)
            r->throwHTTPError(std::string());
    }
    // The request's scope has ended, so its callbacks no longer use the handle. The close status
    // is kept until the handle is cleared and the file removed, so a failed close leaves nothing
    // to close twice.
    st = apr_file_close(m_pFile);
    m_pFile = nullptr;
    apr_file_remove(m_strTempName.c_str(), m_oPool);
    if (st != APR_SUCCESS)
        throw QOVError::convertAPRError(st, strfmt("Cannot close temp file '%s'", m_strTempName.c_str()).c_str());
    Writer::complete();
}
