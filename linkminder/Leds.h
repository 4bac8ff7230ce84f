// Leds: the wireless status LEDs of the one hardware type that has them, and the hardware-type
// detection. Process-wide state; one thread.
#pragma once

#include <cstdio>

namespace linkminder {

enum led_state { LED_INIT = 0, LED_OK = 1, LED_NO_ADDR = 2, LED_ZEROCONF = 3, LED_OFF = 4 };

struct net_state;

// The LED state that the watched link's model shows.
led_state led_state_of(const net_state* st);
// Shows a state; nothing is written for a repeated state. `name` null: at exit.
void led_set(led_state state, const char* name);
// Detected once per process at the first led_set; -1 when unknown.
int get_hw_type();
// Writes a value to a sysfs attribute at offset 0; 0, or -1 after a warning.
int write_sysfs_value(const char* path, const char* value);

// The type that a cpuinfo's first "Hardware" line names (1 to 3), else 0: ask the identifiers.
int hw_type_from_cpuinfo(FILE* cpuinfo);
// The type that the identifiers file's first QOV_HW_TYPE line names (4, 5), else -1.
int hw_type_from_identifiers(FILE* identifiers);
// Forgets the detected type and the last state (tests).
void leds_reset();

} // namespace linkminder
