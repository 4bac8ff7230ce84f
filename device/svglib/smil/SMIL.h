// svg::SMIL: the root `smil` element of SMIL documents (document-wide settings the SMIL player
// reads) and holder of the SMIL vocabulary's 54 name quarks (svg::SMIL::PAR, svg::SMIL::REGPOINT,
// ...). The quarks are null until svg::SMIL::init (called by svg::init), then read-only from any
// thread; the element lives on the player thread.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/Quark.h"

#include <string>

// The SMIL names in interning order (the vocabulary's table read column by column).
#define QOV_SMIL_NAMES(X)                                                                                              \
    X(_SMIL, "smil")                                                                                                   \
    X(HEAD, "head")                                                                                                    \
    X(BODY, "body")                                                                                                    \
    X(PAR, "par")                                                                                                      \
    X(SEQ, "seq")                                                                                                      \
    X(EXCL, "excl")                                                                                                    \
    X(LAYOUT, "layout")                                                                                                \
    X(REGION, "region")                                                                                                \
    X(ROOT_LAYOUT, "root-layout")                                                                                      \
    X(A, "a")                                                                                                          \
    X(REF, "ref")                                                                                                      \
    X(IMG, "img")                                                                                                      \
    X(BRUSH, "brush")                                                                                                  \
    X(SMILTEXT, "smilText")                                                                                            \
    X(TEV, "tev")                                                                                                      \
    X(CLEAR, "clear")                                                                                                  \
    X(BR, "br")                                                                                                        \
    X(DIV, "div")                                                                                                      \
    X(P, "p")                                                                                                          \
    X(SPAN, "span")                                                                                                    \
    X(TEXTSTYLE, "textStyle")                                                                                          \
    X(TEXTSTYLING, "textStyling")                                                                                      \
    X(TYPE, "type")                                                                                                    \
    X(LEFT, "left")                                                                                                    \
    X(TOP, "top")                                                                                                      \
    X(RIGHT, "right")                                                                                                  \
    X(BOTTOM, "bottom")                                                                                                \
    X(WIDTH, "width")                                                                                                  \
    X(HEIGHT, "height")                                                                                                \
    X(BACKGROUNDCOLOR, "backgroundColor")                                                                              \
    X(BACKGROUND_COLOR, "background-color")                                                                            \
    X(BACKGROUNDOPACITY, "backgroundOpacity")                                                                          \
    X(FIT, "fit")                                                                                                      \
    X(REGIONNAME, "regionName")                                                                                        \
    X(SHOWBACKGROUND, "showBackground")                                                                                \
    X(Z_INDEX, "z-index")                                                                                              \
    X(COLOR, "color")                                                                                                  \
    X(SRC, "src")                                                                                                      \
    X(ERASE, "erase")                                                                                                  \
    X(MEDIAREPEAT, "mediaRepeat")                                                                                      \
    X(SENSITIVITY, "sensitivity")                                                                                      \
    X(MEDIAOPACITY, "mediaOpacity")                                                                                    \
    X(MEDIABACKGROUNDOPACITY, "mediaBackgroundOpacity")                                                                \
    X(PEERS, "peers")                                                                                                  \
    X(HIGHER, "higher")                                                                                                \
    X(LOWER, "lower")                                                                                                  \
    X(PAUSEDISPLAY, "pauseDisplay")                                                                                    \
    X(PRIORITYCLASS, "priorityClass")                                                                                  \
    X(REGPOINT, "regPoint")                                                                                            \
    X(REGALIGN, "regAlign")                                                                                            \
    X(MEDIAALIGN, "mediaAlign")                                                                                        \
    X(SOUNDALIGN, "soundAlign")                                                                                        \
    X(SOUNDLEVEL, "soundLevel")                                                                                        \
    X(TOPLAYOUT, "topLayout")

namespace svg {

// Keeps five playback settings, each with a value that stands when its attribute is absent. The
// class is also the scope of the static name quarks, so other code can compare a parsed name with
// SMIL::LEFT without having an element. Before init has run the quarks are all null and cannot be
// told apart, so such comparisons mean something only afterwards. The settings are private:
// parseAttribute and the copying constructor set them, and the const accessors expose them.
class SMIL : public Element {
public:
// The same name list is expanded three times: here for the declarations, and in SMIL.cpp for the
// definitions and the interning calls. A name added to the list therefore appears in all three
// places, but kNameCount is a separate literal and has to be changed by hand.
#define QOV_DECLARE_QUARK(id, text) static Quark id;
    QOV_SMIL_NAMES(QOV_DECLARE_QUARK)
#undef QOV_DECLARE_QUARK
    static constexpr int kNameCount = 54;
    // Interns the names in list order; svg::init calls it through svg::EngineHooks.
    static void init();

    // playbackOrder values.
    enum PlaybackOrder : int32_t { ForwardOnly = 0, Default = 1, All = 2 };

    // The root element: name (SMIL, "smil"), kind 65; the attributes are parsed here.
    SMIL(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // Copies the five settings.
    SMIL(const SMIL& other, XMLElement* parent, XMLDocument* document);
    ~SMIL() override;

    // Answers true itself for preserveAspectRatio and snapshotTime. For playbackOrder and the two
    // settings outside the SMIL namespace it stores the value and then returns whatever Element
    // answers. A null value is stored as if it were an empty text, while Element receives the
    // original pointer. Since each call overwrites the setting, the last value parsed wins.
    bool parseAttribute(const XMLName& name, const char* value) override;
    // Creates the copy with new under the given parent and document, keeping no pointer to it
    // here. The settings come across as already parsed, so their texts are not read a second time.
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    // As the element's; the root of `container` also hands the container its time zone.
    void enterRenderingTree(Container* container, const ClockValue& time) override;

    // Returns a reference into the element: it is valid only as long as the element lives, and its
    // text changes if the attribute is parsed again.
    const std::string& preserveAspectRatio() const { return m_strPreserveAspectRatio; }
    bool startAtRandomTime() const { return m_bStartAtRandomTime; }
    // The result is one of the three PlaybackOrder values, because parseAttribute maps every text
    // to one of them. For example, "all" gives 2, "forwardOnly" gives 0 and an unknown word gives
    // 1.
    int32_t playbackOrder() const { return m_iPlaybackOrder; }
    // Never of the media-relative kind, since parseAttribute turns such a time into Indefinite. A
    // caller has to check for Indefinite before using the value as a point in time.
    const ClockValue& snapshotTime() const { return m_oSnapshotTime; }
    // The text is passed to the container as it stands when the element enters the rendering tree,
    // so a later change reaches the container only at the next entry.
    const std::string& tzid() const { return m_strTzid; }

private:
    std::string m_strPreserveAspectRatio; // as written, not checked
    // Set from an exact comparison with "on"; "true" or "On" gives false.
    bool m_bStartAtRandomTime = false;
    // Held as a plain int32_t, although the values written here are those of PlaybackOrder.
    int32_t m_iPlaybackOrder = Default;
    // Starts in the same state that an unreadable snapshotTime text leaves behind, so an absent
    // attribute and a bad one look alike to readers.
    ClockValue m_oSnapshotTime{ClockValue::Indefinite, ticks(0)};
    // Stored without any check, so judging whether the text names a known zone is left to whoever
    // uses it.
    std::string m_strTzid;
};

} // namespace svg
