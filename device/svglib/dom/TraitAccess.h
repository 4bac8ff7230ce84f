// svg::TraitAccess: typed access to element attributes by trait (records, per-class maps, the
// proxies that call a class's accessors, the default accessors answering 9). The maps are filled
// once by svg::init and read-only afterwards; accessors run on the player thread.
#pragma once

#include "utils/Quark.h"
#include "utils/XMLName.h"

#include <cstdint>
#include <map>
#include <string>

namespace svg {

class ClockValue;
class ColorSpec;
struct Matrix;
class PathSpec;
class XMLDocument;
struct SVGRect;

class TraitAccess {
public:
    // Flag bits of a record. Bits 0 to 5 select the typed accessors the bindings may call.
    enum TraitFlags : uint32_t {
        NUMBER = 0x1,
        STRING = 0x2,
        RGBCOLOR = 0x4,
        PATH = 0x8,
        MATRIX = 0x10,
        RECT = 0x20,
        LENGTH = 0x40,
        PAINT = 0x80,
        CHOICE = 0x100,
        ASPECT = 0x200,
        CLOCK = 0x400,
        BOOLEAN = 0x800,
        ANIMATABLE = 0x10000,
    };
    // Result codes of the accessors (DOM exception codes).
    enum TraitCode : int32_t { TRAIT_OK = 0, NOT_SUPPORTED_ERR = 9, INVALID_ACCESS_ERR = 15, TYPE_MISMATCH_ERR = 17 };

    struct TraitRecord {
        int32_t id; // a negative id ends an array
        const Quark* name;
        const Quark* ns;
        uint32_t flags;

        // Stays null: the terminating record's two quarks point at it.
        static const Quark QNULL;
    };

    class Proxy;

    struct TraitInfo {
        void* object = nullptr; // the part of the element that owns the trait, as its class sees it
        const Proxy* proxy = nullptr;
        int32_t id = -1;
        uint32_t flags = 0;
    };

    // The default accessors: 9 for every id. Classes hide them with their own.
    int32_t getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value) const;
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const;
    int32_t getRGBColorTrait(int32_t id, bool presentation, const ClockValue& time, ColorSpec& value) const;
    int32_t getPathTrait(int32_t id, bool presentation, const ClockValue& time, PathSpec& value) const;
    int32_t getMatrixTrait(int32_t id, bool presentation, const ClockValue& time, Matrix& value) const;
    int32_t getRectTrait(int32_t id, bool presentation, const ClockValue& time, SVGRect& value) const;
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    int32_t setRGBColorTrait(int32_t id, const ColorSpec& value, XMLDocument* document);
    int32_t setPathTrait(int32_t id, const PathSpec& value, XMLDocument* document);
    int32_t setMatrixTrait(int32_t id, const Matrix& value, XMLDocument* document);
    int32_t setRectTrait(int32_t id, const SVGRect& value, XMLDocument* document);

    class Proxy {
    public:
        virtual ~Proxy() = default;
        virtual int32_t getNumberTrait(void* o, int32_t id, bool p, const ClockValue& t, float& v) const = 0;
        virtual int32_t getStringTrait(void* o, int32_t id, bool p, const ClockValue& t, std::string& v) const = 0;
        virtual int32_t getRGBColorTrait(void* o, int32_t id, bool p, const ClockValue& t, ColorSpec& v) const = 0;
        virtual int32_t getPathTrait(void* o, int32_t id, bool p, const ClockValue& t, PathSpec& v) const = 0;
        virtual int32_t getMatrixTrait(void* o, int32_t id, bool p, const ClockValue& t, Matrix& v) const = 0;
        virtual int32_t getRectTrait(void* o, int32_t id, bool p, const ClockValue& t, SVGRect& v) const = 0;
        virtual int32_t setNumberTrait(void* o, int32_t id, float v, XMLDocument* d) const = 0;
        virtual int32_t setStringTrait(void* o, int32_t id, const char* v, XMLDocument* d) const = 0;
        virtual int32_t setRGBColorTrait(void* o, int32_t id, const ColorSpec& v, XMLDocument* d) const = 0;
        virtual int32_t setPathTrait(void* o, int32_t id, const PathSpec& v, XMLDocument* d) const = 0;
        virtual int32_t setMatrixTrait(void* o, int32_t id, const Matrix& v, XMLDocument* d) const = 0;
        virtual int32_t setRectTrait(void* o, int32_t id, const SVGRect& v, XMLDocument* d) const = 0;
    };

