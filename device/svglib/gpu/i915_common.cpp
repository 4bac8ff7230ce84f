/*
 * Tunes the display PLLs of Intel GPUs through memory-mapped registers. i915_vsync_lib_init
 * matches the PCI device id against platform_table, maps the registers and saves those of the PLLs
 * it finds, so it has to succeed before programming or resetting has anything to work on.
 * Corrections are computed from the saved values, not from the last written ones, so repeated
 * calls do not add up. Register access runs through rd and wr to the current PciBackend, and wr
 * refuses a register outside the tables. The tables, the mapping flags and the reference count are
 * globals that these functions share.
 */
#include "device/svglib/gpu/i915_common.h"

#include "device/svglib/gpu/internal/EGLModule.h"
#include "device/svglib/gpu/internal/GLLog.h"

#include <pciaccess.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace svg {

namespace {

bool g_quiet = false; // the start-up mapping says nothing: most machines have no such GPU

void logAt(qovlog::Level level, const char* format, va_list args)
{
    if (g_quiet || !qovlog::isEnabled(gs_pGLPaintLogger, level))
        return;
    // vsnprintf cuts a longer message at 511 characters and still ends it with a zero byte.
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    qovlog::safeForcedLog(gs_pGLPaintLogger, level, text, __FILE__, __func__, __LINE__);
}

// The libpciaccess side.
class LibPciBackend final : public PciBackend {
public:
    // Success is kept in m_bInit, so pci_system_init is not run again; after a failure the flag
    // stays false and the next call tries once more.
    int systemInit() override { return m_bInit ? 0 : (m_bInit = gpu::eglModule().pci_system_init() == 0) ? 0 : errno; }
    bool find() override
    {
        m_pDevice = gpu::eglModule().pci_device_find_by_slot(0, 0, 2, 0);
        if (m_pDevice && m_pDevice->vendor_id == 0x8086)
            return true;
        // The mask 0xFF0000 compares just the base class, so a device of class 0x030000 and one of
        // class 0x038000 both match.
        const struct pci_id_match match = {0x8086, PCI_MATCH_ANY, PCI_MATCH_ANY, PCI_MATCH_ANY, 0x030000, 0xFF0000, 0};
        struct pci_device_iterator* it = gpu::eglModule().pci_id_match_iterator_create(&match);
        m_pDevice = it ? gpu::eglModule().pci_device_next(it) : nullptr;
        // Freeing the iterator leaves m_pDevice usable, because libpciaccess owns the device
        // records itself.
        if (it)
            gpu::eglModule().pci_iterator_destroy(it);
        return m_pDevice != nullptr;
    }
    int probe(uint16_t& vendorId, uint16_t& deviceId) override
    {
        int err = gpu::eglModule().pci_device_probe(m_pDevice);
        vendorId = m_pDevice->vendor_id;
        deviceId = m_pDevice->device_id;
        return err;
    }
    // Needs an earlier probe, since pci_device_probe is what fills in regions[0]. m_pMMIO changes
    // on success alone, so after a failed first map reads and writes still see a null pointer.
    int map() override
    {
        void* base = nullptr;
        int err = gpu::eglModule().pci_device_map_range(m_pDevice, m_pDevice->regions[0].base_addr, kSize,
                                                        PCI_DEV_MAP_FLAG_WRITABLE, &base);
        if (err == 0)
            m_pMMIO = static_cast<volatile uint8_t*>(base);
        return err;
    }
    void unmap() override
    {
        if (m_pMMIO)
            gpu::eglModule().pci_device_unmap_range(m_pDevice, const_cast<uint8_t*>(m_pMMIO), kSize);
        m_pMMIO = nullptr;
    }
    // Without a mapping, or past the window, the result is all ones, which find_enabled_dkl_phys
    // takes as an absent PHY. The last register inside the window is 0x1FFFFC. The volatile access
    // keeps the compiler from dropping or merging reads of a register that can change by itself.
    uint32_t read32(uint32_t reg) override
    {
        return reg + 4 <= kSize && m_pMMIO ? *reinterpret_cast<volatile uint32_t*>(m_pMMIO + reg) : 0xFFFFFFFFu;
    }
    void write32(uint32_t reg, uint32_t value) override
    {
        if (reg + 4 <= kSize && m_pMMIO)
            *reinterpret_cast<volatile uint32_t*>(m_pMMIO + reg) = value;
    }

private:
    // Shared by map, unmap and the bounds checks: the unmapping must name the same size as the
    // mapping.
    static constexpr uint32_t kSize = 0x200000;
    bool m_bInit = false;
    struct pci_device* m_pDevice = nullptr;
    volatile uint8_t* m_pMMIO = nullptr;
};

LibPciBackend g_libpci;
PciBackend* g_backend = &g_libpci;

// pipes limits how many entries of kPipeCtl are read. ddiShift moves the output selector of a
// pipe's control value down to bit 0, once bit 31 is masked off: a shift of 27 leaves four bits,
// 28 leaves three.
struct Platform {
    const char* name;
    std::vector<uint32_t> ids;
    uint32_t pipes;
    uint32_t ddiShift;
    int ddiTable; // 0 EHL, 1 TGL (shared with ADL_P), 2 ADL_S
};

const Platform platform_table[] = {
    {"TGL", {0x9A60, 0x9A68, 0x9A70, 0x9A40, 0x9A49, 0x9A59, 0x9A78, 0x9AC0, 0x9AC9, 0x9AD9, 0x9AF8}, 4, 27, 1},
    {"ADL_S", {0x4680, 0x4682, 0x4688, 0x468A, 0x468B, 0x4690, 0x4692, 0x4693}, 4, 27, 2},
    {"ADL_P",
     {0x46A0, 0x46A1, 0x46A2, 0x46A3, 0x46A6, 0x46A8, 0x46AA, 0x462A, 0x4626, 0x4628, 0x46B0, 0x46B1, 0x46B2, 0x46B3,
      0x46C0, 0x46C1, 0x46C2, 0x46C3},
     4,
     27,
     1},
    {"EHL", {0x4541, 0x4551, 0x4555, 0x4557, 0x4570, 0x4571}, 3, 28, 0},
};

const uint32_t kPipeCtl[4] = {0x60400, 0x61400, 0x62400, 0x63400};

// Links a pipe's selector to the clock register of its output. In clockReg, a set clockOffBit
// means the clock is off, and the two bits at dpllShift give the PLL number, which
// find_enabled_combo_phys stores in dpll.
struct DdiSel {
    const char* name;
    uint32_t select, clockReg, clockOffBit, dpllShift;
    uint32_t dpll = 0;
};

std::vector<DdiSel> ehl_ddi_sel = {
    {"DDI_A", 3, 0x164280, 10, 0}, {"DDI_B", 1, 0x164280, 11, 2}, {"DDI_C", 2, 0x164280, 24, 4}};
std::vector<DdiSel> tgl_ddi_sel = {{"DDI_A", 1, 0x164280, 10, 0}, {"DDI_B", 2, 0x164280, 11, 2}};
std::vector<DdiSel> adl_s_ddi_sel = {{"DDI_A", 1, 0x164280, 10, 0},
                                     {"DDI_C1", 4, 0x164280, 11, 2},
                                     {"DDI_C2", 5, 0x164280, 24, 4},
                                     {"DDI_C3", 6, 0x1642BC, 4, 0},
                                     {"DDI_C4", 7, 0x1642BC, 5, 2}};

std::vector<DdiSel>& ddiTable(int index)
{
    return index == 0 ? ehl_ddi_sel : index == 1 ? tgl_ddi_sel : adl_s_ddi_sel;
}

// cfgcr0 and cfgcr1 are register offsets, saved0 and saved1 their contents when the PLL was found.
// written0 is the last value programmed and serves to skip a repeat; cfgcr1 is read but not
// written, so it needs no such field.
struct ComboPll {
    uint32_t cfgcr0, saved0, written0, cfgcr1, saved1, enabled;
};

ComboPll ehl_combo[3] = {
    {0x164000, 0, 0, 0x164004, 0, 0}, {0x164080, 0, 0, 0x164084, 0, 0}, {0x164200, 0, 0, 0x164204, 0, 0}};
ComboPll other_combo[4] = {{0x164284, 0, 0, 0x164288, 0, 0},
                           {0x16428C, 0, 0, 0x164290, 0, 0},
                           {0x164294, 0, 0, 0x164298, 0, 0},
                           {0x1642C0, 0, 0, 0x1642C4, 0, 0}};
ComboPll* g_combo = other_combo;
int g_comboCount = 4;

struct DklReg {
    uint32_t reg, saved, written;
};
struct DklPhy {
    DklReg div0, visa, bias, ssc, dco;
    uint32_t indexReg, index, enabled;
};

// PHYs lie 0x1000 apart. Four of them share an index register, one byte for each: n = 5 gives base
// 0x16D000, register 0x1010A4 and index 2 << 8 = 0x200.
DklPhy makeDkl(int n)
{
    const uint32_t base = 0x168000 + 0x1000 * uint32_t(n);
    return {{base + 0x200, 0, 0}, {base + 0x220, 0, 0},          {base + 0x214, 0, 0}, {base + 0x210, 0, 0},
            {base + 0x224, 0, 0}, n < 4 ? 0x1010A0u : 0x1010A4u, 2u << (8 * (n % 4)),  0};
}

DklPhy dkl_table[6] = {makeDkl(0), makeDkl(1), makeDkl(2), makeDkl(3), makeDkl(4), makeDkl(5)};

int g_refCount = 0;
int supported_platform = -1;
bool g_deviceKnown = false;
uint16_t g_deviceId = 0;
// Gates i915_program_vsync and i915_reset_vsync. With g_permanent set it can be false while the
// backend still holds the mapping.
bool g_mapped = false;
bool g_permanent = false; // mapped before the user switch: kept for the process's life

uint32_t rd(uint32_t reg)
{
    return g_backend->read32(reg);
}

// The one way to the backend's write32 in this code. A refused write is logged and leaves the
// hardware untouched.
bool wr(uint32_t reg, uint32_t value)
{
    if (!i915_register_writable(reg)) {
        ERR("Refused a write of 0x%X to register 0x%X outside the PLL tables", value, reg);
        return false;
    }
    g_backend->write32(reg, value);
    return true;
}

// Saved register values and the device id belong to the backend that supplied them, so a change of
// backend drops them all. Rebuilding the DKL entries with makeDkl clears their saved, written and
// enabled fields in one go.
void resetState()
{
    g_refCount = 0;
    supported_platform = -1;
    g_deviceKnown = false;
    g_deviceId = 0;
    g_mapped = false;
    g_permanent = false;
    for (auto* t : {&ehl_ddi_sel, &tgl_ddi_sel, &adl_s_ddi_sel}) {
        for (auto& e : *t)
            e.dpll = 0;
    }
    for (auto& c : ehl_combo)
        c.saved0 = c.written0 = c.saved1 = c.enabled = 0;
    for (auto& c : other_combo)
        c.saved0 = c.written0 = c.saved1 = c.enabled = 0;
    for (int n = 0; n < 6; ++n)
        dkl_table[n] = makeDkl(n);
    g_combo = other_combo;
    g_comboCount = 4;
}

// A device is remembered once the whole chain has passed, so later calls return at once, while a
// failure is tried again on the next call. The order matters: the PCI system must be up before the
// look-up, and probe works on the device that find chose.
bool findDevice()
{
    if (g_deviceKnown)
        return true;
    if (int err = g_backend->systemInit()) {
        ERR("Couldn't initialize PCI system: %s", strerror(err));
        return false;
    }
    if (!g_backend->find()) {
        ERR("Couldn't find Intel graphics card");
        return false;
    }
    uint16_t vendor = 0, device = 0;
    if (int err = g_backend->probe(vendor, device)) {
        ERR("Couldn't probe graphics card: %s", strerror(err));
        return false;
    }
    if (vendor != 0x8086) {
        ERR("Graphics card is non-intel (vendor id = 0x%04X)", vendor);
        return false;
    }
    g_deviceId = device;
    g_deviceKnown = true;
    return true;
}

// The code has one bit set: 1, 2, 4, 8 stand for 2, 3, 5, 7. The 0 for any other code makes
// program_combo_phys log a frequency of 0; the divider it writes does not depend on this result.
int pDivider(uint32_t code)
{
    switch (code) {
    case 1:
        return 2;
    case 2:
        return 3;
    case 4:
        return 5;
    case 8:
        return 7;
    default:
        ERR("Couldn't find the right val from the table given this bit");
        return 0;
    }
}

int kDivider(uint32_t code)
{
    switch (code) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 4:
        return 3;
    default:
        ERR("Couldn't find the right val from the table given this bit");
        return 0;
    }
}

