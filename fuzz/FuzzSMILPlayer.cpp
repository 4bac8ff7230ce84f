// SMIL presentations over arbitrary bytes, played as the renderer plays them: opened by the SMIL
// player (root and body finding), stepped and painted for a few frames into a small Cairo raster
// (layout, regions, stacking, media references that reach no files), hit-tested and restarted.
#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/URI.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The bytes as a file-like accessor with no children.
class BytesResAc : public ResAc {
public:
    explicit BytesResAc(std::string bytes)
        : ResAc(nullptr, TYPE_FILE, URI::fromString("file:///fuzz/doc.smil"), URI(), -1), m_strBytes(std::move(bytes))
    {
        m_iLength = static_cast<int64_t>(m_strBytes.size());
        m_bLengthKnown = true;
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        size_t n = std::min(count, m_strBytes.size() - m_nPos);
        std::memcpy(buffer, m_strBytes.data() + m_nPos, n);
        m_nPos += n;
        return n;
    }
    int64_t seek(int64_t offset, Seek) override
    {
        m_nPos = std::min(static_cast<size_t>(std::max<int64_t>(offset, 0)), m_strBytes.size());
        return static_cast<int64_t>(m_nPos);
    }
    void close() override
    {
        m_nPos = 0;
        ResAc::close();
    }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return m_nPos == m_strBytes.size(); }

private:
    std::string m_strBytes;
    size_t m_nPos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        svg::init(false);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
    if (size < 2)
        return 0;
    static svg::CairoRasterDevice device(svg::sRGB, 64, 64, nullptr);
    std::unique_ptr<svg::CairoPaintCtx> ctx(svg::createCairoRasterCtx(&device, svg::SurfaceARGB, 64, 64, 0, 0));
    svg::RenderLock lock;
    svg::TopLevel root(&lock);
    svg::SMILPlayer player(&root, nullptr, nullptr);
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!player.open(std::make_shared<BytesResAc>(bytes), ContentType(std::string("application/smil"))))
        return 0;
    // The first byte chooses the viewport's aspect and whether the fill is a paint or junk.
    player.setViewport(64, 48, (data[0] & 1) ? "xMidYMid meet" : "none", (data[0] & 2) ? "#336699" : "#zz");
    svg::vector<svg::Region> dirty;
    for (int frame = 0; frame < 3 && player.hasRootElement(); ++frame) {
        svg::ClockValue t(svg::ticks(frame * 40000000LL));
        player.animateAt(t, ctx.get(), svg::Matrix::identity, svg::Matrix::identity, nullptr, 1.0f,
                         svg::SoundAlignBoth);
        player.renderAt(t, ctx.get(), svg::Matrix::identity, svg::Matrix::identity, 1.0f, dirty, nullptr, 1.0f,
                        svg::SoundAlignBoth);
        svg::MouseEvent move(svg::Event::MOUSEMOVE, t, nullptr, 0, data[0] % 64, (data[size - 1]) % 64, 0, 0, 0, 0);
        player.dispatchPointerEvent(ctx.get(), &move);
        if (frame == 1 && (data[0] & 4))
            player.doRestart(t);
    }
    float w = 0, h = 0;
    player.getSuggestedViewPortSize(w, h, 64, 48, false);
    player.close();
    return 0;
}
