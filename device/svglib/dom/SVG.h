// svg::SVG: the `svg` element (the root of a document: its document-level settings, viewport
// transform and multiscreen selection, frame freezer and root paint pass) and holder of the
// engine's 251 SVG name quarks (svg::SVG::HREF, svg::SVG::NAV_UP_RIGHT, ...). The quarks are null
// until svg::init, then read-only from any thread; the element lives on the player thread.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Focusable.h"
#include "device/svglib/dom/NameLists.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/smil/ViewPort.h"
#include "device/svglib/style/PaintSpec.h"
#include "device/svglib/style/Properties.h"

#include <cstdint>
#include <string>
#include <vector>

namespace svg {

class Audio;
class MultiMedia;
class MultiScreen;
class PaintCtx;

class SVG : public Element, public ViewPort, public Properties, public Focusable, public SMILTiming {
public:
#define QOV_DECLARE_QUARK(id, text) static Quark id;
    QOV_SVG_NAMES(QOV_DECLARE_QUARK)
#undef QOV_DECLARE_QUARK
    static constexpr int kNameCount = 251;
    // Interns the names in list order; only svg::init calls it.
    static void init();

    // The recorded render state of one profiling pass: the report and the level (0: off).
    struct ProfilingContext {
        std::string report;
        int32_t level = 0;
        void start(int32_t level);
        std::string stop();
    };

    // The root element: name (SVG, "svg"), kind 56; the attributes are parsed here.
    SVG(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document, int32_t line);
    SVG(const SVG& other, XMLElement* parent, XMLDocument* document);
    ~SVG() override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;

    // Element slots.
    void clear() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void trace(JSTracer* tracer) override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void notifyDocumentRestart(const ClockValue& time, Container* container) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    // The document's own value now: the embedder's fit no longer replaces it.
    void aspectRatioWritten() override { m_bHasOwnPreserveAspectRatio = true; }
    Matrix ctm(const ClockValue& time) override;
    Matrix ctm_fast(const ClockValue& time) override;
    Matrix static_ctm(const ClockValue& time) override;
    Matrix static_ctm_fast(const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    // False exactly when `display` resolves to none at the time.
    bool descend(const ClockValue& time) override;

    // Traits: 0 version, 1 baseProfile, 2 syncBehaviorDefault, 3 syncBehavior, 4
    // syncToleranceDefault, 5 snapshotTime (number) / viewBox (rectangle, string "none"), 6
    // timelineBegin, 7 overflow, 8 contentScriptType, 9 zoomAndPan.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& value);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    int32_t getRectTrait(int32_t id, bool animated, const ClockValue& time, SVGRect& value);
    int32_t setRectTrait(int32_t id, const SVGRect& value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setPathTrait;
    int32_t getRGBColorTrait(int32_t id, bool animated, const ClockValue& time, ColorSpec& value) const
    {
        return Properties::getRGBColorTrait(id, animated, time, value);
    }
    int32_t setRGBColorTrait(int32_t id, const ColorSpec& value, XMLDocument* document)
    {
        return Properties::setRGBColorTrait(id, value, document);
    }

    // The first child of kind multiScreen (stored in m_pMultiScreen), or null.
    MultiScreen* checkMultiScreen();

    // Viewport transform and embedder requests (per frame, from the document).
    const Matrix& computeViewportTransform(const Matrix& frame, const Matrix& parentMatrix, Matrix* out,
                                           Document* document, const ClockValue& time, bool* fromMultiScreen);
    void setViewport(float width, float height, const std::string& preserveAspectRatio, const std::string& fill);
    void setViewportAndFill(float x, float y, float width, float height, const std::string& preserveAspectRatio,
                            const PaintSpec& fill, float fillOpacity);
    bool getClientCTM(Matrix& out, const ClockValue& time);
    bool getSelfBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document, const ClockValue& time);
    bool getClientBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                              const ClockValue& time);
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time);