// The five PLL registers of a DKL PHY in their order, through the index window when it is away.
void writeDkl(const DklPhy& d, uint32_t div0, uint32_t visa, uint32_t bias, uint32_t ssc, uint32_t dco)
{
    // A div0 of 0 is taken to mean that the index window does not point at this PHY, so the index
    // is written before the five registers. That write replaces the whole index register,
    // including the bytes of the PHYs that share it.
    if (rd(d.div0.reg) == 0)
        wr(d.indexReg, d.index);
    wr(d.div0.reg, div0);
    wr(d.visa.reg, visa);
    wr(d.bias.reg, bias);
    wr(d.ssc.reg, ssc);
    wr(d.dco.reg, dco);
}

// The divisor is 1,000,000 × 65536, which turns the 16.16 ppm figure into a fraction. For 100 ppm
// the correction is 6553600, and a value of 13762560 grows by 1376, the remainder being dropped.
// The product fits 64 bits, as the largest value passed in is below 2^30.
int64_t scaled(int64_t value, int32_t correction)
{
    return value + value * int64_t(correction) / 65536000000LL;
}

} // namespace

void DBG(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(qovlog::Level::Debug, format, args);
    va_end(args);
}

void WARN(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(qovlog::Level::Warn, format, args);
    va_end(args);
}

