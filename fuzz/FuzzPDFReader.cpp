// PDF documents from the network: arbitrary bytes served by a data accessor of known length are
// loaded, counted, and their first pages loaded and rendered small, each document by a PDF child
// process under its memory and time limits (a shorter time here, so that an input that makes the
// library work for ever costs two seconds). The reader must never crash, report a page count
// without a document, or give a scaled page a raster it did not render.
#include "device/resac/ResAc.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/URI.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class BytesAccessor : public ResAc {
public:
    BytesAccessor(const uint8_t* data, size_t size)
        : ResAc(nullptr, TYPE_DATA, URI::fromString("data:application/pdf,fuzz"), URI(), 0), m_pData(data),
          m_nSize(size)
    {
        m_iLength = static_cast<int64_t>(size);
        m_bLengthKnown = true;
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        const size_t at = static_cast<size_t>(std::max<int64_t>(0, m_iPos));
        const size_t n = at >= m_nSize ? 0 : std::min(count, m_nSize - at);
        if (n)
            std::memcpy(buffer, m_pData + at, n);
        m_iPos += static_cast<int64_t>(n);
        return n;
    }
    void close() override { m_iPos = 0; }
    int64_t seek(int64_t offset, Seek) override { return m_iPos = offset; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t count) override { return count; }
    bool eof() const override { return static_cast<size_t>(m_iPos) >= m_nSize; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static svg::CairoRasterDevice device(svg::sRGB, 256, 256, nullptr);
    static const bool limited = [] {
        svg::PDFChildSettings::setMillisPerPage(2000);
        return true;
    }();
    (void)limited;
    auto reader = device.createPDFReader(std::make_shared<BytesAccessor>(data, size));
    if (!reader)
        std::abort();
    const int pages = reader->getNumPages();
    if (!*reader && pages != 0)
        std::abort();
    for (int i = 0; i < std::min(pages, 2); ++i) {
        auto page = reader->makePage(i);
        if (page->m_bFailed)
            continue;
        // At most 64 pixels across, whatever size the page claims.
        const float side = std::max(page->m_fWidth, page->m_fHeight);
        const float scale = side > 0 ? std::min(1.0f, 64.0f / side) : 1.0f;
        auto scaled = reader->makeScaledPage(page, scale, scale);
        scaled->render(&device);
        if (!scaled->rendered())
            std::abort();
        if (svg::RasterSurface* raster = scaled->getRasterOut())
            if (raster->getWidth() != scaled->pixelWidth() || raster->getHeight() != scaled->pixelHeight())
                std::abort();
    }
    return 0;
}
