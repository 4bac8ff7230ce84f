// CacheVersion: one state of a cached resource's content (number, validator, length) and the
// bookkeeping of its chunk files. Every operation expects the owning entry's lock held.
#pragma once

#include "utils/qovlog.h"

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

class CacheVersion {
public:
    static constexpr unsigned kMaxVersion = 65536;
    static constexpr size_t kRecentLimit = 6;

    static constexpr int64_t kDefaultChunkSize = 8388608;

    // `chunk` becomes the current chunk; the version starts with chunk + 1 empty chunks of
    // `chunkSize` bytes (its cache's chunk size).
    CacheVersion(unsigned number, unsigned chunk, int64_t chunkSize = kDefaultChunkSize);

    // Records a read of chunk i (keeps it from deleteSomeFiles).
    void useChunk(unsigned i);
    // Records that writing of the current chunk starts.
    void startWriting();
    void finishChunk(unsigned) {}
    // Bytes appended to the current chunk.
    void addDataSize(int64_t n);
    void started() { m_bStarted = true; }
    // Grows the chunk array to n elements; never shrinks it.
    void resize(unsigned n);
    void setLength(int64_t n, bool chunked);
    // After a write: whether the length was learned from what was written.
    bool endWriting(bool chunked);
    unsigned chunkIndex(int64_t offset) const;
    int64_t chunkStart() const;
    int64_t chunkStart(int64_t offset) const;
    bool hasChunkAlready() const;
    void queueChunk(unsigned i, bool extend);
    void queueData(int64_t offset) { queueChunk(chunkOf(offset), true); }
    // Chunk index of a byte offset, saturated below the unsigned range (far seeks).
    unsigned chunkOf(int64_t offset) const
    {
        int64_t i = offset / m_iChunkSize;
        return i >= int64_t(0xFFFFFFF0u) ? 0xFFFFFFF0u : static_cast<unsigned>(i);
    }
    // Makes the next queued missing chunk current; false when the queue is exhausted.
    bool nextQueuedChunk();
    bool more(bool chunked) { return chunked && m_iDownloaded != m_iLength && nextQueuedChunk(); }
    // Whether the byte at `offset` is on disk; queues its chunk when it is not.
    bool isDataAvailable(int64_t offset, bool convert);

    // Removes chunk i's file when it holds data. Failures are ignored.
    void deleteChunk(unsigned i);
    // Deletes up to n chunk files not recently written or read; returns how many.
    int deleteSomeFiles(int n);
    void deleteAllFiles();
    // Rebuilds the chunk bookkeeping from the files in the folder (setPattern ran before).
    void updateChunk(bool chunked);

    std::string chunkPath(unsigned i) const;

    int64_t m_iChunkSize; // bytes: its own cache's, never another cache's
    unsigned m_uNumber;
    std::string m_strETag;
    int64_t m_iLength = -1;     // bytes; -1 unknown
    int64_t m_iDownloaded = 0;  // bytes in the chunk files
    bool m_bStarted = false;
    bool m_bConverted = false;
    // MD5 (hexadecimal) of the body as the server sent it, before any conversion; empty when
    // not known (stored in pieces, or loaded from the index of an earlier run).
    std::string m_strDigest;
    unsigned m_uChunkCount;
    unsigned m_uCurrentChunk;
    std::string m_strFolder;  // ends with "/"
    std::string m_strPrefix;  // "%010ld_%010d_"
    std::vector<int64_t> m_vChunkSizes;  // > 0 bytes, 0 nothing, -1 queued
    std::list<unsigned> m_lRecentlyWritten;
    std::list<unsigned> m_lRecentlyRead;
    std::deque<unsigned> m_qQueue;

    static const qovlog::LoggerPtr ms_pCacheLogger;
};