void ERR(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(qovlog::Level::Error, format, args);
    va_end(args);
}

PciBackend& pciBackend()
{
    return *g_backend;
}

// The return value lets a caller put the earlier backend back afterwards.
PciBackend* setPciBackend(PciBackend* backend)
{
    PciBackend* previous = g_backend;
    g_backend = backend ? backend : &g_libpci;
    resetState();
    return previous;
}

// Checks the tables of every platform, not just the one in use. The cfgcr1 and clock registers are
// not among them, so they can be read but not written.
bool i915_register_writable(uint32_t reg)
{
    for (const auto& c : ehl_combo) {
        if (reg == c.cfgcr0)
            return true;
    }
    for (const auto& c : other_combo) {
        if (reg == c.cfgcr0)
            return true;
    }
    for (const auto& d : dkl_table) {
        if (reg == d.div0.reg || reg == d.visa.reg || reg == d.bias.reg || reg == d.ssc.reg || reg == d.dco.reg ||
            reg == d.indexReg)
            return true;
    }
    return false;
}

bool i915_map_before_user_switch()
{
    if (g_permanent)
        return true;
    // The EGL device's start of the tuning looks again, and says why it cannot tune.
    g_quiet = true;
    // The mapping is tried only when a device was found. g_permanent follows the result, so after
    // a failure i915_map_mmio is free to try again later.
    const bool mapped = i915_get_device_id() != 0 && i915_map_mmio() == 0;
    g_quiet = false;
    g_permanent = mapped;
    return mapped;
}

} // namespace svg

