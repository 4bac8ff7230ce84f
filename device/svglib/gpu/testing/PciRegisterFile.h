// svg::PciRegisterFile: a PciBackend over a register map for tests and benches: one GPU with a
// vendor and device id, registers preloaded per platform, every write recorded. DKL PHY registers
// can be hidden behind the index window: they read 0 until the PHY's index has been written.
#pragma once

#include "device/svglib/gpu/i915_common.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace svg {

class PciRegisterFile : public PciBackend {
public:
    // A machine of that platform ("TGL", "ADL_S", "ADL_P", "EHL"): pipe 0 on DDI_A, DPLL 0 in use
    // with the DCO divider 421 + 28672/32768 (P 2, K 1), no DKL PHY.
    static PciRegisterFile machine(const std::string& platform);

    int systemInit() override { return initError; }
    bool find() override { return present; }
    int probe(uint16_t& vendor, uint16_t& device) override;
    int map() override;
    void unmap() override;
    uint32_t read32(uint32_t reg) override;
    void write32(uint32_t reg, uint32_t value) override;

    // The factor a DCO divider register now puts on its PLL's frequency against its start value.
    double comboFactor(uint32_t cfgcr0) const;

    std::map<uint32_t, uint32_t> regs; // absent: 0
    std::map<uint32_t, uint32_t> initial;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::set<uint32_t> indexedPhys; // DKL PHYs whose registers need the index window
    uint16_t vendorId = 0x8086, deviceId = 0;
    bool present = true;
    int initError = 0, probeError = 0, mapError = 0;
    unsigned maps = 0, unmaps = 0;
    bool mapped = false;
};

} // namespace svg
