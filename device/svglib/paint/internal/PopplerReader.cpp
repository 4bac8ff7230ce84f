// The PDF reader on poppler-glib. poppler has no unsupported-feature callback and no page
// transparency query: the features it can tell (attachments, signatures, movie, sound, screen and
// 3D annotations) are named after loading, and pages render onto white unless marked transparent.
#include "device/svglib/paint/internal/PopplerReader.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "utils/qovlog.h"

#include <cairo.h>
#include <gio/gio.h>
#include <poppler.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MEDIA));

// Blocks read from the accessor: poppler reads a kilobyte at a time, mostly in order.
constexpr size_t kBlockSize = 65536;

// Error codes of the texts below.
enum PDFError : unsigned long {
    kSuccess = 0,
    kUnknown = 1,
    kFile = 2,
    kFormat = 3,
    kPassword = 4,
    kSecurity = 5,
    kPage = 6
};

// GLib error codes are meaningful within their domain alone, so the domain is compared before the
// code. A null error gives the unknown code.
unsigned long errorCode(const GError* error)
{
    if (!error)
        return kUnknown;
    if (error->domain == POPPLER_ERROR) {
        switch (error->code) {
        case POPPLER_ERROR_ENCRYPTED:
            return kPassword;
        case POPPLER_ERROR_OPEN_FILE:
            return kFile;
        case POPPLER_ERROR_INVALID:
        case POPPLER_ERROR_BAD_CATALOG:
        case POPPLER_ERROR_DAMAGED:
            return kFormat;
        default:
            return kUnknown;
        }
    }
    // The stream over the accessor failed: the block read has logged why.
    if (error->domain == G_IO_ERROR)
        return kFile;
    return kUnknown;
}

// ---- the seekable stream over the accessor ------------------------------------------------

struct ResAcStream {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent, and toStream relies on the same layout.
    GInputStream parent;
    PopplerDocument* document; // not owned; outlives the stream's use
    // Where poppler reads next. It is separate from the accessor's own position, which getBlock
    // tracks in m_iPos.
    goffset position;
};
struct ResAcStreamClass {
    GInputStreamClass parent;
};

GType resAcStreamType();

ResAcStream* toStream(gpointer p)
{
    return reinterpret_cast<ResAcStream*>(p);
}

// Follows the GInputStream contract: 0 at the end, -1 with the error set on failure, otherwise the
// byte count. With a length of 1000 at position 900, a request for 1024 bytes is cut to 100. The
// position moves only after a successful read.
gssize streamRead(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error)
{
    ResAcStream* s = toStream(stream);
    const int64_t left = s->document->m_iLength - s->position;
    const size_t n = static_cast<size_t>(std::clamp<int64_t>(left, 0, static_cast<int64_t>(count)));
    if (n == 0)
        return 0;
    if (!s->document->getBlock(s->position, static_cast<unsigned char*>(buffer), n)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "read failed");
        return -1;
    }
    s->position += static_cast<goffset>(n);
    return static_cast<gssize>(n);
}

goffset streamTell(GSeekable* seekable)
{
    return toStream(seekable)->position;
}

gboolean streamCanSeek(GSeekable*)
{
    return TRUE;
}

// Moves the stream's position without touching the accessor; getBlock seeks later if it has to.
// The end itself is a valid target, and a refused seek leaves the position as it was. With length
// 1000, an offset of -10 from the end gives 990.
gboolean streamSeek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*, GError** error)
{
    ResAcStream* s = toStream(seekable);
    int64_t base = 0;
    if (type == G_SEEK_CUR)
        base = s->position;
    else if (type == G_SEEK_END)
        base = s->document->m_iLength;
    const int64_t target = base + offset;
    if (target < 0 || target > s->document->m_iLength) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "seek outside the document");
        return FALSE;
    }
    s->position = target;
    return TRUE;
}

gboolean streamCanTruncate(GSeekable*)
{
    return FALSE;
}

gboolean streamTruncate(GSeekable*, goffset, GCancellable*, GError** error)
{
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "read-only");
    return FALSE;
}

// Reading is all that is overridden; skipping and closing stay with GInputStream's defaults.
void resAcStreamClassInit(gpointer klass, gpointer)
{
    G_INPUT_STREAM_CLASS(klass)->read_fn = streamRead;
}

