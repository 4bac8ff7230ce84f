// svg::MultiScreen: the multiscreen description of a document (`multiScreen` in the system
// content namespace): the screens inline, elsewhere in the document by fragment, or in an
// external XML configuration that is re-read when it changes; answers which rectangle this
// player shows and the content rectangles of its outputs. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/Screen.h"
#include "device/svglib/smil/ViewBoxSpec.h"
#include "device/svglib/style/PropertyValues.h"
#include "utils/URI.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class ResAc;

namespace svg {

class MultiScreen : public Element {
public:
    enum MultiOutput : int32_t { MultiOutputOff = 0, MultiOutputSimple = 1, MultiOutputAdvanced = 2 };

    MultiScreen(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    MultiScreen(const MultiScreen& other, XMLElement* parent, XMLDocument* document);
    ~MultiScreen() override;

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;

    // Trait 0: xlink:href.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);

    // The element whose `screen` children are the screens; null when there is none (no loaded
    // configuration, or a fragment naming nothing). An input that cannot start throws QOVError
    // code 19; a configuration that fails to load keeps the screens read last.
    XMLElement* screenBag(Document* document, const ClockValue& time);
    // "none" set: this player is not listed.
    ViewBoxSpec getViewboxById(Document* document, const ClockValue& time, const std::string& screenId,
                               const std::string& serial);
    bool getMultiOutputConfig(Document* document, const ClockValue& time, const std::string& screenId,
                              const std::string& serial, std::map<uint32_t, ContentOutput>& outputs);
    void getScreenIdMap(Document* document, const ClockValue& time, std::map<std::string, Screen*>& out);

    // The wall's mode as the viewport sees it: Mirroring when the display configuration mirrors
    // its outputs (ms_bMirroring), else Single, Grid ("true") or Custom ("advanced").
    MultiOutputMode multiOutputMode() const;
    MultiOutput multiOutput() const { return m_eMultiOutput; }
    XMLDocument* configDocument() const { return m_pConfigDoc.get(); }

    // Written by the display configuration before documents open: every output shows the same.
    static bool ms_bMirroring;

    String m_oHRef;
    MultiOutput m_eMultiOutput = MultiOutputOff;
    std::string m_strHRefSeen;
    URI m_oConfigURI;
    std::string m_strConfigFragment;
    std::shared_ptr<ResAc> m_pConfigResAc;
    std::unique_ptr<XMLDocument> m_pConfigDoc;

private:
    // Fetches and parses the external configuration into a new document; the old one is replaced
    // only when that succeeds (a failed fetch keeps the wall on its last good screens).
    void reload();
    void forget();
    bool m_bLoadFailureLogged = false;
};

} // namespace svg
