/*
 * Loads a script image step by step, finds its natural size, and makes a drawable surface from a
 * bitmap on the first draw. setSrc only records the source and joins the container's pending list;
 * repeated refreshState calls then move it from SOURCE_ASSIGNED, through WAIT_RESOURCE if the
 * resource is not ready, to WAIT_DATA and on to COMPLETE or BROKEN. The MIME type picks the
 * reader: bitmap, document or video. Both endings go through finish, which runs handlers that may
 * assign a new source, so m_eState has to be looked at again afterwards.
 */
#include "device/svglib/dom/HTMLImageElement.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/resac/XMLInputResource.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/ElementNames.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/paint/ImageDecoder.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/smil/ViewBoxSpec.h"
#include "device/svglib/style/AutoNumberSpec.h"
#include "device/svglib/style/LengthSpec.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLAttributeMap.h"
#include "utils/XMLReader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace svg {

namespace {

// A replacement for ms_pfnElementForMimeType has to answer with these same numbers, because the
// loading steps compare its result with them.
constexpr int32_t kKindAnimation = 6;
constexpr int32_t kKindAudio = 7;
constexpr int32_t kKindImage = 37;
constexpr int32_t kKindVideo = 64;

int32_t defaultElementForMimeType(const std::string& mime)
{
    // SVG has to be tested before the "image/" prefix, or it would be read as a bitmap. The 16
    // characters compared also let "application/smil+xml" through; a type that matches nothing is
    // tried as a document.
    if (mime == "image/svg+xml" || mime.compare(0, 16, "application/smil") == 0)
        return kKindAnimation;
    if (mime.compare(0, 6, "image/") == 0)
        return kKindImage;
    if (mime.compare(0, 6, "video/") == 0)
        return kKindVideo;
    if (mime.compare(0, 6, "audio/") == 0)
        return kKindAudio;
    return kKindAnimation;
}

bool excludedVideoType(const std::string& mime)
{
    for (const char* t : {"application/vnd.rn-realmedia", "application/sdp", "video/x-ms-asx", "video/vnd.rn-realvideo",
                          "video/x-pn-realvideo"})
        if (mime == t)
            return true;
    return false;
}

// A name as the document-size scan sees it: its local part.
std::string localName(const XMLName& name)
{
    return name.name.c_str() ? name.name.c_str() : "";
}

} // namespace

int32_t (*HTMLImageElement::ms_pfnElementForMimeType)(const std::string&) = &defaultElementForMimeType;
bool (*HTMLImageElement::ms_pfnLoadEnded)(HTMLImageElement*, Container*, Event*, bool) = nullptr;
bool (*HTMLImageElement::ms_pfnVideoSize)(const std::shared_ptr<ResAc>&, const ContentType&, std::shared_ptr<void>&,
                                          float&, float&) = nullptr;

// The comparison also turns a NaN size into 0. The script reference held here is released in the
// destructor.
HTMLImageElement::HTMLImageElement(ScriptRef* script, float width, float height)
    : EventTarget(TARGET_IMAGE), m_fWidth(width > 0 ? width : 0), m_fHeight(height > 0 ? height : 0),
      m_pScriptObject(script)
{
    holdScriptRef(m_pScriptObject);
}

HTMLImageElement::~HTMLImageElement()
{
    if (m_pContainer)
        m_pContainer->removePendingImage(this);
    clear();
    releaseScriptRef(m_pScriptObject);
}

void HTMLImageElement::clear()
{
    // Swapping with an empty vector gives the memory back, which clear() on the vector need not
    // do.
    std::vector<unsigned char>().swap(m_vPixelData);
    m_pVideoSurface.reset();
}