// The document is still null here, so whoever creates the stream must set it before the first
// read.
void resAcStreamInstanceInit(GTypeInstance* instance, gpointer)
{
    toStream(instance)->document = nullptr;
    toStream(instance)->position = 0;
}

void resAcStreamSeekableInit(gpointer g, gpointer)
{
    auto* iface = static_cast<GSeekableIface*>(g);
    iface->tell = streamTell;
    iface->can_seek = streamCanSeek;
    iface->seek = streamSeek;
    iface->can_truncate = streamCanTruncate;
    iface->truncate_fn = streamTruncate;
}

// The type name may be registered once per process, which the static initialiser ensures even with
// several threads. The seekable interface is added before the type is handed out, so no instance
// exists without it.
GType resAcStreamType()
{
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(ResAcStreamClass);
        info.class_init = resAcStreamClassInit;
        info.instance_size = sizeof(ResAcStream);
        info.instance_init = resAcStreamInstanceInit;
        GType t = g_type_register_static(G_TYPE_INPUT_STREAM, "QovResAcPDFStream", &info, GTypeFlags(0));
        GInterfaceInfo seekable{};
        seekable.interface_init = resAcStreamSeekableInit;
        g_type_add_interface_static(t, G_TYPE_SEEKABLE, &seekable);
        return t;
    }();
    return type;
}

// Features a page carries that the player does not play.
void reportPageFeatures(::PopplerPage* page)
{
    // Makes poppler calls, so the caller holds ms_lockPDF. A page without annotations gives an
    // empty list and the loop does not run.
    GList* mapping = poppler_page_get_annot_mapping(page);
    // Each feature named once per page.
    bool seen[5] = {};
    // The index picks the slot in seen, so it must stay below 5. A page with three movies logs
    // "Movie" once.
    auto once = [&](int i, const char* feature) {
        if (!seen[i]) {
            seen[i] = true;
            PopplerLib::unsupported(feature);
        }
    };
    for (GList* l = mapping; l; l = l->next) {
        auto* m = static_cast<PopplerAnnotMapping*>(l->data);
        if (!m || !m->annot)
            continue;
        switch (poppler_annot_get_annot_type(m->annot)) {
        case POPPLER_ANNOT_FILE_ATTACHMENT:
            once(0, "Attachment");
            break;
        case POPPLER_ANNOT_MOVIE:
            once(1, "Movie");
            break;
        case POPPLER_ANNOT_SOUND:
            once(2, "Sound");
            break;
        case POPPLER_ANNOT_SCREEN:
            once(3, "Screen");
            break;
        case POPPLER_ANNOT_3D:
            once(4, "3D");
            break;
        default:
            break;
        }
    }
    // The list and its entries were handed to this function, so it has to free them.
    poppler_page_free_annot_mapping(mapping);
}

// Poppler's own messages about damaged content go to the media logger at debug level, not to
// standard error.
void popplerLog(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer)
{
    QOVLOG_DEBUG(s_log, "%s: %s", domain ? domain : "poppler", message ? message : "");
}

// The engine's shutdown reaches finiPDF through its hook.
struct Registration {
    // Runs during static initialisation, so the hook is in place before any document is opened.
    Registration() { EngineHooks::ms_pfnFiniPDF = &finiPDF; }
} s_registration;

} // namespace

// Every poppler call here is made under this one lock, whichever document it concerns. It is not
// recursive, so code that holds it must not let go of the last reference to a PopplerDocument,
// whose destructor takes it again.
std::mutex PopplerLib::ms_lockPDF;
PopplerLib* PopplerLib::ms_pPDFLib = nullptr;

// The caller must hold ms_lockPDF, because the pointer is tested and set without further
// protection. Callers repeat this before using poppler, since finiPDF may have run in between.
void PopplerLib::ensureInitialised()
{
    if (ms_pPDFLib)
        return;
    // Outlives the library object, so starting again after finiPDF does not install a second
    // handler.
    static bool handlerInstalled = false;
    if (!handlerInstalled) {
        // Error-level messages are left out of the mask and stay with GLib's own handling, which
        // is fatal.
        g_log_set_handler("Poppler", GLogLevelFlags(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR), popplerLog, nullptr);
        handlerInstalled = true;
    }
    ms_pPDFLib = new PopplerLib;
}

