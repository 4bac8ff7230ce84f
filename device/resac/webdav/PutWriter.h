// PutWriter: the streaming upload writer of the WebDAV store; it spools what it is given into a
// temporary file and PUTs that file when completed. The temporary file never outlives the writer.
// One thread at a time; the store must outlive it.
#pragma once

#include "device/resac/ResourceManagerWriter.h"
#include "utils/APRPool.h"

#include <cstdint>
#include <string>

class WebDAVManager;
struct apr_file_t;

class PutWriter : public ResourceManager::Writer {
public:
    PutWriter(WebDAVManager* manager, const URI::Path& path, const std::string& tag, const std::string& sourceTag);
    ~PutWriter() override;

    using Writer::complete;
    // QOVError 50 "Put already started" when started; the length is not used.
    void start(int64_t size) override;
    // QOVError 50 "Put not started" before start.
    void write(const void* data, size_t length) override;
    void cancel() override;
    // Sends the spooled content; an HTTP failure leaves the file for cancel or destruction.
    void complete() override;

    const std::string& tempFileName() const { return m_strTempName; }

private:
    void removeFile();

    APRPool m_oPool{"PutWriter"};
    WebDAVManager* m_pManager;
    std::string m_strTempName;
    apr_file_t* m_pFile = nullptr;
    int64_t m_nSpooled = 0;
};
