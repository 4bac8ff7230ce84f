// svg::PDFReader, svg::PDFPage and svg::ScaledPDFPage: one PDF document read through a resource
// accessor, its pages at their natural size, and a page rendered once at a scale into a raster of
// a paint device. The PDF library runs in a child process per document (the program
// telvora-pdf) under the limits of svg::PDFChildSettings; this process never loads it. Readers,
// pages and scaled pages may be used from several threads: a document serves one request of its
// child at a time under its own lock, and a scaled page guards its raster with its own mutex
// (order: the page's mutex, then the document's lock; never the other way round).
#pragma once

#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/paint/Surface.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ResAc;

namespace svg {

class PaintCtx;
class PaintDevice;
class RasterSurface;
class PDFPage;
class ScaledPDFPage;

// Limits of the PDF child processes: process-wide settings read with relaxed atomics; any thread.
// A child that grows past the address space, or takes longer than the time for one request (the
// opening, a page size or a page rendering), is killed and that request fails as a PDF error.
struct PDFChildSettings {
    static constexpr int64_t kDefaultAddressSpace = int64_t(1) << 30; // 1 GiB
    static constexpr int32_t kDefaultMillisPerPage = 10000;           // 10 s
    // 0 or less restores the default.
    static void setAddressSpace(int64_t bytes);
    static int64_t addressSpace();
    static void setMillisPerPage(int32_t millis);
    static int32_t millisPerPage();
    // The child program; empty: beside the running program, else where it is installed.
    static void setProgram(const std::string& path);
};

// Failures never throw: they are logged as warnings on the media logger and leave the object
// failed (no document, a page of size 0, a scaled page without raster). Only a lock that cannot
// be taken throws std::system_error.
class PDFReader {
public:
    virtual ~PDFReader() = default;
    // The document loaded.
    virtual explicit operator bool() const = 0;
    // 0 when the document did not load.
    virtual int getNumPages() const = 0;
    virtual std::shared_ptr<PDFPage> makePage(int index) = 0;
    virtual std::shared_ptr<ScaledPDFPage> makeScaledPage(const std::shared_ptr<PDFPage>& page, float scaleX,
                                                          float scaleY) = 0;

    // A 1-based page number in text (a URI fragment) as a 0-based index: only an unsigned run of
    // decimal digits whose value lies in 1 … 2147483647 gives value − 1; everything else gives 0.
    static int pageNum(const std::string& text);
};

class PDFPage {
public:
    virtual ~PDFPage() = default;

    float m_fWidth = 0;  // PDF points; 0 until loaded
    float m_fHeight = 0; // PDF points; 0 until loaded
    int32_t m_nIndex = 0;
    bool m_bFailed = false;      // loading the page failed
    bool m_bTransparent = false; // rendered onto transparent pixels (ARGB) instead of white (RGB)
    std::string m_strName;       // document URI text for reports; filled only when profiling
};

class ScaledPDFPage {
public:
    // Pixel size: round(scale × page size), halves away from zero.
    ScaledPDFPage(const std::shared_ptr<PDFPage>& page, float scaleX, float scaleY);
    virtual ~ScaledPDFPage();
    ScaledPDFPage(const ScaledPDFPage&) = delete;
    ScaledPDFPage& operator=(const ScaledPDFPage&) = delete;

    // Renders once for the device: a pixel size ≤ 0 or a failed doRender marks the page failed;
    // later calls return at once until clearAllCache.
    void render(PaintDevice* device);
    // A raster exists or rendering failed.
    bool rendered();
    // The raster's surface for that back end; null without raster.
    Surface::Ptr getSurfaceOut(Backend backend);
    // The raster, owned by this page; may be null.
    RasterSurface* getRasterOut();
    // Drops the raster and the failure, so that the next render tries again.
    void clearAllCache(PaintCtx* ctx);

    const std::shared_ptr<PDFPage>& page() const { return m_pPage; }
    float scaleX() const { return m_fScaleX; }
    float scaleY() const { return m_fScaleY; }
    int32_t pixelWidth() const { return m_nWidth; }
    int32_t pixelHeight() const { return m_nHeight; }
    bool failed();

protected:
    // Called under m_lock with a positive pixel size; fills m_pRaster. False on failure.
    virtual bool doRender(PaintDevice* device) = 0;

    std::shared_ptr<PDFPage> m_pPage;
    float m_fScaleX, m_fScaleY;
    int32_t m_nWidth, m_nHeight;
    bool m_bFailed = false;
    std::mutex m_lock; // guards m_bFailed and m_pRaster
    std::unique_ptr<RasterSurface> m_pRaster;
};

// The reader over the accessor, or null when the document did not load.
std::shared_ptr<PDFReader> popplerReaderFactory(const std::shared_ptr<ResAc>& resource);
// A reader over the accessor that always exists; operator bool tells whether the document loaded.
std::shared_ptr<PDFReader> newPopplerReader(const std::shared_ptr<ResAc>& resource);
// Engine shutdown; the PDF library lives in the child processes, so nothing is left to release.
void finiPDF();

} // namespace svg
