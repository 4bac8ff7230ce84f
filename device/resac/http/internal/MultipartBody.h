// MultipartBody: the multipart/form-data body of one blocking upload: value parts held in memory,
// file parts streamed from their resources. Used by one transfer on one thread.
#pragma once

#include "device/resac/http/HttpRequestSimple.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MultipartBody {
public:
    // Opens every file part. Throws QOVError 49 "name not valid" / "Filename not valid" for names
    // with control bytes or double quotes, and the resources' own errors.
    MultipartBody(ResourceFactory* factory, const HttpRequestSimple::ListPostData& parts);

    // A fresh random boundary per body: a fixed text could occur inside a file and cut it short.
    const std::string& boundary() const { return m_strBoundary; }
    int64_t length() const { return m_nLength; } // -1 when a file's size is unknown
    size_t read(char* buffer, size_t n);
    bool rewind(long offset);

    static std::string randomBoundary();

private:
    struct FileUploadData {
        std::shared_ptr<ResAc> resource;
        bool used = false;
        std::string header;
        std::string trailer;
        uint64_t headerPos = 0;
        uint64_t trailerPos = 0;
        int64_t expectedSize = -1;
        int64_t deliveredSize = 0;
    };

    std::string m_strBoundary;
    int64_t m_nLength = 0;
    std::vector<FileUploadData> m_vParts;
    size_t m_nCurrent = 0;
};
