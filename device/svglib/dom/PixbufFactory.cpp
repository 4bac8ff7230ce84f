/*
 * Loads built-in pictures by enum value from the icons folder. A request checks the range, takes
 * the mutex, looks in the cache if asked to, and otherwise decodes the file. Cached pictures are
 * raw pointers that the map owns until clear(), which the destructor also calls; uncached ones
 * never enter the map.
 */
#include "device/svglib/dom/PixbufFactory.h"

#include "device/svglib/graphics/Pixbuf.h"
#include "utils/AppPaths.h"

#include <memory>

namespace svg {

// Positions must follow StockPixbuf: Chessboard is 26, so chessboard.png stands at index 26.
const char* const PixbufFactory::szStockFile[StockPixbufCount] = {
    "pos_arrow_1.png",
    "pos_arrow_2.png",
    "pos_arrow_3.png",
    "pos_arrow_4.png",
    "rot_arrow_1.png",
    "rot_arrow_2.png",
    "rot_arrow_3.png",
    "rot_arrow_4.png",
    "media_box.png",
    "media_box_hi.png",
    "outer_media_frame.png",
    "image_not_found.png",
    "video_not_found.png",
    "time_0.png",
    "time_1.png",
    "time_2.png",
    "time_3.png",
    "time_4.png",
    "time_5.png",
    "time_6.png",
    "time_7.png",
    "time_8.png",
    "time_9.png",
    "time_colon.png",
    "time_dot.png",
    "time_fps.png",
    "chessboard.png",
    "multiscreen_id_error.png",
    "multiscreen_not_supported.png",
    "multiscreen_box_hi.png",
};

PixbufFactory::PixbufFactory() : PixbufFactory(qovShareDir()) {}

PixbufFactory::PixbufFactory(std::string shareDir) : m_strShareDir(std::move(shareDir)) {}

PixbufFactory::~PixbufFactory()
{
    clear();
}

Pixbuf* PixbufFactory::getStockPixbuf(PaintCtx* ctx, StockPixbuf picture, bool cached)
{
    if (picture < 0 || picture >= StockPixbufCount)
        return nullptr;
    // Held through the decoding, so two threads asking for one cached picture cannot both make it
    // and overwrite the map's only pointer.
    std::lock_guard<std::mutex> lock(m_lock);
    if (cached) {
        auto it = m_mapCache.find(picture);
        if (it != m_mapCache.end())
            return it->second;
    }
    auto pixbuf = std::make_unique<Pixbuf>();
    // No slash is added before icons, so the folder name must bring its own.
    if (!pixbuf->setData(ctx, m_strShareDir + "icons/" + szStockFile[picture]) || !pixbuf->getSurface())
        return nullptr;
    if (cached)
        m_mapCache[picture] = pixbuf.get();
    return pixbuf.release();
}

void PixbufFactory::clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& entry : m_mapCache)
        delete entry.second;
    m_mapCache.clear();
}

size_t PixbufFactory::cachedCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_mapCache.size();
}

} // namespace svg