// The resource, bytes, surface and decoding results of the last source are dropped, and
// m_bSurfaceTried is reset so that the new picture gets its own attempt at a surface. An image
// waits in one container's list at a time, hence the removal from a different one first.
void HTMLImageElement::setSrc(Container* container, const std::string& src, const URI& initiator, int32_t line)
{
    m_strSrc = src;
    m_eState = SOURCE_ASSIGNED;
    m_iElementKind = 0;
    m_iReadLimit = 0;
    m_pResource.reset();
    m_pVideoLookup.reset();
    clear();
    m_bSurfaceTried = false;
    m_oInitiator = initiator;
    m_iInitiatorLine = line;
    m_iDecodedWidth = m_iDecodedHeight = 0;
    m_iCodec = 0;
    m_bAlpha = m_bColorManaged = false;
    if (m_pContainer && m_pContainer != container)
        m_pContainer->removePendingImage(this);
    m_pContainer = container;
    if (container)
        container->addPendingImage(this);
}

bool HTMLImageElement::finish(Container* container, const ClockValue& now, State state)
{
    // State and resource are settled before any handler runs, so a handler sees the final state
    // and may call setSrc without its new values being overwritten here.
    m_eState = state;
    m_pResource.reset();
    Event event(state == COMPLETE ? Event::LOAD : Event::ERROR, now, this);
    // The onload and onerror handlers are called by the script class; the listeners fire here.
    bool fired = ms_pfnLoadEnded && m_pScriptObject && ms_pfnLoadEnded(this, container, &event, true);
    fired |= Container::trigAll(this, &event);
    // A handler that called setSrc has put the state back to SOURCE_ASSIGNED; the image then has
    // to stay in the pending list for the new load.
    if (m_eState == state && container) {
        container->removePendingImage(this);
        if (m_pContainer == container)
            m_pContainer = nullptr;
    }
    if (ms_pfnLoadEnded && m_pScriptObject)
        ms_pfnLoadEnded(this, container, &event, false);
    return fired;
}

bool HTMLImageElement::setComplete(Container* container, const ClockValue& now)
{
    return finish(container, now, COMPLETE);
}

bool HTMLImageElement::setBroken(Container* container, const ClockValue& now)
{
    return finish(container, now, BROKEN);
}

// Needs m_pResource with its content type known. Stays in WAIT_DATA and gives false when the type
// can be read; otherwise setBroken has already run and the result tells whether a handler fired,
// so callers test m_eState, not the result.
bool HTMLImageElement::setWaitAvailable(Container* container, const ClockValue& now)
{
    m_eState = WAIT_DATA;
    ContentType type = m_pResource->getContentType();
    std::string mime = type.mimeType();
    m_iElementKind = ms_pfnElementForMimeType ? ms_pfnElementForMimeType(mime) : defaultElementForMimeType(mime);
    if (m_iElementKind == kKindAnimation || m_iElementKind == kKindImage) {
        m_iReadLimit = kPictureReadLimit;
    } else if (m_iElementKind == kKindVideo) {
        if (excludedVideoType(mime))
            return setBroken(container, now);
        m_iReadLimit = kVideoReadLimit;
    } else {
        return setBroken(container, now);
    }
    return false;
}

