// Whole documents over arbitrary bytes, played as the renderer plays them: opened by the SVG
// document (root finding, root attributes, the multiscreen description), stepped and painted
// for a few frames into a small Cairo raster (past the begins of its animations and discards, and
// back in time once), hit-tested and tabbed through. A quiet HTML engine gives iframes and
// foreignObjects their page views, so that viewports, loads, polls and input reach it.
#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/MultiScreen.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/style/RenderingMode.h"
#include "device/svglib/web/WebKit.h"
#include "device/svglib/web/WebView.h"
#include "utils/URI.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace {

// The bytes as a file-like accessor with no children.
class BytesResAc : public ResAc {
public:
    explicit BytesResAc(std::string bytes)
        : ResAc(nullptr, TYPE_FILE, URI::fromString("file:///fuzz/doc.svg"), URI(), -1), m_strBytes(std::move(bytes))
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

// A page view that takes everything and shows nothing; its status and input mode come from
// the input's first byte.
class QuietWebView : public svg::WebView {
public:
    explicit QuietWebView(uint8_t seed) : m_uSeed(seed) {}
    void setViewport(int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t, int32_t, int32_t) override {}
    void setAlpha(bool) override {}
    void setOpenOptions(Scrollbar, const std::string&, const std::string&, bool, bool, const URI::Origin&) override {}
    bool setXHTML(svg::XMLElement*, const svg::ClockValue&) override { return true; }
    bool setHTML(const std::string&, const URI&, const svg::ClockValue&) override { return true; }
    bool setURI(const URI&, const svg::ClockValue&) override { return true; }
    int32_t pollStatus(svg::TextInputMode& mode) override
    {
        mode = static_cast<svg::TextInputMode>((m_uSeed >> 1) & 3);
        return ++m_nPolls % 3 == 0 ? StatusFirstFrame : StatusNewFrame;
    }
    bool drawsFast(int32_t, int32_t) override { return false; }
    void render(svg::PaintCtx*, const svg::Matrix&, float, const svg::vector<svg::Region>&, float) override {}
    void mouseClick(int32_t, int32_t, svg::EventTrigger::Button, int32_t) override {}
    void mouseDown(int32_t, int32_t, svg::EventTrigger::Button, int32_t) override {}
    void mouseUp(int32_t, int32_t, svg::EventTrigger::Button, int32_t) override {}
    void mouseMove(int32_t, int32_t, int32_t) override {}
    void mouseWheel(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void mouseOut() override {}
    void keyDown(int32_t, int32_t, int32_t) override {}
    void keyUp(int32_t, int32_t, int32_t) override {}
    void keyPress(const std::string&, int32_t) override {}
    void focusIn() override {}
    void focusOut() override {}
    void touchFrame(const std::vector<TouchSlot>&, int32_t) override {}

private:
    uint8_t m_uSeed;
    int m_nPolls = 0;
};

uint8_t g_uSeed = 0;

class QuietWebKit : public svg::WebKit {
public:
    std::shared_ptr<svg::WebView> createWebView(svg::Container*, const URI&, bool) override
    {
        return std::make_shared<QuietWebView>(g_uSeed);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        svg::init(false);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        svg::WebKit::ms_pfnCreateWebKitChromium = [](ResourceFactory*) -> svg::WebKit* { return new QuietWebKit; };
        // Documents run their scripts: the watchdog's clock runs 150 times fast, so its 15 s frame
        // budget is 100 ms.
        svg::TopLevel::ms_pfnWatchdogClock = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count() *
                   150;
        };
        return true;
    }();
    (void)ready;
    if (size < 2)
        return 0;
    static svg::CairoRasterDevice device(svg::sRGB, 64, 64, nullptr);
    std::unique_ptr<svg::CairoPaintCtx> ctx(svg::createCairoRasterCtx(&device, svg::SurfaceARGB, 64, 64, 0, 0));
    svg::RenderLock lock;
    svg::TopLevel root(&lock);
    root.setScriptMemoryLimit(uint64_t(64) << 20);
    root.setScreenId((data[0] & 1) ? "s1" : "");
    root.setHTMLEngine(svg::WebKit::EngineBrowser);
    g_uSeed = data[0];
    svg::Document doc(&root, nullptr, nullptr);
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!doc.open(std::make_shared<BytesResAc>(bytes), ContentType("image/svg+xml")))
        return 0;
    doc.setViewport(64, 64, "xMidYMid meet", "");
    svg::vector<svg::Region> dirty;
    // Frame times in ms: a few close frames, jumps past begins and ends (animations, sets,
    // discards), and one step back in time, which restarts the document's timing.
    const int64_t frames[] = {0, 40, 80, 1200, 3000, 500};
    for (size_t frame = 0; frame < std::size(frames) && doc.root(); ++frame) {
        svg::ClockValue t(svg::ticks(frames[frame] * 1000000LL));
        doc.animateAt(t, ctx.get(), svg::Matrix::identity, svg::Matrix::identity, nullptr, 1.0f, svg::SoundAlignBoth);
        doc.renderAt(t, ctx.get(), svg::Matrix::identity, svg::Matrix::identity, 1.0f, dirty, nullptr, 1.0f,
                     svg::SoundAlignBoth);
        svg::MouseEvent move(svg::Event::MOUSEMOVE, t, nullptr, 0, data[0] % 64, (data[size - 1]) % 64, 0, 0, 0, 0);
        doc.dispatchPointerEvent(ctx.get(), &move);
        doc.moveSVGFocusForward(t);
    }
    if (doc.root() && doc.root()->m_pMultiScreen) {
        std::map<uint32_t, svg::ContentOutput> outputs;
        doc.root()->m_pMultiScreen->getMultiOutputConfig(&doc, doc.currentTime(), "s1", "P1", outputs);
    }
    doc.close();
    return 0;
}