using namespace svg;

uint16_t i915_get_device_id()
{
    return findDevice() ? g_deviceId : 0;
}

int i915_map_mmio()
{
    // After a close, a permanent mapping is still in place, so setting the flag is enough to use
    // it again.
    if (g_mapped || g_permanent) {
        g_mapped = true;
        return 0;
    }
    if (!findDevice())
        return 1;
    if (int err = g_backend->map()) {
        ERR("Couldn't map MMIO region: %s", strerror(err));
        return 1;
    }
    g_mapped = true;
    return 0;
}

void i915_close_mmio_handle()
{
    // The mapping made before the user switch could not be made again: it stays.
    if (g_mapped && !g_permanent)
        g_backend->unmap();
    g_mapped = false;
}

// i915_vsync_lib_init sets supported_platform before it calls this, as the value indexes
// platform_table directly. The first pass follows running pipes to their outputs and PLL numbers,
// the second saves the registers of those PLLs.
int find_enabled_combo_phys()
{
    const Platform& p = platform_table[supported_platform];
    const bool ehl = std::strcmp(p.name, "EHL") == 0;
    g_combo = ehl ? ehl_combo : other_combo;
    g_comboCount = ehl ? 3 : 4;
    std::vector<DdiSel*> connected;
    for (uint32_t pipe = 0; pipe < p.pipes; ++pipe) {
        const uint32_t ctl = rd(kPipeCtl[pipe]);
        DBG("%s PIPE #%d ctl [0x%X] = 0x%X", p.name, int(pipe), kPipeCtl[pipe], ctl);
        if (!(ctl & 0x80000000u)) {
            DBG("%s PIPE #%d is turned off", p.name, int(pipe));
            continue;
        }
        // On TGL a control value of 0x88000000 has bit 31 set, so the pipe is on; 0x08000000 >> 27
        // is 1, which is DDI_A.
        const uint32_t select = (ctl & 0x7FFFFFFFu) >> p.ddiShift;
        DBG("%s PIPE #%d ddi_select = 0x%X", p.name, int(pipe), select);
        for (auto& e : ddiTable(p.ddiTable)) {
            if (e.select != select)
                continue;
            const uint32_t clock = rd(e.clockReg);
            DBG("%s PIPE #%d connected to %s, clock config [0x%X] = 0x%X", p.name, int(pipe), e.name, e.clockReg,
                clock);
            if (clock & (1u << e.clockOffBit)) {
                ERR("%s %s clock is Off", p.name, e.name);
                break;
            }
            // Two bits give 0 to 3. The EHL table has three PLLs, so there a 3 is rejected in the
            // second pass.
            e.dpll = (clock >> e.dpllShift) & 3;
            DBG("%s %s DPLL num = 0x%X", p.name, e.name, e.dpll);
            connected.push_back(&e);
        }
    }
    int count = 0;
    for (DdiSel* e : connected) {
        if (int(e->dpll) < g_comboCount) {
            DBG("%s DPLL %d is enabled with a Combo phy", p.name, int(e->dpll));
            ComboPll& c = g_combo[e->dpll];
            c.enabled = 1;
            c.saved0 = rd(c.cfgcr0);
            c.saved1 = rd(c.cfgcr1);
            // Counts connections: two outputs fed by one PLL add 2. The caller tests the sum just
            // for zero.
            ++count;
        } else {
            ERR("%s %s: Invalid dpll_num %d", p.name, e->name, int(e->dpll));
        }
    }
    DBG("Total Combo phys on: %d", count);
    return count;
}

