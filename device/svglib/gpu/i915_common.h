// Display-PLL fine-tuning of Intel integrated graphics (TGL, ADL-S, ADL-P, EHL): finds the GPU on
// the PCI bus, maps its register space, saves the dividers of the PLLs that drive active outputs
// and rewrites their feedback dividers by a correction in ppm × 65536 (16.16), or restores them.
// Process-wide state, no locks of its own: the EGL output device calls it under its flip mutex
// or while it is made and destroyed.
//
// The registers are mapped writable, which needs root: the player maps them once at start-up,
// before it gives up root (i915_map_before_user_switch), and keeps only that mapping. Every write
// passes one function that admits only the PLL registers of the tables below.
#pragma once

#include <cstdint>

namespace svg {

// The PCI side: the GPU's look-up and its register window. libpciaccess in production; tests put
// a register file in place.
class PciBackend {
public:
    virtual ~PciBackend() = default;
    // pci_system_init: 0 or an errno value.
    virtual int systemInit() = 0;
    // The device at 0000:00:02.0 when its vendor is 0x8086, else the first of vendor 0x8086 in
    // display class 0x03; false when there is none.
    virtual bool find() = 0;
    // pci_device_probe: 0 or an errno value; then the probed ids.
    virtual int probe(uint16_t& vendorId, uint16_t& deviceId) = 0;
    // The first 2 MiB of the first memory region, writable: 0 or an errno value.
    virtual int map() = 0;
    virtual void unmap() = 0;
    virtual uint32_t read32(uint32_t reg) = 0;
    virtual void write32(uint32_t reg, uint32_t value) = 0;
};

// The backend in use; setting one (null: libpciaccess's) also forgets the device found and the
// library's state. Only while the library is not initialised.
PciBackend& pciBackend();
PciBackend* setPciBackend(PciBackend* backend);

// Start-up, while still root: finds the GPU and maps its registers for the life of the process.
// False, silently, when there is no Intel GPU or the mapping failed; tuning is then off and
// i915_vsync_lib_init says why.
bool i915_map_before_user_switch();

// printf-style messages on the GL paint logger at debug, warn and error level (text built only
// when the level is enabled).
void DBG(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WARN(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ERR(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the write is to a PLL register of the tables (the only ones ever written).
bool i915_register_writable(uint32_t reg);

} // namespace svg

// 1 when ready (or already), 0 when this machine cannot be tuned.
int i915_vsync_lib_init();
// The remaining reference count.
int i915_vsync_lib_uninit();
// Programs every enabled PLL by correction (ppm × 65536), DKL PHYs first, then combo DPLLs.
void i915_program_vsync(int32_t correction);
// Writes the saved values back to every enabled PLL.
void i915_reset_vsync();
// The PCI device id of the Intel GPU, 0 when none is found.
uint16_t i915_get_device_id();
// 0 on success, 1 on failure.
int i915_map_mmio();
void i915_close_mmio_handle();
int find_enabled_combo_phys();
int find_enabled_dkl_phys();
void program_combo_phys(int32_t correction);
void program_dkl_phys(int32_t correction);
void reset_combo_phys();
void reset_dkl_phys();
