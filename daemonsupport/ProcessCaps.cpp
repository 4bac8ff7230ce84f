/*
 * Narrows and switches Linux capability sets through libcap. keepOnly() builds a state up from
 * nothing, while raise() edits a copy of the current one and keeps the untouched original for
 * restore(). A change is prepared in memory and reaches the kernel in a single cap_set_proc(), so
 * a failure before that call has altered nothing. AutoProcessCaps ties raise() and restore() to a
 * scope.
 */
#include "daemonsupport/ProcessCaps.h"

#include <glib.h>
#include <sys/capability.h>

#include <cerrno>
#include <cstring>

namespace {

// Frees a libcap state on every path out of a scope.
struct CapState {
    explicit CapState(cap_t c) : caps(c) {}
    ~CapState()
    {
        if (caps)
            cap_free(caps);
    }
    CapState(const CapState&) = delete;
    CapState& operator=(const CapState&) = delete;
    cap_t release()
    {
        // Cleared so that the destructor does not free what the caller now owns.
        cap_t c = caps;
        caps = nullptr;
        return c;
    }
    cap_t caps;
};

} // namespace

ProcessCaps::~ProcessCaps()
{
    if (saved_caps)
        cap_free(saved_caps);
}

bool ProcessCaps::keepOnly(std::initializer_list<int> caps)
{
    CapState current(cap_get_proc());
    CapState wanted(cap_init());
    if (!current.caps || !wanted.caps)
        return false;
    for (int cap : caps) {
        cap_flag_value_t value = CAP_CLEAR;
        if (cap_get_flag(current.caps, cap_value_t(cap), CAP_PERMITTED, &value) != 0)
            return false;
        // Asking the kernel for a capability the process lacks would make the whole cap_set_proc()
        // fail.
        if (value != CAP_SET)
            continue;
        cap_value_t v = cap_value_t(cap);
        if (cap_set_flag(wanted.caps, CAP_PERMITTED, 1, &v, CAP_SET) != 0)
            return false;
    }
    return cap_set_proc(wanted.caps) == 0;
}

bool ProcessCaps::raise(std::initializer_list<int> caps)
{
    CapState before(cap_get_proc());
    if (!before.caps)
        return false;
    CapState raised(cap_dup(before.caps));
    if (!raised.caps)
        return false;
    for (int cap : caps) {
        cap_value_t v = cap_value_t(cap);
        if (cap_set_flag(raised.caps, CAP_EFFECTIVE, 1, &v, CAP_SET) != 0)
            return false;
    }
    if (cap_set_proc(raised.caps) != 0)
        return false;
    // Replaced only once the new sets are in force; after two raises, restore() goes back to just
    // before the second.
    if (saved_caps)
        cap_free(saved_caps);
    saved_caps = before.release();
    return true;
}

bool ProcessCaps::restore()
{
    // The check's text is part of the message, space included.
    // clang-format off
    g_return_val_if_fail(!! saved_caps, false);
    // clang-format on
    if (cap_set_proc(saved_caps) != 0)
        return false;
    // Reached only on success; after a failed cap_set_proc() the state stays for another try.
    cap_free(saved_caps);
    saved_caps = nullptr;
    return true;
}

AutoProcessCaps::AutoProcessCaps(std::initializer_list<int> caps)
{
    if (!m_caps.raise(caps))
        g_critical("%s: failed (%s)", G_STRFUNC, g_strerror(errno));
}

AutoProcessCaps::~AutoProcessCaps()
{
    if (!m_caps.restore())
        g_critical("%s: failed (%s)", G_STRFUNC, g_strerror(errno));
    // The member's destructor frees a state that could not be put back.
}
