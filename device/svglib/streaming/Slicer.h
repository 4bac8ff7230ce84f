// svg::MMSource2::Slicer: cuts one elementary stream that arrives in pieces of any size into
// access units, stamps them with presentation, wall-clock and duration times (interpolating
// missing or irregular stream times), renews the stream description from in-band sequence
// headers and hands each unit out as a SharedPacket pointing into its cell (never copied).
// Subclasses find the boundaries (SlicerCodecs.h). No lock: one thread per slicer; packets may
// be released on other threads (cells are reference counted).
#pragma once

#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/SharedPacket.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

namespace svg {

class MMSource2::Slicer {
public:
    // "None" for every time the slicer keeps.
    static constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
    static constexpr uint32_t kInitialCellSize = 65536;
    static constexpr uint32_t kMaxCellSizeUninitialised = 4194304;
    static constexpr uint32_t kMaxCellSize = 2097152;
    static constexpr uint32_t kMaxCellSizeSmall = 1048576; // the Quendal platforms

    // Times keyed by byte position of the pending bytes; 32 fixed entries, never allocates.
    class TSQueue {
    public:
        static constexpr int32_t kEntries = 32;
        static constexpr uint32_t kConsumed = 0xFFFFFFFFu; // an entry whose bytes are gone

        // Replaces the last entry's time when it has the same position; drops the time when full.
        void push(int64_t time, uint32_t position);
        // The time of the last entry at or before `position` (kNoTime when there is none);
        // `consumed` tells whether that entry's bytes were consumed already.
        int64_t get(uint32_t position, bool* consumed = nullptr) const;
        // `n` bytes consumed: positions move down, consumed entries but the last are removed.
        void shift(uint32_t n);
        void clear() { m_nCount = 0; }
        int32_t count() const { return m_nCount; }

    private:
        struct Entry {
            int64_t time;
            uint32_t position;
        };
        std::array<Entry, kEntries> m_entries{};
        int32_t m_nCount = 0;
    };

    Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info);
    Slicer(const Slicer&) = delete;
    Slicer& operator=(const Slicer&) = delete;
    virtual ~Slicer();

    // Forgets every pending byte and time; waits for a start again.
    virtual void signalDiscontinuity();
    // Appends bytes (copied). Over the maximum cell size everything pending is dropped.
    virtual void push(const uint8_t* data, uint32_t size);
    // A frame boundary at the current end of the pending bytes (only FrameSlicer acts on it).
    virtual void startNewFrame();
    // Binds the owning source (may be null: no parser, no description renewal).
    virtual void init(MMSource2* source, bool& result);
    // The header the stream starts with, for log lines.
    virtual const char* headerName() const;

    void flush() {}
    // The next pushed byte carries this presentation / wall-clock time (ns).
    void setPTS(int64_t time) { m_ptsQueue.push(time, m_uPending); }
    void setWallClock(int64_t time) { m_wallClockQueue.push(time, m_uPending); }
    // The next complete access unit and its wall clock (ns, kNoTime when unknown); false when
    // none is complete. Call until false after each push.
    bool pull(SharedPacket& packet, int64_t& wallClock);
    // A new frame rate; the running interpolation stays continuous.
    void resetFPS(uint32_t num, uint32_t den);
    // The next packet carries the stream description.
    void pushSI() { m_bPushSI = true; }
    void setRequireSequenceParameters(bool required) { m_bRequireSequenceParameters = required; }
    // Grows the next cell's size to hold `size` bytes (up to the maximum); whether it fits.
    bool checkNewCellSize(uint32_t size);

    const std::shared_ptr<StreamInfo>& streamInfo() const { return m_pInfo; }
    int32_t streamIndex() const { return m_iStreamIndex; }
    uint32_t cellSize() const { return m_uCellSize; }
    uint32_t maxCellSize() const { return m_uMaxCellSize; }
    uint32_t pendingLength() const { return m_uPending; }
    bool waitingForStart() const { return m_bWaitingForStart; }

protected:
    // A complete access unit in the pending bytes: [start, end) relative to the read offset
    // (bytes before start are consumed with it); false when none is complete yet.
    virtual bool scanForAccessUnit(uint32_t& start, uint32_t& end) = 0;

    const uint8_t* pending() const;
    // Appends without any boundary logic (the base push).
    void pushBytes(const uint8_t* data, uint32_t size);
    void applyVideoCellSizeRule(const StreamInfo& info);
    void setMinimumCellSize(uint32_t minimum);
    BitstreamParser* parser() const { return m_pParser.get(); }

private:
    void dropEverything();
    void timePacket(SharedPacket& packet, uint32_t start);
    void renewStreamInfo(const uint8_t* data, uint32_t headerLength);

    MMSource2* m_pSource = nullptr;
    std::shared_ptr<StreamInfo> m_pInfo;
    std::unique_ptr<BitstreamParser> m_pParser;
    uint32_t m_uCellSize = kInitialCellSize;
    uint32_t m_uMaxCellSize = kMaxCellSizeUninitialised;
    int32_t m_iStreamIndex;
    uint32_t m_uReadOffset = 0;
    uint32_t m_uPending = 0;
    uint32_t m_uCellCapacity = 0;
    RefCountedBufferPtr m_pCell;
    int64_t m_nTimestampBase = kNoTime;
    int64_t m_nFrameCount = 0;
    TSQueue m_ptsQueue;
    TSQueue m_wallClockQueue;
    bool m_bWaitingForStart = true;
    bool m_bRequireSequenceParameters = false;
    bool m_bPushSI = false;
};

} // namespace svg
