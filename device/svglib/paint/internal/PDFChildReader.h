// The PDF reader over the PDF child program (telvora-pdf): the document's bytes are read once
// into a sealed memory file, a child process of its own opens them under an address-space and a
// time limit, answers page sizes and renders pages into shared memory that the player copies into
// a device raster. A child that dies, overruns its time or grows past the memory limit is the PDF
// error of that request; the next request starts a new child. Folder-private: callers use
// PDFReader.h.
#pragma once

#include "device/svglib/paint/PDFReader.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace svg {

// The document and its child, shared by the reader and its pages; kills the child when the last
// of them goes. Any thread: one request at a time, under m_lock.
class PDFChildDocument {
public:
    // Reads the whole length into shared memory and starts the child; a resource of unknown
    // length is refused. Failures are logged on the media logger.
    explicit PDFChildDocument(const std::shared_ptr<ResAc>& resource);
    ~PDFChildDocument();
    PDFChildDocument(const PDFChildDocument&) = delete;
    PDFChildDocument& operator=(const PDFChildDocument&) = delete;

    bool loaded() const { return m_bLoaded; }
    int pages() const { return m_nPages; }
    const std::string& uri() const { return m_strURI; }

    // Page size in points and the mask of unplayed features (attachment 1, movie 2, sound 4,
    // screen 8, 3D 16). False when the page does not exist or the child failed.
    bool pageSize(int index, double& width, double& height, unsigned& features);
    // Renders the page into `pixels` (stride × height bytes, cleared or white as the page
    // needs) through a shared buffer. False, logged, when the child fails, dies or overruns.
    bool render(int index, int width, int height, float scaleX, float scaleY, bool transparent, unsigned char* pixels,
                int stride);

    // Process id of the running child, 0 when none (tests).
    pid_t childPid();

private:
    // Starts the child on the document when none runs; false when it cannot open it.
    bool ensureChild(std::string* error);
    // Sends one request line (with a descriptor when not -1) and waits for one answer line within
    // the time limit, watching the child's memory; kills the child on any failure.
    bool ask(const std::string& request, int fd, std::string& answer, std::string& why);
    void killChild();

    std::mutex m_lock; // guards everything below but the constant document facts
    std::string m_strURI;
    int m_iDocumentFd = -1; // the sealed memory file with the document's bytes
    pid_t m_iChild = 0;
    int m_iSocket = -1;
    std::string m_strPending; // bytes read past the last answer line
    bool m_bLoaded = false;
    int m_nPages = 0;
};

class PDFChildReader : public PDFReader {
public:
    explicit PDFChildReader(const std::shared_ptr<PDFChildDocument>& document) : m_pDocument(document) {}
    explicit operator bool() const override;
    int getNumPages() const override;
    std::shared_ptr<PDFPage> makePage(int index) override;
    std::shared_ptr<ScaledPDFPage> makeScaledPage(const std::shared_ptr<PDFPage>& page, float scaleX,
                                                  float scaleY) override;

    std::shared_ptr<PDFChildDocument> m_pDocument;
};

class PDFChildPage : public PDFPage {
public:
    PDFChildPage(const std::shared_ptr<PDFChildDocument>& document, int index);

    std::shared_ptr<PDFChildDocument> m_pDocument;
};

class ScaledPDFChildPage : public ScaledPDFPage {
public:
    using ScaledPDFPage::ScaledPDFPage;

protected:
    bool doRender(PaintDevice* device) override;
};

} // namespace svg
