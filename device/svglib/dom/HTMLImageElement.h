// svg::HTMLImageElement: the object behind a script `Image`: a non-blocking load that finds the
// kind and intrinsic size of a resource (a bitmap's header, an SVG or SMIL document's root size,
// a video's first stream) and ends complete or broken with its "load" or "error" event; the
// picture's bytes wait until a canvas first draws it. The script class itself joins with the
// script engine. Player thread only; the accessor may be filled by other threads and is polled.
#pragma once

#include "device/svglib/dom/EventTarget.h"
#include "utils/URI.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ContentType;
class ResAc;

namespace svg {

class ClockValue;
class Container;
class Event;
class PaintCtx;
class VideoSurface;

class HTMLImageElement : public EventTarget {
public:
    enum State : int32_t { SOURCE_ASSIGNED = 0, WAIT_RESOURCE = 1, WAIT_DATA = 2, COMPLETE = 3, BROKEN = 4 };

    // Bytes of a picture waited for and read at load time (4 MiB); a picture of this size or
    // more is sized but never drawn.
    static constexpr int64_t kPictureReadLimit = 4194304;
    // Bytes of a video read to find its size (32 KiB).
    static constexpr int64_t kVideoReadLimit = 32768;
    // Pictures above this many pixels (or the device's maximum surface area when larger) are
    // never turned into surfaces.
    static constexpr int64_t kMaxPixels = 16777216;

    // `script`: the image's script object (held), which owns the image.
    HTMLImageElement(ScriptRef* script, float width, float height);
    ~HTMLImageElement() override;

    // Assigning `src`: restarts the load at state 0 and joins the container's pending images.
    void setSrc(Container* container, const std::string& src, const URI& initiator, int32_t line);
    // One step of the load as far as the resource allows; true when a handler was called or an
    // event arc fired.
    bool refreshState(Container* container, const ClockValue& now);
    bool setWaitAvailable(Container* container, const ClockValue& now);
    bool setComplete(Container* container, const ClockValue& now);
    bool setBroken(Container* container, const ClockValue& now);
    // The surface a canvas draws, made from the picture's bytes on the first call; null when
    // there is nothing to draw (alerts name the reason for oversized pictures).
    VideoSurface* getVideoSurface(Container* container, PaintCtx* ctx);
    // Frees the picture's bytes and the surface.
    void clear();
    // The container closed: the image no longer belongs to its pending set.
    void forgetContainer(Container* container)
    {
        if (m_pContainer == container)
            m_pContainer = nullptr;
    }

    // The document whose pending set holds the image (null when none does).
    Container* container() const { return m_pContainer; }
    const std::string& src() const { return m_strSrc; }
    float width() const { return m_fWidth > 0 ? m_fWidth : m_fNaturalWidth; }
    float height() const { return m_fHeight > 0 ? m_fHeight : m_fNaturalHeight; }
    // A negative or non-numeric size stores 0.
    void setWidth(float w) { m_fWidth = w >= 0 ? w : 0; }
    void setHeight(float h) { m_fHeight = h >= 0 ? h : 0; }
    float naturalWidth() const { return m_fNaturalWidth; }
    float naturalHeight() const { return m_fNaturalHeight; }
    bool complete() const { return m_eState == COMPLETE; }
    State state() const { return m_eState; }
    int32_t elementKind() const { return m_iElementKind; }
    int32_t codec() const { return m_iCodec; }
    int decodedWidth() const { return m_iDecodedWidth; }
    int decodedHeight() const { return m_iDecodedHeight; }
    size_t pixelDataLength() const { return m_vPixelData.size(); }
    ScriptRef* scriptObject() const { return m_pScriptObject; }

    // The element kind that renders a MIME type: 37 image, 64 video, 7 audio, 6 (documents and
    // anything else); the media elements replace it when they join.
    static int32_t (*ms_pfnElementForMimeType)(const std::string& mimeType);
    // The script class: calls the onload or onerror handler before the event's listeners
    // (`before`: true when one was called), then lets the script object go from the load
    // (null: nothing).
    static bool (*ms_pfnLoadEnded)(HTMLImageElement* image, Container* container, Event* event, bool before);
    // The natural size of a video resource from its first video stream, found without holding
    // the calling frame: false while the search goes on (its state in `lookup`, kept by the
    // caller between calls; dropping it cancels the search), true once it ended, with the size
    // 0 when there is none. Null (no video source yet): every video is broken.
    static bool (*ms_pfnVideoSize)(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                   std::shared_ptr<void>& lookup, float& width, float& height);

private:
    bool readBitmap(Container* container, const ClockValue& now);
    bool readDocument(Container* container, const ClockValue& now);
    bool readVideo(Container* container, const ClockValue& now);
    bool finish(Container* container, const ClockValue& now, State state);

    std::string m_strSrc;
    float m_fWidth;
    float m_fHeight;
    float m_fNaturalWidth = 0;
    float m_fNaturalHeight = 0;
    State m_eState = COMPLETE;
    ScriptRef* m_pScriptObject;
    URI m_oInitiator;
    int32_t m_iInitiatorLine = -1;
    int m_iDecodedWidth = 0;
    int m_iDecodedHeight = 0;
    int32_t m_iCodec = 0;
    bool m_bAlpha = false;
    bool m_bColorManaged = false;
    std::vector<unsigned char> m_vPixelData; // the picture's bytes until the first draw
    std::unique_ptr<VideoSurface> m_pVideoSurface;
    bool m_bSurfaceTried = false;
    int32_t m_iElementKind = 0;
    std::shared_ptr<ResAc> m_pResource;
    std::shared_ptr<void> m_pVideoLookup; // a video's size being found (ms_pfnVideoSize)
    int64_t m_iReadLimit = 0;
    Container* m_pContainer = nullptr; // whose pending set holds the image, not owned
};

} // namespace svg