int find_enabled_dkl_phys()
{
    int count = 0;
    for (int n = 0; n < 6; ++n) {
        DklPhy& d = dkl_table[n];
        uint32_t div0 = rd(d.div0.reg);
        // Zero may mean that the window points elsewhere, so the PHY is selected and read a second
        // time before the test for all ones.
        if (div0 == 0) {
            wr(d.indexReg, d.index);
            div0 = rd(d.div0.reg);
        }
        if (div0 == 0xFFFFFFFFu)
            continue;
        d.enabled = 1;
        d.div0.saved = div0;
        d.visa.saved = rd(d.visa.reg);
        d.bias.saved = rd(d.bias.reg);
        d.ssc.saved = rd(d.ssc.reg);
        d.dco.saved = rd(d.dco.reg);
        DBG("DKL phy #%d is on", n);
        ++count;
    }
    DBG("Total DKL phys on: %d", count);
    return count;
}

void program_combo_phys(int32_t correction)
{
    for (int i = 0; i < g_comboCount; ++i) {
        ComboPll& c = g_combo[i];
        if (!c.enabled)
            continue;
        // The divider is fixed point: ten integer bits at bit 0 and fifteen fraction bits at bit
        // 10. Joined into one number, a carry from the fraction reaches the integer part. With I =
        // 420 and F = 0, 100 ppm gives In = 420 and Fn = 1376.
        const int64_t I = c.saved0 & 0x3FF, F = (c.saved0 >> 10) & 0x7FFF;
        const int P = pDivider((c.saved1 >> 2) & 0xF), K = kDivider((c.saved1 >> 6) & 0x7);
        const int64_t D = (I << 15) + F;
        const int64_t Dn = scaled(D, correction);
        const uint32_t In = uint32_t(Dn >> 15) & 0x3FF, Fn = uint32_t(Dn) & 0x7FFF;
        // A correction too small to move the divider, or the same one again, causes no register
        // write.
        if (In == (c.written0 & 0x3FF) && Fn == ((c.written0 >> 10) & 0x7FFF))
            continue;
        const double divisor = 5.0 * P * K;
        const double newFreq = divisor ? (In + Fn / 32768.0) * 19.2 / divisor : 0;
        const double oldFreq = divisor ? (I + F / 32768.0) * 19.2 / divisor : 0;
        DBG("COMBO PHY #%d: new PLL freq %f (%f), new DCO divider 0x%x.%04X (0x%x.%04X)", i, newFreq, oldFreq, In, Fn,
            unsigned(I), unsigned(F));
        // Replaces the low 25 bits and keeps the upper seven as they were saved.
        const uint32_t value = (c.saved0 & ~0x1FFFFFFu) | In | (Fn << 10);
        c.written0 = value;
        wr(c.cfgcr0, value);
    }
}

