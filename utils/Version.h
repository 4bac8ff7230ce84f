// VersionString: a dotted version number held as numeric components, ordered component by
// component; VersionStringCollection: a sorted list of versions, one per major number as a rule.
// Value types; copies are independent.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class VersionStringCollection;

class VersionString {
public:
    VersionString() = default;
    explicit VersionString(std::vector<uint32_t> components) : m_vComponents(std::move(components)) {}
    // Every run of decimal digits is one component, any other run separates them; a text that
    // starts with a non-digit gets a first component 0 ("v1.2" is 0.1.2); "" has no component.
    explicit VersionString(const std::string& text);

    const std::vector<uint32_t>& components() const noexcept { return m_vComponents; }
    bool empty() const noexcept { return m_vComponents.empty(); }

    // Component by component; a shorter version that is a prefix orders first (1.2 < 1.2.0).
    bool operator<(const VersionString& other) const { return m_vComponents < other.m_vComponents; }
    bool operator==(const VersionString& other) const { return m_vComponents == other.m_vComponents; }
    // Compared with the collection's entry of the same major (its last entry when there is none,
    // or when this version has no component); false for an empty collection.
    bool operator<(const VersionStringCollection& collection) const;

    // Components in decimal joined by "."; empty without components.
    std::string toString() const;

private:
    std::vector<uint32_t> m_vComponents;
};

class VersionStringCollection {
public:
    VersionStringCollection() = default;
    explicit VersionStringCollection(const std::list<VersionString>& versions);
    // Comma-separated versions; every piece counts, an empty piece is a version without components.
    explicit VersionStringCollection(const std::string& text);

    const std::list<VersionString>& entries() const noexcept { return m_lVersions; }

    // Every entry's text in list order joined by ",".
    std::string toString() const;
    // The text of the entry with the version's major (the last entry when none has it).
    std::string toString(const VersionString& version) const;

    // Merges other into this collection: each major ends at the higher of the two versions, and
    // majors only other has are added in order. Both collections must be sorted (as constructed).
    void takeMaxOf(const VersionStringCollection& other);

    // The entry of the version's major, else the last entry; null for an empty collection.
    const VersionString* find(const VersionString& version) const;

private:
    std::list<VersionString> m_lVersions;  // ascending
};
