// ProcessCaps: keep one capability of a daemon that dropped root in the permitted set only, and raise
// it into the effective set just around the calls that need it; AutoProcessCaps is the scope guard.
// Calling thread's sets (the daemons using it are single-threaded); nothing throws, failures log
// through GLib and return false with the sets unchanged.
#pragma once

#include <initializer_list>

struct _cap_struct;

class ProcessCaps {
public:
    ProcessCaps() = default;
    ~ProcessCaps();
    ProcessCaps(const ProcessCaps&) = delete;
    ProcessCaps& operator=(const ProcessCaps&) = delete;

    // The listed capabilities that are permitted now become the process's only ones, permitted
    // only (effective and inheritable end empty); unlisted ones are gone for good. A listed one that
    // is not permitted is skipped.
    static bool keepOnly(std::initializer_list<int> caps);

    // Raises the capabilities in the effective set and remembers the sets as they were; a
    // capability outside the permitted set fails.
    bool raise(std::initializer_list<int> caps);
    // Puts the remembered sets back; without any, a GLib critical and false.
    bool restore();

private:
    _cap_struct* saved_caps = nullptr; // owned, freed with cap_free
};

// Raises for its lifetime. Scopes nest and must end in the reverse order of their making.
class AutoProcessCaps {
public:
    AutoProcessCaps(std::initializer_list<int> caps);
    ~AutoProcessCaps();
    AutoProcessCaps(const AutoProcessCaps&) = delete;
    AutoProcessCaps& operator=(const AutoProcessCaps&) = delete;

private:
    ProcessCaps m_caps;
};
