// InputKeyMap: Linux input key codes (0 to 255) to key identifiers for key reports and, under a
// modifier word, to text keys. Value type over a constant table (not owned); any thread.
#pragma once

#include <cstdint>

class InputKeyMap {
public:
    // One row per key code: without modifiers, with Shift, with AltGraph, with AltGraph and
    // Shift, and the key location already in its modifier-word bits.
    using Row = int[5];
    enum Keyboard : int32_t { US = 0 };

    // A map over any table of 256 rows; null maps no key.
    explicit InputKeyMap(const Row* table) : m_pTable(table) {}
    // The built-in table of the layout; a layout without one maps no key.
    explicit InputKeyMap(Keyboard keyboard);

    // Callers pass codes 0 to 255.
    bool hasKey(unsigned code) const;
    // The identifier of key-down and key-up reports (letters upper case); 0 for no key, and
    // then location is left unchanged.
    int keyIdUC(unsigned code, int& location) const;
    // The text key under the modifier word, 0 when the key types nothing then.
    int getTextKeyId(unsigned code, int modifiers) const;

    // The US layout (built at compile time).
    static const Row (&s_aiKeyMapUS)[256];

private:
    const Row* m_pTable;
};
