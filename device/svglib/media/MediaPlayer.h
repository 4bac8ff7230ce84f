// svg::MediaPlayer, as far as it exists yet: the playable-media interface svg::MediaPlayer::Media
// that pictures, PDF pages, videos, sounds and nested documents implement for the elements that
// show them, with its media kinds. The timing model that opens and closes media joins this class
// later. A media object belongs to the element that made it; player thread.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/smil/SMILLayout.h"

#include <cstdint>
#include <string>

namespace svg {

class ClockValue;
class Container;
class PaintCtx;
class PaintSpec;

class MediaPlayer {
public:
    enum MediaKind : int32_t {
        MEDIA_PICTURE = 0,
        MEDIA_AUDIO = 1,
        MEDIA_VIDEO = 2,
        MEDIA_SVG_DOCUMENT = 3,
        MEDIA_SMIL_DOCUMENT = 4,
        MEDIA_PDF_PAGE = 6
    };

    class Media {
    public:
        Media(int32_t kind, Container* container) : m_nKind(kind), m_pContainer(container) {}
        virtual ~Media() = default;
        Media(const Media&) = delete;
        Media& operator=(const Media&) = delete;

        // Starts the media again from its beginning; true when it could.
        virtual bool restart() { return true; }
        // The size the media would like its viewport to have; the defaults when it has none.
        virtual void getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight)
        {
            width = defaultWidth;
            height = defaultHeight;
        }
        // The element's viewport (user space), its preserveAspectRatio text, its viewport fill and
        // the SMIL region's alignment point (0: the aspect text applies), registration point and fit.
        virtual void setViewportAndFill(float, float, float, float, const std::string&, const PaintSpec&, float,
                                        AlignPoint, float, float, Fit)
        {
        }
        // Paints at the time: ctm is the element's transform to device space, staticCtm the same
        // chain from the base values of animated transforms; regions are the dirty device regions.
        virtual void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm,
                              float opacity, const vector<Region>& regions, Container* container, float soundLevel,
                              SoundAlign soundAlign) = 0;
        // Plays the sound at the time; media without sound do nothing.
        virtual void renderAt(const ClockValue&, float, SoundAlign) {}
        // Nanoseconds of one frame; -1: none.
        virtual int64_t getNativeFrameDur() { return -1; }
        // Drops what was prepared for the paint device.
        virtual void clearAllCache(PaintCtx*) {}
        virtual void setMaxDemuxingBufferSize(int64_t) {}
        // A nested document with listeners or other content that changes by itself.
        virtual bool isDynamic() const { return false; }

        int32_t kind() const { return m_nKind; }
        const std::string& label() const { return m_strLabel; }
        void setLabel(const std::string& label) { m_strLabel = label; }
        Container* container() const { return m_pContainer; }

    protected:
        int32_t m_nKind;
        std::string m_strLabel; // names the media's paint operations in profiling reports
        Container* m_pContainer; // not owned
    };
};

} // namespace svg
