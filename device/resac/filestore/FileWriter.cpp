#include "device/resac/filestore/FileWriter.h"

#include "device/resac/filestore/FileDAVManager.h"
#include "utils/QOVError.h"

#include <apr_file_info.h>
#include <apr_file_io.h>

namespace {

constexpr apr_size_t kBlock = 1048576;

} // namespace

FileWriter::FileWriter(FileDAVManager* store, const URI::Path& path, const std::string& tagText,
                       const std::string& sourceTagText, APRPool& parent)
    : Writer(store, path, tagText, sourceTagText), pool(&parent, "FileWriter")
{
    // The target comes from the whole path, so a segment holding "/" or ".." cannot pick it.
    finalName = store->localName(path);
    size_t slash = finalName.rfind('/');
    tempName = finalName.substr(0, slash + 1) + ".qovtmp." + tag + "." + sourceTag + "." + finalName.substr(slash + 1);
}

FileWriter::~FileWriter()
{
    if (!file)
        return;
    apr_finfo_t info;
    apr_status_t s = apr_file_info_get(&info, APR_FINFO_SIZE, file);
    apr_file_close(file);
    file = nullptr;
    // Content already written stays for a later writer to resume.
    if (s != APR_SUCCESS || info.size == 0)
        apr_file_remove(tempName.c_str(), pool);
}

bool FileWriter::checkResume(int64_t& offset)
{
    if (file)
        return false;
    offset = 0;
    apr_file_t* in = nullptr;
    if (apr_file_open(&in, tempName.c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool) != APR_SUCCESS)
        return false;
    try {
        char* buffer = static_cast<char*>(apr_palloc(pool, kBlock));
        if (!buffer) {
            apr_file_close(in);
            return false;
        }
        digest.reset();
        bytesWritten = 0;
        for (;;) {
            apr_size_t n = kBlock;
            apr_status_t s = apr_file_read(in, buffer, &n);
            if (s != APR_SUCCESS && s != APR_EOF) {
                apr_file_close(in);
                offset = 0;
                return false;
            }
            if (n > 0) {
                digest.update(buffer, n);
                bytesWritten += static_cast<int64_t>(n);
                offset += static_cast<int64_t>(n);
            }
            if (s == APR_EOF || n == 0)
                break;
        }
    } catch (...) {
        apr_file_close(in);
        offset = 0;
        return false;
    }
    apr_file_close(in);
    return true;
}

void FileWriter::open(int flags, const char* context)
{
    if (isStarted || file)
        throw QOVError(QOVError::INPUT_BAD_STATE, "File already started");
    apr_status_t s = apr_file_open(&file, tempName.c_str(), APR_FOPEN_WRITE | APR_FOPEN_CREATE | flags,
                                   APR_FPROT_OS_DEFAULT, pool);
    if (s != APR_SUCCESS) {
        file = nullptr;
        throw QOVError::convertAPRError(s, context);
    }
    isStarted = true;
}

void FileWriter::start(int64_t)
{
    open(APR_FOPEN_TRUNCATE, "FileWriter open for create/truncate");
    digest.reset();
    bytesWritten = 0;
}

void FileWriter::resume()
{
    open(APR_FOPEN_APPEND, "FileWriter open for append");
}

void FileWriter::write(const void* data, size_t length)
{
    if (!isStarted || !file)
        throw QOVError(QOVError::INPUT_BAD_STATE, "File not started");
    apr_status_t s = apr_file_write_full(file, data, length, nullptr);
    if (s != APR_SUCCESS)
        throw QOVError::convertAPRError(s, "FileWriter write");
    Writer::write(data, length);
}

void FileWriter::cancel()
{
    if (file) {
        apr_file_close(file);
        file = nullptr;
        apr_file_remove(tempName.c_str(), pool);
    }
    Writer::cancel();
}

void FileWriter::complete()
{
    if (!isStarted || !file)
        throw QOVError(QOVError::INPUT_BAD_STATE, "File not started");
    apr_status_t s = apr_file_close(file);
    file = nullptr;
    if (s != APR_SUCCESS)
        throw QOVError::convertAPRError(s, "FileWriter close");
    s = apr_file_rename(tempName.c_str(), finalName.c_str(), pool);
    if (s != APR_SUCCESS)
        throw QOVError::convertAPRError(s, "FileWriter rename");
    apr_finfo_t info;
    std::string reference;
    constexpr apr_int32_t kWanted = APR_FINFO_INODE | APR_FINFO_MTIME;
    apr_status_t st = apr_stat(&info, finalName.c_str(), kWanted, pool);
    if (st == APR_SUCCESS || (st == APR_INCOMPLETE && (info.valid & kWanted) == kWanted))
        reference = FileDAVManager::fileReference(info.inode, info.mtime);
    Writer::complete(true, reference);
}
