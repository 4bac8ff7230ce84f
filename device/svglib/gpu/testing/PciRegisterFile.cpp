/*
 * Simulates a GPU's register space with a map: writes store and log a value, reads return it or 0.
 * The factory presets one running pipe and its PLL and keeps a copy as the start state, against
 * which the PLL's later frequency change is measured. Mapping is only counted and flagged;
 * register access does not depend on it.
 */
#include "device/svglib/gpu/testing/PciRegisterFile.h"

namespace svg {

namespace {

int dklPhyOf(uint32_t reg)
{
    if (reg < 0x168000 || reg >= 0x16E000)
        return -1;
    // Each PHY has a 0x1000 block, of which only 0x200 to 0x224 is windowed: 0x16A200 gives PHY 2,
    // 0x16A228 gives -1.
    const uint32_t local = (reg - 0x168000) % 0x1000;
    return local >= 0x200 && local <= 0x224 ? int((reg - 0x168000) / 0x1000) : -1;
}

} // namespace

PciRegisterFile PciRegisterFile::machine(const std::string& platform)
{
    PciRegisterFile f;
    const bool ehl = platform == "EHL";
    f.deviceId = platform == "TGL" ? 0x9A49 : platform == "ADL_S" ? 0x4680 : platform == "ADL_P" ? 0x46A6 : 0x4571;
    // Pipe 0 enabled on DDI_A (select 3 on EHL, 1 elsewhere), the others off.
    f.regs[0x60400] = 0x80000000u | (ehl ? 3u << 28 : 1u << 27);
    // DDI_A's clock on, DPLL 0.
    f.regs[0x164280] = 0;
    const uint32_t cfgcr0 = ehl ? 0x164000 : 0x164284, cfgcr1 = ehl ? 0x164004 : 0x164288;
    f.regs[cfgcr0] = 0xA4000000u | 28672u << 10 | 421u;
    f.regs[cfgcr1] = 1u << 2 | 1u << 6; // P 2, K 1
    for (int n = 0; n < 6; ++n)
        f.regs[0x168000 + 0x1000 * uint32_t(n) + 0x200] = 0xFFFFFFFFu;
    // Copied after the last preset, so the factor starts at 1; the presets bypass write32 and
    // leave the log empty.
    f.initial = f.regs;
    return f;
}

int PciRegisterFile::probe(uint16_t& vendor, uint16_t& device)
{
    vendor = vendorId;
    device = deviceId;
    return probeError;
}

int PciRegisterFile::map()
{
    ++maps;
    if (mapError)
        return mapError;
    mapped = true;
    return 0;
}

void PciRegisterFile::unmap()
{
    ++unmaps;
    mapped = false;
}

uint32_t PciRegisterFile::read32(uint32_t reg)
{
    const int phy = dklPhyOf(reg);
    if (phy >= 0 && indexedPhys.count(uint32_t(phy))) {
        // Four PHYs share a window register, one byte each: PHY 5 needs 0x02 in bits 8 to 15 of
        // 0x1010A4.
        const uint32_t window = phy < 4 ? 0x1010A0 : 0x1010A4;
        const uint32_t index = 2u << (8 * (phy % 4));
        auto w = regs.find(window);
        if (w == regs.end() || (w->second & (0xFFu << (8 * (phy % 4)))) != index)
            return 0;
    }
    auto it = regs.find(reg);
    return it == regs.end() ? 0 : it->second;
}

void PciRegisterFile::write32(uint32_t reg, uint32_t value)
{
    writes.emplace_back(reg, value);
    regs[reg] = value;
}

double PciRegisterFile::comboFactor(uint32_t cfgcr0) const
{
    auto now = regs.find(cfgcr0), start = initial.find(cfgcr0);
    if (now == regs.end() || start == initial.end())
        return 1.0;
    // Integer and fraction join into one number in 1/32768 steps: 421 and 28672 give 13824000,
    // that is 421.875. Raising the integer to 422 gives a factor of about 1.0024.
    auto divider = [](uint32_t v) { return double((v & 0x3FF) << 15 | ((v >> 10) & 0x7FFF)); };
    const double d0 = divider(start->second);
    return d0 ? divider(now->second) / d0 : 1.0;
}

} // namespace svg
