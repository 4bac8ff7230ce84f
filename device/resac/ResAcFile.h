// ResAcFile: the accessor of local files (file URIs and URIs without scheme), with stat-based
// validators, a caching time derived from the file's age, and the gzip-compressed mirror of the
// content script library. One thread at a time; the only shared state read is the factory clock.
#pragma once

#include "device/resac/ResAc.h"
#include "device/resac/ResAcConfig.h"
#include "utils/APRPool.h"

#include <cstdint>
#include <string>

class QOVError;
struct apr_file_t;
struct z_stream_s;

class ResAcFile : public ResAc {
public:
    // `factory` may be null. Nothing is opened until get.
    ResAcFile(ResourceFactory* factory, const URI& uri, const URI& initiatorURI, int32_t line, ResAcConfig config);
    ~ResAcFile() override;

    // Opens the file (or its ".gz" mirror) and refreshes length, tag, check and caching time.
    // Returns true or throws the QOVError of the failed open/stat (FILE_NOT_FOUND when missing).
    bool get(GetType type) override;
    // Never throws a QOVError; false while a file is open or the caching time has not run out.
    bool hasChanged(GetType type, size_t size) override;
    // Fills the buffer unless the file ends first; a short read stores a NUL after the bytes.
    size_t read(void* buffer, size_t count, bool flag) override;
    size_t skip(size_t count) override;
    int64_t seek(int64_t offset, Seek origin) override;
    bool eof() const override;
    void close() override;
    void doNotCheckCase() override;

    // The local path of the open file (".gz" for the mirror); empty while closed.
    const std::string& filePath() const { return m_strPath; }
    bool isCompressed() const { return m_bCompressed; }
    // Whether `base` names a file of the script-library mirror.
    static bool isScriptLibraryMirror(const URI& base);

    // Host of the content script library whose "qovjslibs" folder is mirrored locally.
    static std::string ms_strScriptLibraryHost;

private:
    int64_t cachingTimeFor(int64_t lastCheckNanos, int64_t modMicros) const;
    // One decompressing read: APR status, bytes produced in `produced`.
    int readCompressed(char* buffer, size_t count, size_t& produced);
    [[noreturn]] void fail(int status, const char* format);
    // Hands the network log the entry of the get just done: `error` null after a successful open
    // (reads the head of the open file and rewinds it), the error of the failed open otherwise.
    // Does nothing without a factory or while the factory's network log is off.
    void logNetworkEntry(const QOVError* error);

    apr_file_t* m_pFile = nullptr; // null when closed
    ResAcConfig m_oConfig;
    APRPool m_oOpenPool{"Open Files"};   // the open file; cleared before every open
    APRPool m_oCheckPool{"Check Files"}; // stats of hasChanged; cleared before every stat
    bool m_bCheckCase = true;            // cleared by doNotCheckCase; not consulted
    bool m_bCompressed = false;
    bool m_bCompressedEnd = false;
    bool m_bInflateReady = false;
    std::string m_strPath;
    z_stream_s* m_pInflate = nullptr;     // owned
    unsigned char* m_pInBuffer = nullptr; // owned, kInputBlock bytes
};