    // Calls X's accessors (the defaults where X defines none). X must be complete where a map's
    // lookup is instantiated.
    template <class X> class BoundProxy final : public Proxy {
    public:
        int32_t getNumberTrait(void* o, int32_t id, bool p, const ClockValue& t, float& v) const override
        {
            return static_cast<X*>(o)->getNumberTrait(id, p, t, v);
        }
        int32_t getStringTrait(void* o, int32_t id, bool p, const ClockValue& t, std::string& v) const override
        {
            return static_cast<X*>(o)->getStringTrait(id, p, t, v);
        }
        int32_t getRGBColorTrait(void* o, int32_t id, bool p, const ClockValue& t, ColorSpec& v) const override
        {
            return static_cast<X*>(o)->getRGBColorTrait(id, p, t, v);
        }
        int32_t getPathTrait(void* o, int32_t id, bool p, const ClockValue& t, PathSpec& v) const override
        {
            return static_cast<X*>(o)->getPathTrait(id, p, t, v);
        }
        int32_t getMatrixTrait(void* o, int32_t id, bool p, const ClockValue& t, Matrix& v) const override
        {
            return static_cast<X*>(o)->getMatrixTrait(id, p, t, v);
        }
        int32_t getRectTrait(void* o, int32_t id, bool p, const ClockValue& t, SVGRect& v) const override
        {
            return static_cast<X*>(o)->getRectTrait(id, p, t, v);
        }
        int32_t setNumberTrait(void* o, int32_t id, float v, XMLDocument* d) const override
        {
            return static_cast<X*>(o)->setNumberTrait(id, v, d);
        }
        int32_t setStringTrait(void* o, int32_t id, const char* v, XMLDocument* d) const override
        {
            return static_cast<X*>(o)->setStringTrait(id, v, d);
        }
        int32_t setRGBColorTrait(void* o, int32_t id, const ColorSpec& v, XMLDocument* d) const override
        {
            return static_cast<X*>(o)->setRGBColorTrait(id, v, d);
        }
        int32_t setPathTrait(void* o, int32_t id, const PathSpec& v, XMLDocument* d) const override
        {
            return static_cast<X*>(o)->setPathTrait(id, v, d);
        }
        int32_t setMatrixTrait(void* o, int32_t id, const Matrix& v, XMLDocument* d) const override
        {
            return static_cast<X*>(o)->setMatrixTrait(id, v, d);
        }
        int32_t setRectTrait(void* o, int32_t id, const SVGRect& v, XMLDocument* d) const override
        {
            return static_cast<X*>(o)->setRectTrait(id, v, d);
        }
    };

    // Attribute name to record, for one class's table. Untyped part: filling and inspection.
    class TraitMapBase {
    public:
        // Adds every record up to the terminating one (a later equal name replaces an earlier
        // one), reading the quarks' current values; returns the number of records read.
        int fill(const TraitRecord* records);
        const TraitRecord* find(const XMLName& name) const;
        size_t size() const { return m_map.size(); }
        const std::map<XMLName, const TraitRecord*>& entries() const { return m_map; }

    private:
        std::map<XMLName, const TraitRecord*> m_map;
    };

    template <class X> class TraitMap : public TraitMapBase {
    public:
        // Fills `out` with {object, X's proxy, id, flags} when the name is in the map; otherwise
        // leaves it untouched.
        bool lookup(X* object, const XMLName& name, TraitInfo& out) const
        {
            const TraitRecord* r = find(name);
            if (!r)
                return false;
            static const BoundProxy<X> s_proxy;
            out.object = static_cast<void*>(object);
            out.proxy = &s_proxy;
            out.id = r->id;
            out.flags = r->flags;
            return true;
        }
    };
};

} // namespace svg
