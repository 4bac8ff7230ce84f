/*
 * Combines typed text keys into characters through a sorted table of zero-terminated key
 * sequences. lookup collects the keys in m_aSequence and moves m_pLower forward through the table
 * as the sequence grows; reset puts both back. A key that starts no sequence goes straight through
 * getTextSymbol.
 */
#include "device/svgrender/InputKeyComposer.h"

#include "device/svglib/dom/KeyIdentifier.h"

#include <glib.h>

#include <algorithm>
#include <iterator>

namespace {
constexpr int32_t named(int n)
{
    return svg::kNamedKeyBase + n;
}
} // namespace

// Modifier and lock keys neither start nor break a composition: 0, Alt, AltGraph, CapsLock,
// Control, Meta, NumLock, Scroll, Shift.
const int32_t InputKeyComposer::s_aiComposeIgnored[] = {0,         named(4),  named(5),  named(15), named(19),
                                                        named(75), named(82), named(94), named(97)};
const size_t InputKeyComposer::s_nComposeIgnored = std::size(s_aiComposeIgnored);

InputKeyComposer::InputKeyComposer()
    : m_pRows(s_aiComposeTable), m_nRows(s_nComposeRows), m_pStarters(s_aiComposeStarters),
      m_nStarters(s_nComposeStarters), m_pLower(s_aiComposeTable)
{
}

int InputKeyComposer::getTextSymbol(int key)
{
    // Control characters such as 0x1B and values beyond Unicode give no text.
    if (key < 1 || key > 0x10FFFF || g_unichar_iscntrl(static_cast<gunichar>(key)))
        return 0;
    return key;
}

void InputKeyComposer::reset()
{
    m_nLength = 0;
    m_aSequence[0] = 0;
    m_pLower = m_pRows;
}

bool InputKeyComposer::seqLess(const unsigned* a, const unsigned* b)
{
    // The terminating zero sorts lowest, so a prefix comes before the longer sequences that begin
    // with it.
    size_t i = 0;
    while (a[i] == b[i] && a[i] != 0)
        ++i;
    return a[i] < b[i];
}

int InputKeyComposer::testMatch(const unsigned* a, const unsigned* b)
{
    // Answers 1 for equal sequences, 0 when a is a proper prefix of b, and -1 when they differ.
    size_t i = 0;
    while (a[i] == b[i] && a[i] != 0)
        ++i;
    if (a[i] == b[i])
        return 1;
    return a[i] == 0 ? 0 : -1;
}

int InputKeyComposer::lookup(int key)
{
    // Returns before any state changes, so CapsLock may be pressed in mid-sequence. The search
    // needs the list in ascending order.
    if (std::binary_search(s_aiComposeIgnored, s_aiComposeIgnored + s_nComposeIgnored, key))
        return 0;
    const auto ukey = static_cast<uint32_t>(key);
    if (m_nLength == 0 && !std::binary_search(m_pStarters, m_pStarters + m_nStarters, ukey))
        return getTextSymbol(key);
    if (m_nLength >= kMaxKeys) { // no row is longer; cannot happen with a unique, prefix-free table
        reset();
        return 0;
    }
    m_aSequence[m_nLength++] = ukey;
    m_aSequence[m_nLength] = 0;
    const Row* end = m_pRows + m_nRows;
    // Searching on from the last position is enough, because a longer sequence never sorts before
    // its own prefix.
    m_pLower = std::lower_bound(m_pLower, end, m_aSequence,
                                [](const Row& row, const uint32_t* seq) { return seqLess(row, seq); });
    if (m_pLower != end) {
        int m = testMatch(m_aSequence, *m_pLower);
        if (m == 1) {
            // Read before reset(), which moves m_pLower back to the first row.
            int result = static_cast<int>((*m_pLower)[6]);
            reset();
            return result;
        }
        if (m == 0)
            return 0;
    }
    // An unmatched first key still types itself; a later one is dropped together with the
    // sequence.
    bool first = m_nLength == 1;
    reset();
    return first ? getTextSymbol(key) : 0;
}