void PopplerLib::unsupported(const char* feature)
{
    QOVLOG_WARN(s_log, "Unsupported PDF feature: %s", feature);
}

// Codes outside the enum keep their number in the text: 9 gives "Unknown error 9".
std::string PopplerLib::errorText(unsigned long code)
{
    switch (code) {
    case kSuccess:
        return "Success";
    case kUnknown:
        return "Unknown error";
    case kFile:
        return "File not found or could not be opened";
    case kFormat:
        return "File not in PDF format or corrupted";
    case kPassword:
        return "Password required or incorrect password";
    case kSecurity:
        return "Unsupported security scheme";
    case kPage:
        return "Page not found or content error";
    default:
        return "Unknown error " + std::to_string(code);
    }
}

// May run more than once, and while documents are still alive: deleting null does nothing, and a
// later use creates the library object again.
void finiPDF()
{
    std::lock_guard<std::mutex> hold(PopplerLib::ms_lockPDF);
    delete PopplerLib::ms_pPDFLib;
    PopplerLib::ms_pPDFLib = nullptr;
}

// ---- document ----------------------------------------------------------------------------

PopplerDocument::PopplerDocument(const std::shared_ptr<ResAc>& resource) : m_pResource(resource)
{
    // Each early return leaves m_pDocument unset, which the reader's operator bool reports as a
    // failed load.
    if (!m_pResource)
        return;
    m_strURI = m_pResource->getURIUserStr();
    // Poppler is given a fixed length, and the stream needs it to seek from the end and to cut
    // reads short.
    if (!m_pResource->isLengthKnown() || m_pResource->length() < 0) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: need the document length.", m_strURI.c_str());
        return;
    }
    m_iLength = m_pResource->length();
    // Taken from the accessor so that the first getBlock seeks only if it starts somewhere else.
    m_iPos = m_pResource->position();

    std::lock_guard<std::mutex> hold(PopplerLib::ms_lockPDF);
    PopplerLib::ensureInitialised();
    auto* stream = toStream(g_object_new(resAcStreamType(), nullptr));
    // A plain pointer back to this object, set before poppler can read. Poppler may read through
    // it as long as its document lives, so this object must neither move nor go earlier.
    stream->document = this;
    GError* error = nullptr;
    // An empty password: an encrypted document opens only when it needs none to be read.
    m_pDocument = poppler_document_new_from_stream(G_INPUT_STREAM(stream), m_iLength, nullptr, nullptr, &error);
    // Poppler keeps its own reference to the stream while the document lives.
    g_object_unref(stream);
    if (!m_pDocument) {
        const std::string text = PopplerLib::errorText(errorCode(error));
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: %s.", m_strURI.c_str(), text.c_str());
        if (error)
            g_error_free(error);
        return;
    }
    // Reached only after a successful load. These are properties of the whole document;
    // annotations are reported page by page.
    if (poppler_document_has_attachments(m_pDocument))
        PopplerLib::unsupported("Attachment");
    if (poppler_document_get_n_signatures(m_pDocument) > 0)
        PopplerLib::unsupported("Digital_Signature");
}

// The poppler document goes first, because its stream still points at this object and reads
// through the resource. The resource is released after the lock has been dropped.
PopplerDocument::~PopplerDocument()
{
    if (m_pDocument) {
        std::lock_guard<std::mutex> hold(PopplerLib::ms_lockPDF);
        PopplerLib::ensureInitialised();
        g_object_unref(m_pDocument);
        m_pDocument = nullptr;
    }
    m_pResource.reset();
}