    // The root paint pass and its frame freezer.
    void paint(PaintCtx* ctx, Document* document, const ClockValue& time, const Matrix& frame, float opacity,
               const vector<Region>& dirty);
    bool checkFreezer(Document* document, PaintCtx* ctx);
    void thaw();
    void clearAllCache(PaintCtx* ctx);

    // Profiling of the render pass (process-wide; the render thread only).
    static void startProfiling(int32_t level);
    static std::string stopProfiling();
    static bool profiling() { return ms_oProfiling.level != 0; }
    static void addToProfilingReport(const std::string& line);
    static bool useParallelDecoding();

    int32_t m_eVersion = 0;
    int32_t m_eBaseProfile = 0;
    int32_t m_ePlaybackOrder = 1;
    ClockValue m_tSnapshotTime{ClockValue::Indefinite, ticks(0)};
    ViewBoxSpec m_oSnapshotViewBox;
    bool m_bClipToViewport = true;
    bool m_bTimelineOnStart = false;
    std::string m_strContentScriptType;
    bool m_bMagnify = true;
    bool m_bPaintEnabled = true;
    float m_fCurrentScale = 1;
    float m_fCurrentTranslateX = 0;
    float m_fCurrentTranslateY = 0;
    float m_fCurrentRotate = 0;
    MultiScreen* m_pMultiScreen = nullptr;
    bool m_bStartAtRandomTime = false;
    int64_t m_tPrevAnimTime = 0;
    int64_t m_tAnimTime = 0;
    int64_t m_tAnimDelta = 0;
    PaintSpec m_oExternalFill;
    ViewBoxSpec m_oScreenViewBox;
    Matrix m_oStaticCTM;
    std::string m_strTimeZone;
    bool m_bMultiScreenError = false;

    // Frame freezer (the paint pass records, the document's animation step replays).
    bool m_bFreezerEnabled = false;
    bool m_bFrozen = false;
    Locatable* m_pFrozenList = nullptr;
    MultiMedia* m_pMediaList = nullptr;
    Audio* m_pAudioList = nullptr;
    // The audio elements of the last recorded walk, played again on each frozen replay.
    std::vector<Locatable*> m_vFrozenAudio;
    // The video elements of the last recorded walk, whose time in media each frozen frame steps.
    std::vector<Locatable*> m_vFrozenMedia;
    Locatable* m_pRefreshList = nullptr;
    Region m_oFreezerDocRegion;
    Region m_oFreezerCtxRegion;
    Matrix m_oFreezerMatrix;
    int64_t m_tLastPaintWallClock = 0;
    int64_t m_iPaintIntervalAvg = 0;
    // Paint-pass counters for tests and benches: full walks and replays since construction.
    uint64_t m_uWalks = 0;
    uint64_t m_uReplays = 0;

    // Process-wide switches written by the player configuration before documents open.
    static bool ms_bEnableCaching;
    static bool ms_bDebugCacheGroups;
    // The plain opacity manager (a surface per translucent group) instead of the greedy one:
    // the reference path of the tests.
    static bool ms_bPlainOpacityManager;
    static bool ms_bShowTimestamp;
    static bool ms_bShowFPS;
    static bool ms_bEnableEchoCancellation;
    static int32_t ms_eParallelDecoding; // 0 off, 1 automatic, 2 on
    static ProfilingContext ms_oProfiling;

    static const StringToChoiceMap::Entry ms_aStringToVersion[3];
    static const StringToChoiceMap::Entry ms_aStringToBaseProfile[4];
    static const TraitAccess::TraitRecord ms_aSVGTraits[14];

private:
    // Turns a system-namespace begin date (YYYYMMDDTHHMMSSZ) into the wall-clock begin text.
    void parseSystemBegin(const char* value);
    // The rectangle the viewport maps when nothing better is known: (0, 0, w, h).
    ViewBoxSpec ownSizeBox(const ClockValue& time);
    bool m_bHasOwnPreserveAspectRatio = false;
};

} // namespace svg