// One call goes as far as the data allows, falling through from state to state. The result says
// whether an event handler or listener fired, not whether loading succeeded.
bool HTMLImageElement::refreshState(Container* container, const ClockValue& now)
{
    if (m_eState == SOURCE_ASSIGNED) {
        URI uri = URI::fromString(m_strSrc);
        if (m_strSrc.empty() || (uri.getScheme().empty() && uri.getPath().isEmpty()))
            return setBroken(container, now);
        try {
            const std::shared_ptr<ResAc>& base = container ? container->resource() : nullptr;
            if (!base)
                return setBroken(container, now);
            base->checkURI(uri);
            uri.resolve(container->uri());
            m_pResource = base->newChildNonRel(uri, m_oInitiator, m_iInitiatorLine, ResourceOptions());
            if (!m_pResource || m_pResource->type() == ResAc::TYPE_RTSTREAM)
                return setBroken(container, now);
            if (!m_pResource->get(ResAc::GET_BACKGROUND)) {
                m_eState = WAIT_RESOURCE;
                return false;
            }
        } catch (const std::exception&) {
            return setBroken(container, now);
        }
        bool fired = setWaitAvailable(container, now);
        // Either the type was refused or a handler has since assigned another source; in both
        // cases there is nothing to read in this step.
        if (m_eState != WAIT_DATA)
            return fired;
    }
    if (m_eState == WAIT_RESOURCE) {
        try {
            if (!m_pResource)
                return setBroken(container, now);
            if (!m_pResource->hasChanged(ResAc::GET_BACKGROUND, 0) || !m_pResource->get(ResAc::GET_BACKGROUND))
                return false;
        } catch (const std::exception&) {
            return setBroken(container, now);
        }
        bool fired = setWaitAvailable(container, now);
        if (m_eState != WAIT_DATA)
            return fired;
    }
    if (m_eState != WAIT_DATA)
        return false;
    // Without an accessor there is nothing left to wait for: broken, not stepped forever.
    if (!m_pResource)
        return setBroken(container, now);
    try {
        // What has come, not what a look claims: the reads below must not wait for the network.
        if (m_pResource->bytesHere(static_cast<size_t>(m_iReadLimit)) < static_cast<size_t>(m_iReadLimit))
            return m_pResource->hasError() ? setBroken(container, now) : false;
        if (m_pResource->hasError())
            return setBroken(container, now);
        bool fired = false;
        if (m_iElementKind == kKindImage)
            fired = readBitmap(container, now);
        else if (m_iElementKind == kKindVideo)
            fired = readVideo(container, now);
        else
            fired = readDocument(container, now);
        if (m_eState == WAIT_DATA)
            return fired; // a video's size is still being found
        m_pResource.reset();
        return fired;
    } catch (const std::exception&) {
        // A failing read must not escape into the container's timeline pass.
        m_pVideoLookup.reset();
        clear();
        return setBroken(container, now);
    }
}

bool HTMLImageElement::readBitmap(Container* container, const ClockValue& now)
{
    // A known length below the limit shrinks the buffer to be allocated: a 100 KB picture takes
    // 100 KB, not the full picture limit.
    if (m_pResource->isLengthKnown() && m_pResource->length() >= 0 && m_pResource->length() < m_iReadLimit)
        m_iReadLimit = m_pResource->length();
    std::vector<unsigned char> data;
    try {
        data.resize(static_cast<size_t>(m_iReadLimit));
    } catch (const std::bad_alloc&) {
        return setBroken(container, now);
    }
    size_t got = 0;
    while (got < data.size()) {
        size_t n = m_pResource->read(data.data() + got, data.size() - got, false);
        if (n == 0)
            break;
        got += n;
    }
    if (m_pResource->hasError())
        return setBroken(container, now);
    data.resize(got);
    m_iReadLimit = static_cast<int64_t>(got);
    int w = 0, h = 0, depth = 0;
    bool alpha = false, wide = false;
    unsigned short orientation = 1;
    std::string error;
    m_iCodec = static_cast<int32_t>(checkImageType(data.data(), data.size(), w, h, alpha, depth, &wide, orientation, error));
    m_bAlpha = alpha;
    m_bColorManaged = wide;
    if (m_iCodec == 0)
        return setBroken(container, now);
    m_iDecodedWidth = w;
    m_iDecodedHeight = h;
    m_fNaturalWidth = static_cast<float>(w);
    m_fNaturalHeight = static_cast<float>(h);
    // Exif orientations 5 to 8 include a quarter turn, so width and height change places: 4000 by
    // 3000 with orientation 6 becomes 3000 by 4000.
    if (orientation >= 5 && orientation <= 8) {
        std::swap(m_iDecodedWidth, m_iDecodedHeight);
        std::swap(m_fNaturalWidth, m_fNaturalHeight);
    }
    // A picture of 4 MiB or more is sized but its bytes are not kept: it is never drawn.
    if (got < static_cast<size_t>(kPictureReadLimit))
        m_vPixelData = std::move(data);
    // The bytes are stored before this call so that a load handler already finds them. If a
    // handler replaced the source, the state is no longer COMPLETE and the stored bytes are
    // dropped.
    bool fired = setComplete(container, now);
    if (m_eState != COMPLETE)
        clear();
    return fired;
}

