// XMLName: an element or attribute name as a pair of quarks (local name, namespace), compared by
// identity. Value type; a name without a namespace carries XMLNamespaces::GLOBAL.
#pragma once

#include "utils/Quark.h"

class XMLName {
public:
    XMLName() = default; // both quarks null
    // A name in no namespace (XMLNamespaces::GLOBAL, which must have been initialised).
    explicit XMLName(const Quark& localName);
    XMLName(const Quark& localName, const Quark& nameSpace) : name(localName), ns(nameSpace) {}

    friend bool operator==(const XMLName& a, const XMLName& b) noexcept { return a.name == b.name && a.ns == b.ns; }
    friend bool operator!=(const XMLName& a, const XMLName& b) noexcept { return !(a == b); }
    // By quark identity: stable within one run, not alphabetical.
    friend bool operator<(const XMLName& a, const XMLName& b) noexcept
    {
        return a.ns < b.ns || (a.ns == b.ns && a.name < b.name);
    }

    Quark name; // local name
    Quark ns;   // namespace name
};

template <> struct std::hash<XMLName> {
    std::size_t operator()(const XMLName& n) const noexcept { return n.name.hash() * 31 + n.ns.hash(); }
};