// Fills the buffer completely or returns false. Poppler reaches it through streamRead during calls
// made under ms_lockPDF, which is what protects the cached block and the positions.
bool PopplerDocument::getBlock(int64_t position, unsigned char* buffer, size_t size)
{
    // Served from the last block when it holds the whole request.
    if (m_iBlockPos >= 0 && position >= m_iBlockPos &&
        position + static_cast<int64_t>(size) <= m_iBlockPos + static_cast<int64_t>(m_aBlock.size())) {
        std::memcpy(buffer, m_aBlock.data() + (position - m_iBlockPos), size);
        return true;
    }
    // Reads a full block ahead, but not past the end and never less than was asked for. With
    // length 100000, a request for 1024 bytes at 90000 fetches 10000; at position 0 it fetches
    // 65536.
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(std::max(size, kBlockSize), std::max<int64_t>(m_iLength - position, int64_t(size))));
    try {
        // Reads that follow one another need no seek. After an exception m_iPos is -1, which
        // matches no valid position and forces one.
        if (position != m_iPos) {
            m_pResource->seek(position, Resource::FROM_START);
            m_iPos = position;
        }
        m_aBlock.resize(want);
        m_iBlockPos = position;
        size_t filled = 0;
        // The accessor may return less than requested, so reading goes on until the block is full
        // or a read gives 0.
        while (filled < want) {
            const size_t n = m_pResource->read(m_aBlock.data() + filled, want - filled, false);
            if (n == 0)
                break;
            filled += n;
        }
        m_iPos = position + static_cast<int64_t>(filled);
        m_aBlock.resize(filled);
        // A short block still serves if it covers the request. Otherwise -1 marks the cache as
        // empty so that later calls do not use it.
        if (filled < size) {
            m_iBlockPos = -1;
            QOVLOG_WARN(s_log, "Cannot read inside PDF %s: eof.", m_strURI.c_str());
            return false;
        }
    } catch (const std::exception& e) {
        m_iBlockPos = -1;
        m_aBlock.clear();
        // Where the accessor stands is unknown now: the next read seeks.
        m_iPos = -1;
        QOVLOG_WARN(s_log, "Cannot read inside PDF %s: %s.", m_strURI.c_str(), e.what());
        return false;
    }
    std::memcpy(buffer, m_aBlock.data(), size);
    return true;
}

// ---- reader and pages ----------------------------------------------------------------------

PopplerReader::operator bool() const
{
    // True only when poppler opened the document; a reader over a failed load still exists but is
    // false.
    return m_pDocument && m_pDocument->m_pDocument;
}

// The test comes before the lock because it makes no poppler call. A failed document counts as
// having no pages.
int PopplerReader::getNumPages() const
{
    if (!*this)
        return 0;
    std::lock_guard<std::mutex> hold(PopplerLib::ms_lockPDF);
    PopplerLib::ensureInitialised();
    return poppler_document_get_n_pages(m_pDocument->m_pDocument);
}

// Never returns null: a bad index or a failed document gives a page with m_bFailed set.
std::shared_ptr<PDFPage> PopplerReader::makePage(int index)
{
    return std::make_shared<PopplerPage>(m_pDocument, index);
}

std::shared_ptr<ScaledPDFPage> PopplerReader::makeScaledPage(const std::shared_ptr<PDFPage>& page, float scaleX,
                                                             float scaleY)
{
    return std::make_shared<ScaledPopplerPage>(page, scaleX, scaleY);
}

PopplerPage::PopplerPage(const std::shared_ptr<PopplerDocument>& document, int index) : m_pDocument(document)
{
    m_nIndex = index;
    if (!m_pDocument || !m_pDocument->m_pDocument) {
        m_bFailed = true;
        return;
    }
    std::lock_guard<std::mutex> hold(PopplerLib::ms_lockPDF);
    PopplerLib::ensureInitialised();
    // Indexes start at 0 and are checked before poppler sees them; the log message below counts
    // from 1.
    if (index >= 0 && index < poppler_document_get_n_pages(m_pDocument->m_pDocument))
        m_pPage = poppler_document_get_page(m_pDocument->m_pDocument, index);
    if (!m_pPage) {
        const std::string text = PopplerLib::errorText(kPage);
        QOVLOG_WARN(s_log, "Cannot load PDF page %d %s: %s.", index + 1, m_pDocument->m_strURI.c_str(),
                    text.c_str());
        m_bFailed = true;
        return;
    }
    double w = 0, h = 0;
    // Poppler gives the size in points, 1/72 inch, before any scaling.
    poppler_page_get_size(m_pPage, &w, &h);
    m_fWidth = static_cast<float>(w);
    m_fHeight = static_cast<float>(h);
    reportPageFeatures(m_pPage);
}

