// svg::AuxCmd: the `auxCmd` element, a timed element that hands a command (target, command and
// nine parameters, all animatable strings) to its document container at the begin of each active
// interval and again when one of its values changes while it is active. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/style/PropertyValues.h"

#include <array>
#include <string>
#include <vector>

namespace svg {

class AuxCmd : public Element, public SMILTiming {
public:
    static constexpr int kParameterCount = 9;
    enum TraitId : int32_t { TraitTarget = 9, TraitCommand = 10 }; // parameters are 0 to 8

    AuxCmd(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // For clones: the specified values (non-empty parameters only); nothing sent yet.
    AuxCmd(const AuxCmd& source, XMLElement* parent, XMLDocument* document);

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void trace(JSTracer* tracer) override;
    // An unforced check at the time.
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    // A forced check at each ordinary begin (nothing for a late one).
    void notifyBegin(const ClockValue& time, Container* container, bool alreadyOver) override;

    // Traits 0 to 8 the parameters, 9 target, 10 command; 9 (not supported) for other ids.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getNumberTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setNumberTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;

    // The parameter index (0 to 8) a name stands for: "param" and decimal digits naming 1 to 9
    // ("param01" too); -1 for any other name.
    static int parameterIndex(const char* name);

    // Brings the values up to date at the time and hands the command on when forced, or when a
    // value changed while the element is active; never with an empty target or command.
    void check(const ClockValue& time, Container* container, bool force);

    const std::string& sentTarget() const { return m_strSentTarget; }
    const std::string& sentCommand() const { return m_strSentCommand; }
    const std::vector<std::string>& sentParameters() const { return m_vSentParameters; }

    // The SMIL player's set of auxiliary commands (null: the element is in no set).
    static void (*ms_pfnAddToPlayer)(Container* player, AuxCmd* command);
    static void (*ms_pfnRemoveFromPlayer)(Container* player, AuxCmd* command);

private:
    // The value of a trait id (0 to 10), null for others.
    String* valueOf(int32_t id);
    static void setText(String& value, const char* text);

    String m_oTarget;
    String m_oCommand;
    std::array<String, kParameterCount> m_aParams;
    std::string m_strSentTarget;
    std::string m_strSentCommand;
    std::vector<std::string> m_vSentParameters;
    Container* m_pContainer = nullptr; // while in the rendering tree
};

} // namespace svg
