// FileWriter: the writer of the local folder store. It writes a ".qovtmp." file beside the
// target, named after the target and the writer's two tags, and renames it over the target on
// completion; a writer left unfinished with content keeps that file, and a later writer with the
// same path and tags resumes it. Owned by its caller; the store outlives it.
#pragma once

#include "device/resac/ResourceManagerWriter.h"
#include "utils/APRPool.h"

#include <string>

struct apr_file_t;
class FileDAVManager;

class FileWriter : public ResourceManager::Writer {
public:
    FileWriter(FileDAVManager* manager, const URI::Path& path, const std::string& tag, const std::string& sourceTag,
               APRPool& parent);
    ~FileWriter() override;

    using Writer::complete;
    // Digests what the temporary file holds already; true with its length in `offset`.
    bool checkResume(int64_t& offset) override;
    // QOVError 50 "File already started" when started.
    void start(int64_t size) override;
    void resume() override;
    // QOVError 50 "File not started" before start or resume.
    void write(const void* data, size_t length) override;
    void cancel() override;
    void complete() override;

    const std::string& getFinalName() const { return finalName; }
    const std::string& getTempName() const { return tempName; }

private:
    void open(int flags, const char* context);

    std::string finalName;
    APRPool pool;
    std::string tempName;
    apr_file_t* file = nullptr;
};