// The lock ends with the inner block. m_pDocument is released after this body, and if it is the
// last reference, its destructor takes the same lock.
PopplerPage::~PopplerPage()
{
    if (m_pPage) {
        std::lock_guard<std::mutex> hold(PopplerLib::ms_lockPDF);
        PopplerLib::ensureInitialised();
        g_object_unref(m_pPage);
        m_pPage = nullptr;
    }
}

bool ScaledPopplerPage::doRender(PaintDevice* device)
{
    // Gives null for a page made by another reader, which then fails like a page that did not
    // load.
    auto* page = dynamic_cast<PopplerPage*>(m_pPage.get());
    const std::string uri = page && page->m_pDocument ? page->m_pDocument->m_strURI : std::string();
    if (!page || !page->m_pPage) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: no bitmap.", uri.c_str());
        return false;
    }
    const bool transparent = page->m_bTransparent;
    // The raster takes ownership of the new surface. The failures below reset it, so no half-made
    // raster is left behind.
    m_pRaster.reset(device->createRasterSurface(transparent ? SurfaceARGB : SurfaceRGB, m_nWidth, m_nHeight,
                                                Raster8Bit));
    if (!m_pRaster) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: no bitmap.", uri.c_str());
        return false;
    }
    unsigned char* pixels = nullptr;
    int stride = 0;
    // Cairo needs at least four bytes per pixel in both formats used here, so a width of 100 needs
    // a stride of 400 or more.
    if (!m_pRaster->map(RasterSurface::AccessWrite, pixels, stride) || !pixels ||
        stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, m_nWidth)) {
        m_pRaster.reset();
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: map failed.", uri.c_str());
        return false;
    }
    // Taken after the raster is created and mapped, so that work does not hold up other PDF users.
    std::lock_guard<std::mutex> hold(PopplerLib::ms_lockPDF);
    PopplerLib::ensureInitialised();
    // Cairo draws directly into the mapped pixels without a copy, so they must stay mapped until
    // the surface is destroyed.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pixels, transparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, m_nWidth, m_nHeight, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        m_pRaster.reset();
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: no bitmap.", uri.c_str());
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    // Opaque pages on white, every pixel's fourth byte set; transparent pages on nothing.
    if (transparent) {
        // The raster may hold old contents, so it is cleared first. The operator must then go back
        // to OVER, or the page's own drawing would erase instead of paint.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    } else {
        for (int y = 0; y < m_nHeight; ++y)
            std::memset(pixels + static_cast<size_t>(y) * stride, 0xFF, static_cast<size_t>(m_nWidth) * 4);
        // The pixels were written without cairo's knowledge, and it must be told before it draws
        // on them.
        cairo_surface_mark_dirty(surface);
    }
    // Set before rendering, so that page points become pixels: with a scale of 2, x = 100 lands on
    // pixel 200.
    cairo_scale(cr, m_fScaleX, m_fScaleY);
    poppler_page_render(page->m_pPage, cr);
    cairo_destroy(cr);
    // Finishes pending drawing before the loop below writes to the same memory directly.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (!transparent) {
        // Cairo leaves the fourth byte of RGB24 undefined; the raster's RGB pixels keep it at 0xFF.
        for (int y = 0; y < m_nHeight; ++y) {
            unsigned char* row = pixels + static_cast<size_t>(y) * stride;
            for (int x = 0; x < m_nWidth; ++x)
                row[x * 4 + 3] = 0xFF;
        }
    }
    return true;
}

// Never returns null, even when loading failed; callers have to test the reader itself.
std::shared_ptr<PDFReader> newPopplerReader(const std::shared_ptr<ResAc>& resource)
{
    return std::make_shared<PopplerReader>(std::make_shared<PopplerDocument>(resource));
}

// Turns a failed load into null, so a reader returned from here has an open document.
std::shared_ptr<PDFReader> popplerReaderFactory(const std::shared_ptr<ResAc>& resource)
{
    auto reader = newPopplerReader(resource);
    return *reader ? reader : nullptr;
}

} // namespace svg