void program_dkl_phys(int32_t correction)
{
    for (int n = 0; n < 6; ++n) {
        DklPhy& d = dkl_table[n];
        if (!d.enabled)
            continue;
        if (rd(d.div0.reg) == 0)
            wr(d.indexReg, d.index);
        uint32_t div0 = d.div0.saved, visa = d.visa.saved, bias = d.bias.saved, ssc = d.ssc.saved, dco = d.dco.saved;
        // Here the integer part is eight bits of div0 and the fraction 22 bits of bias, from bit
        // 8. With I = 0x40 and F = 0, 100 ppm adds 26843, so In stays 0x40 and Fn becomes
        // 0x0068DB.
        const int64_t I = d.div0.saved & 0xFF, F = (d.bias.saved >> 8) & 0x3FFFFF;
        const int64_t g = (I << 22) + F;
        const int64_t h = scaled(g, correction);
        const uint32_t In = uint32_t(h >> 22) & 0xFF, Fn = uint32_t(h) & 0x3FFFFF;
        if (In == (d.div0.written & 0xFF) && Fn == ((d.bias.written >> 8) & 0x3FFFFF))
            continue;
        const double m = ((d.div0.saved >> 8) & 0xF) * 38.4 / 4194304.0;
        DBG("DKL PHY #%d: new PLL freq = %f (%f), new fbdiv = 0x%X.0x%06X (0x%X.0x%06X)", n, double(h) * m,
            double(g) * m, In, Fn, unsigned(I), unsigned(F));
        dco |= 1u << 2;
        div0 = (div0 & ~0xFFu) | In;
        // The mask keeps bits 0 to 7 and 30 to 31, the ones around the fraction.
        bias = (bias & 0xC00000FFu) | (Fn << 8);
        visa = (visa & ~0x7u) | (1u << 9);
        ssc = (ssc & ~((1u << 31) | (1u << 29))) | (1u << 30) | (1u << 13);
        writeDkl(d, div0, visa, bias, ssc, dco);
        d.div0.written = div0;
        d.visa.written = visa;
        d.bias.written = bias;
        d.ssc.written = ssc;
        d.dco.written = dco;
    }
}

