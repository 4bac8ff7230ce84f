// The PDF reader on poppler-glib: the library guard with the one process-wide lock, the document
// read in blocks through a seekable stream over the resource accessor, its pages and the scaled
// page that poppler renders through Cairo straight into a device raster. Folder-private: callers
// use PDFReader.h.
#pragma once

#include "device/svglib/paint/PDFReader.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _PopplerDocument;
struct _PopplerPage;

namespace svg {

class PopplerLib {
public:
    // Serialises every poppler call of the process, the stream reads poppler makes included.
    static std::mutex ms_lockPDF;
    // The guard; null while the library is uninitialised. Guarded by ms_lockPDF.
    static PopplerLib* ms_pPDFLib;

    // Called with ms_lockPDF held: initialises when needed.
    static void ensureInitialised();
    // Names the features poppler can tell about that this player does not show:
    // "Unsupported PDF feature: %s" on the media logger.
    static void unsupported(const char* feature);
    // The error text of a poppler error code (0 success … 6 page), "Unknown error %lu" beyond.
    static std::string errorText(unsigned long code);
};

// Shared by the reader and its pages; closes poppler's document and releases the accessor when
// the last of them goes.
class PopplerDocument {
public:
    // Reads the whole length block by block; a resource of unknown length is refused.
    explicit PopplerDocument(const std::shared_ptr<ResAc>& resource);
    ~PopplerDocument();
    PopplerDocument(const PopplerDocument&) = delete;
    PopplerDocument& operator=(const PopplerDocument&) = delete;

    // The block callback poppler's reads end in (under the library lock): `size` bytes at
    // `position`; seeks the accessor only when the position is not the current one. True when
    // exactly `size` bytes arrived; a short read or an accessor exception is logged and false.
    bool getBlock(int64_t position, unsigned char* buffer, size_t size);

    std::shared_ptr<ResAc> m_pResource;
    _PopplerDocument* m_pDocument = nullptr; // null when loading failed
    int64_t m_iPos = 0;                      // current stream position of the accessor
    int64_t m_iLength = 0;                   // content length
    std::string m_strURI;                    // accessor URI text without credentials
    std::vector<unsigned char> m_aBlock;     // the last block read from the accessor
    int64_t m_iBlockPos = -1;                // where m_aBlock starts; -1 when empty
};

class PopplerReader : public PDFReader {
public:
    explicit PopplerReader(const std::shared_ptr<PopplerDocument>& document) : m_pDocument(document) {}
    explicit operator bool() const override;
    int getNumPages() const override;
    std::shared_ptr<PDFPage> makePage(int index) override;
    std::shared_ptr<ScaledPDFPage> makeScaledPage(const std::shared_ptr<PDFPage>& page, float scaleX,
                                                  float scaleY) override;

    std::shared_ptr<PopplerDocument> m_pDocument;
};

class PopplerPage : public PDFPage {
public:
    PopplerPage(const std::shared_ptr<PopplerDocument>& document, int index);
    ~PopplerPage() override;

    std::shared_ptr<PopplerDocument> m_pDocument;
    _PopplerPage* m_pPage = nullptr; // null when loading failed
};

class ScaledPopplerPage : public ScaledPDFPage {
public:
    using ScaledPDFPage::ScaledPDFPage;

protected:
    bool doRender(PaintDevice* device) override;
};

} // namespace svg
