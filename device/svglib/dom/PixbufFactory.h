// svg::PixbufFactory: the player's built-in pictures (edit arrows and frames, placeholders,
// time-stamp digits, the chessboard, multiscreen screens), PNG files in the "icons" folder of
// the shared-data directory, decoded for a paint context on request and optionally cached.
// Any thread: every access to the cache takes the factory's mutex. A cached picture stays
// valid until the next clear(), which runs only while no frame is painted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace svg {

class PaintCtx;
class Pixbuf;

class PixbufFactory {
public:
    enum StockPixbuf : int32_t {
        PosArrow1 = 0,
        PosArrow2 = 1,
        PosArrow3 = 2,
        PosArrow4 = 3,
        RotArrow1 = 4,
        RotArrow2 = 5,
        RotArrow3 = 6,
        RotArrow4 = 7,
        MediaBox = 8,
        MediaBoxHi = 9,
        OuterMediaFrame = 10,
        ImageNotFound = 11,
        VideoNotFound = 12,
        Time0 = 13,
        Time1 = 14,
        Time2 = 15,
        Time3 = 16,
        Time4 = 17,
        Time5 = 18,
        Time6 = 19,
        Time7 = 20,
        Time8 = 21,
        Time9 = 22,
        TimeColon = 23,
        TimeDot = 24,
        TimeFps = 25,
        Chessboard = 26,
        MultiscreenIdError = 27,
        MultiscreenNotSupported = 28,
        MultiscreenBoxHi = 29,
        StockPixbufCount = 30,
    };

    // File names indexed by StockPixbuf.
    static const char* const szStockFile[StockPixbufCount];

    // Pictures come from shareDir + "icons/"; by default the application's shared-data folder.
    PixbufFactory();
    explicit PixbufFactory(std::string shareDir);
    ~PixbufFactory();
    PixbufFactory(const PixbufFactory&) = delete;
    PixbufFactory& operator=(const PixbufFactory&) = delete;

    // The picture decoded for ctx; null when its file cannot be loaded (nothing is cached
    // then). cached: the factory owns it and hands out the same object until clear();
    // otherwise every call makes a new picture the caller owns.
    Pixbuf* getStockPixbuf(PaintCtx* ctx, StockPixbuf picture, bool cached);
    // Deletes every cached picture.
    void clear();

    const std::string& shareDir() const { return m_strShareDir; }
    size_t cachedCount() const;

private:
    std::string m_strShareDir;
    std::map<StockPixbuf, Pixbuf*> m_mapCache; // owned pictures
    mutable std::mutex m_lock;                 // guards m_mapCache
};

} // namespace svg