// Writes all five registers, because programming changes bits in visa, ssc and dco besides the
// divider. The saved copies are not altered by programming, so this can be repeated.
void reset_dkl_phys()
{
    for (int n = 0; n < 6; ++n) {
        DklPhy& d = dkl_table[n];
        if (!d.enabled)
            continue;
        writeDkl(d, d.div0.saved, d.visa.saved, d.bias.saved, d.ssc.saved, d.dco.saved);
        DBG("DKL PHY #%d: RESTORED DEFAULT VALUES dkl_pll_div0 [0x%X] = 0x%X, dkl_visa_serializer [0x%X] = 0x%X\n, "
            "dkl_bias [0x%X] = 0x%X, dkl_ssc [0x%X] = 0x%X, dkl_dco [0x%X] = 0x%X",
            n, d.div0.reg, d.div0.saved, d.visa.reg, d.visa.saved, d.bias.reg, d.bias.saved, d.ssc.reg, d.ssc.saved,
            d.dco.reg, d.dco.saved);
    }
}

void reset_combo_phys()
{
    for (int i = 0; i < g_comboCount; ++i) {
        ComboPll& c = g_combo[i];
        if (!c.enabled)
            continue;
        wr(c.cfgcr0, c.saved0);
        DBG("RESTORED DEFAULT VALUES for COMBO PHY #%d: cfgcr0 [0x%X] = 0x%X, cfgcr1 [0x%X] =0x%X", i, c.cfgcr0,
            c.saved0, c.cfgcr1, c.saved1);
    }
}

int i915_vsync_lib_init()
{
    // Later users share the first one's mapping and saved values; a new scan here would save
    // registers that may already carry a correction.
    if (g_refCount > 0) {
        ++g_refCount;
        return 1;
    }
    const uint16_t id = i915_get_device_id();
    DBG("Device id is 0x%X", id);
    int found = -1;
    for (int p = 0; p < int(std::size(platform_table)) && found < 0 && id != 0; ++p) {
        for (uint32_t candidate : platform_table[p].ids) {
            if (candidate == id) {
                found = p;
                break;
            }
        }
    }
    if (found < 0) {
        WARN("This platform is not supported. Device id is 0x%X", id);
        return 0;
    }
    supported_platform = found;
    if (i915_map_mmio() != 0) {
        WARN("MMIO access failed on this platform");
        return 0;
    }
    // The sum makes both scans run, whatever either finds.
    const int phys = find_enabled_dkl_phys() + find_enabled_combo_phys();
    if (phys == 0) {
        WARN("No PHY found on platform.");
        i915_close_mmio_handle();
        return 0;
    }
    g_refCount = 1;
    return 1;
}

// The last user closes the mapping without restoring the PLLs. i915_reset_vsync does nothing once
// g_mapped is false, so it has to be called before this.
int i915_vsync_lib_uninit()
{
    if (g_refCount == 0)
        return 0;
    if (g_refCount == 1) {
        i915_close_mmio_handle();
        g_refCount = 0;
        return 0;
    }
    return --g_refCount;
}

// The correction is measured from the saved state, not from the previous call: 100 ppm followed by
// 50 ppm ends at 50, and 0 gives the saved feedback dividers.
void i915_program_vsync(int32_t correction)
{
    if (!g_mapped)
        return;
    program_dkl_phys(correction);
    program_combo_phys(correction);
}

void i915_reset_vsync()
{
    if (!g_mapped)
        return;
    reset_dkl_phys();
    reset_combo_phys();
}
