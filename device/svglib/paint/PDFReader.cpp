// The PDF reader interface: page numbers from URI fragments and the render-once scaled page.
#include "device/svglib/paint/PDFReader.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/RasterSurface.h"
#include "utils/qovlog.h"

#include <cmath>
#include <limits>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MEDIA));

// NaN fails r == r. The range is tested before the cast because converting an out-of-range double
// to an integer is undefined.
int32_t roundPixels(double v)
{
    // Halves away from zero; sizes beyond the 32-bit range count as unusable (0).
    const double r = std::round(v);
    if (!(r == r) || r > std::numeric_limits<int32_t>::max() || r < std::numeric_limits<int32_t>::min())
        return 0;
    return static_cast<int32_t>(r);
}

} // namespace

// "12" gives 11 and "007" gives 6. Empty text, "0", "-3" and "4a" all give 0, the same result as
// "1", so a caller cannot tell a bad number from the first page.
int PDFReader::pageNum(const std::string& text)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    if (i == text.size())
        return 0;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is below 2^31 before the next multiplication and the
        // 64-bit sum cannot overflow however long the text is.
        if (value > std::numeric_limits<int32_t>::max())
            return 0;
    }
    if (negative || value < 1)
        return 0;
    return static_cast<int>(value - 1);
}

// A width of 595 at scale 1.5 is 892.5 and becomes 893 pixels. A null page gives size 0, which
// render turns into a failure.
ScaledPDFPage::ScaledPDFPage(const std::shared_ptr<PDFPage>& page, float scaleX, float scaleY)
    : m_pPage(page), m_fScaleX(scaleX), m_fScaleY(scaleY),
      m_nWidth(page ? roundPixels(double(scaleX) * page->m_fWidth) : 0),
      m_nHeight(page ? roundPixels(double(scaleY) * page->m_fHeight) : 0)
{
}

ScaledPDFPage::~ScaledPDFPage() = default;

// The lock is held through doRender, so a second caller waits and then finds the result. The mutex
// is not recursive: doRender must not call rendered, failed, getRasterOut or the other locking
// methods.
void ScaledPDFPage::render(PaintDevice* device)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pRaster || m_bFailed)
        return;
    if (m_nWidth <= 0 || m_nHeight <= 0 || !device) {
        m_bFailed = true;
        return;
    }
    // A hostile page size at a large scale must not ask for unbounded pixel memory.
    if (!ImageLimits::acceptable(m_nWidth, m_nHeight, 4)) {
        QOVLOG_WARN(s_log, "Cannot render PDF page %d at %dx%d: larger than the decode limit.",
                    m_pPage ? m_pPage->m_nIndex + 1 : 0, m_nWidth, m_nHeight);
        m_bFailed = true;
        return;
    }
    if (!doRender(device))
        m_bFailed = true;
}

bool ScaledPDFPage::rendered()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pRaster || m_bFailed;
}

bool ScaledPDFPage::failed()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bFailed;
}

Surface::Ptr ScaledPDFPage::getSurfaceOut(Backend backend)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pRaster ? m_pRaster->getSurface(backend) : nullptr;
}

// The lock covers only the read of the pointer; the raster itself lives until clearAllCache or the
// destruction of this page.
RasterSurface* ScaledPDFPage::getRasterOut()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pRaster.get();
}

void ScaledPDFPage::clearAllCache(PaintCtx*)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Frees the raster, so pointers taken from getRasterOut must no longer be used.
    m_pRaster.reset();
    m_bFailed = false;
}

} // namespace svg