// Looks only for a size and stops reading as soon as that is settled. An svg root settles it by
// itself; a smil root needs the first root-layout or topLayout after head and layout have started.
// Leaving the loop without a positive width and height means broken.
bool HTMLImageElement::readDocument(Container* container, const ClockValue& now)
{
    // A read failure is kept here while the XML reader runs and rethrown after the loop, for
    // refreshState to catch and break the image.
    std::exception_ptr failure;
    auto input = std::make_unique<XMLInputResource>(m_pResource, &failure);
    if (!input->init(std::string()))
        return setBroken(container, now);
    XMLReader reader(3, nullptr);
    if (!reader.init(std::move(input)))
        return setBroken(container, now);
    enum Vocabulary { OTHER, SVGV, SMILV };
    Quark rootNs;
    Vocabulary rootVocabulary = OTHER;
    bool first = true, smil = false, head = false, layout = false;
    float width = 0, height = 0;
    bool decided = false;
    while (!decided) {
        int type = reader.readNode();
        if (type == 0 || reader.isFailed())
            break;
        if (type != 1) // element starts only
            continue;
        XMLName name;
        bool empty = false;
        XMLAttributeMap attributes;
        reader.readElement(name, empty, attributes);
        std::string local = localName(name);
        Vocabulary vocabulary;
        // The root fixes the vocabulary. A later element belongs to it if it shares the root's
        // namespace; one without a namespace under a namespaced root is judged by its name, and
        // anything else is foreign.
        if (first) {
            if (local == "svg" && (name.ns.isNull() || name.ns == XMLNamespaces::SVG))
                vocabulary = SVGV;
            else if (local == "smil")
                vocabulary = SMILV;
            else
                vocabulary = OTHER;
            rootNs = name.ns;
            rootVocabulary = vocabulary;
        } else if (name.ns == rootNs) {
            vocabulary = rootVocabulary;
        } else if (name.ns.isNull() && !rootNs.isNull()) {
            SVGElement k = SVG_NONE;
            if (smil && ElementNames::parseSmilElement(name.name, k))
                vocabulary = SMILV;
            else if (!smil && ElementNames::parseElement(name.name, k))
                vocabulary = SVGV;
            else
                vocabulary = OTHER;
        } else {
            vocabulary = OTHER;
        }
        auto attribute = [&](const char* n) {
            for (const auto& nv : attributes)
                if (nv.name.name.c_str() && std::strcmp(nv.name.name.c_str(), n) == 0)
                    return std::string(nv.value ? nv.value : "");
            return std::string();
        };
        if (first) {
            first = false;
            if (vocabulary == SVGV) {
                LengthSpec w, h;
                std::string wt = attribute("width"), ht = attribute("height");
                // Width and height count only as a pair of positive plain numbers. With width
                // "100%", height "50" and viewBox "0 0 200 100" the pair fails, and the size is
                // 200 by 100.
                if (w.parse(wt.c_str()) && h.parse(ht.c_str()) && w.unit == LengthSpec::UnitUser &&
                    h.unit == LengthSpec::UnitUser && w.value > 0 && h.value > 0) {
                    width = w.value;
                    height = h.value;
                } else {
                    ViewBoxSpec box;
                    std::string vb = attribute("viewBox");
                    if (box.parse(vb.c_str()) && !box.none && box.width > 0 && box.height > 0) {
                        width = box.width;
                        height = box.height;
                    }
                }
                decided = true;
            } else if (vocabulary == SMILV) {
                smil = true;
            } else {
                decided = true;
            }
            continue;
        }
        if (!smil)
            break;
        // The layout has to come before the body, so a body or a foreign element ends the search
        // with the size still 0.
        if (vocabulary != SMILV || local == "body") {
            decided = true;
            continue;
        }
        if (local == "head") {
            head = true;
        } else if (head && local == "layout") {
            layout = true;
        } else if (layout && (local == "root-layout" || local == "topLayout")) {
            AutoNumberSpec w, h;
            std::string wt = attribute("width"), ht = attribute("height");
            if (w.parse(wt.c_str()) && h.parse(ht.c_str()) && w.isNumber && h.isNumber && w.value > 0 &&
                h.value > 0) {
                width = w.value;
                height = h.value;
            }
            // The first such element decides, even if a width of "auto" leaves the size at 0 and
            // so breaks the image.
            decided = true;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (decided && width > 0 && height > 0) {
        m_fNaturalWidth = width;
        m_fNaturalHeight = height;
        return setComplete(container, now);
    }
    return setBroken(container, now);
}

bool HTMLImageElement::readVideo(Container* container, const ClockValue& now)
{
    float w = 0, h = 0;
    // False means the hook is still looking; m_pVideoLookup is kept for its next call and the
    // state stays WAIT_DATA.
    if (ms_pfnVideoSize && !ms_pfnVideoSize(m_pResource, m_pResource->getContentType(), m_pVideoLookup, w, h))
        return false; // a later step looks again
    m_pVideoLookup.reset();
    // Written as !(w > 0) so that NaN is refused along with 0 and negative sizes.
    if (!ms_pfnVideoSize || !(w > 0) || !(h > 0))
        return setBroken(container, now);
    m_fNaturalWidth = w;
    m_fNaturalHeight = h;
    return setComplete(container, now);
}

// The surface belongs to the image: the returned pointer is good until the next setSrc or clear,
// or the image's end.
VideoSurface* HTMLImageElement::getVideoSurface(Container* container, PaintCtx* ctx)
{
    if (m_pVideoSurface)
        return m_pVideoSurface.get();
    // This test must come before the next one: after an attempt the bytes are gone as well, and
    // the picture would be reported as too large.
    if (m_bSurfaceTried)
        return nullptr; // made once (or refused once); later draws draw nothing
    if (m_eState == COMPLETE && m_iElementKind == kKindImage && m_iCodec != 0 && m_vPixelData.empty()) {
        mediaAlert(container, "Image bitsteam too large (>4MB)");
        return nullptr;
    }
    if (m_vPixelData.empty() || m_iDecodedWidth <= 0 || m_iDecodedHeight <= 0)
        return nullptr;
    PaintCtx* base = ctx ? (ctx->getRoot() ? ctx->getRoot() : ctx) : nullptr;
    PaintDevice* device = base ? base->getDevice() : nullptr;
    int64_t limit = kMaxPixels;
    // The product is taken in 64 bits: 50000 by 50000 is 2,500,000,000, more than a 32-bit int
    // holds.
    if (static_cast<int64_t>(m_iDecodedWidth) * m_iDecodedHeight > limit) {
        mediaAlert(container, strfmt("Image too large (%dx%d)", m_iDecodedWidth, m_iDecodedHeight));
        clear();
        m_bSurfaceTried = true;
        return nullptr;
    }
    m_bSurfaceTried = true;
    if (device) {
        m_pVideoSurface.reset(device->createVideoSurface(m_iCodec, static_cast<unsigned>(m_iDecodedWidth),
                                                         static_cast<unsigned>(m_iDecodedHeight), m_bAlpha,
                                                         m_bColorManaged, m_strSrc));
        if (m_pVideoSurface)
            m_pVideoSurface->setData(m_vPixelData.data(), static_cast<unsigned>(m_vPixelData.size()));
    }
    std::vector<unsigned char>().swap(m_vPixelData);
    return m_pVideoSurface.get();
}

} // namespace svg
