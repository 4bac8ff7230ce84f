// XMLNamespaces: the quarks of the well-known namespaces, the NCName and QName checks, and the
// registry that chooses prefixes when XML is written; XML: the well-known attribute-name quarks.
// The quarks are null until XMLNamespaces::init and XML::init ran (inside XMLUtils::init, at
// start-up); afterwards they are read-only and any thread may read them.
#pragma once

#include "utils/Quark.h"

#include <cstddef>
#include <map>
#include <string>

class XMLReader;

class XMLNamespaces {
public:
    static Quark GLOBAL; // "" (no namespace)
    static Quark XML;
    static Quark XLINK;
    static Quark XINCLUDE;
    static Quark XHTML;
    static Quark SVG;
    static Quark XMLEVENTS;
    static Quark XPOINTER;
    static Quark WEBDAV;     // "DAV:"
    static Quark MORVANEL;   // the player's own attributes in documents
    static Quark QOVCONFIG;  // the player's configuration files
    static Quark QOVPROJECT; // the player's project files
    static Quark APPACHEDAV;
    static Quark MSDAV;
    static Quark XMLNS;
    static Quark SMIL;
    static Quark S3;
    static Quark JOKER; // "*", any namespace

    static void init();

    // ASCII letters, "_" and bytes of 128 or more first; then also digits, "-" and ".". The form
    // with a length looks at that many bytes at most and stops, successfully so far, at a zero byte.
    static bool validateNCName(const std::string& name);
    static bool validateNCName(const char* name);
    static bool validateNCName(const char* name, size_t length);
    // An NCName, or two NCNames around one colon.
    static bool validateQName(const std::string& name);
    static bool validateQName(const char* name);

    // Prefixes of namespaces for writing XML: the well-known ones, then "ns0", "ns1", ... for new
    // namespaces (generated prefixes are not checked against given ones). Not thread-safe.
    class Registry {
    public:
        // Holds the well-known prefixes; XMLNamespaces::init must have run.
        Registry();
        // Registers the prefix (a generated one when empty) unless the namespace has one already;
        // returns the prefix now registered, valid while the registry lives and is not cleared.
        const std::string& addPrefixForNS(const Quark& nameSpace, const std::string& prefix);
        // The registered prefix, registering a generated one first for a new namespace.
        const std::string& prefixForNS(const Quark& nameSpace);

    private:
        friend class ::XMLReader; // refills the map from a document's prefixes

        std::map<Quark, std::string> m_mapPrefixes;
        unsigned m_uCounter = 0;
    };
};

class XML {
public:
    static Quark ID;    // "id"
    static Quark SPACE; // "space"
    static Quark BASE;  // "base"
    static Quark JOKER; // "*"

    static void init();
};
