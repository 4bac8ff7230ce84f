// HDMI-CEC and HID device control beside what bounds them.
//  - CecBuildParse: <Active Source> and <Report Power Status> built, turned into kernel frames
//    and read back with the operand parsers, beside the kernel's own inline helpers
//    (CecBuildParseKernel) doing the same: x_cecfuncs = theirs / ours.
//  - HIDReadInput: input reports per second through LinuxHIDDev::readInput (a marker and three
//    usages each, 64 records per read, on the scripted hiddev node), beside a USB device polled
//    at 1 kHz: x_1kHz (above 1: that many such devices keep up).
//  - DisplayInfoWrite: the display-information file written to its temporary file and renamed
//    (us per write).
//  - CecIdleCPU: CPU time the running HDMI-CEC thread takes per second with nothing to do,
//    beside a thread that sleeps 20 ms per pass (a 50 Hz loop): x_sleep50Hz.
#include "device/comportfsm/HdmiCecLinuxMedia.h"
#include "device/comportfsm/LinuxHIDDev.h"
#include "device/comportfsm/testing/FakeCec.h"
#include "device/comportfsm/testing/FakeHiddev.h"
#include "device/svglib/paint/PaintDevice.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>

#include <linux/cec-funcs.h>

using namespace comport;

namespace {

class Builder : public HdmiCecLinuxMedia {
public:
    Builder()
    {
        setDisplayInfoPath("");
        m_eLogicalAddress = PlaybackDevice1;
        m_oPhysicalAddress = PhysicalAddress{0x1000};
    }
};

// The kernel helpers' time per iteration, for the ratio of our row (which runs after them).
double g_kernelNs = 0;

// Wall time since t0 spread over the iterations, so call it straight after the loop: work in
// between would be counted too. With no iterations it gives 0, which CecBuildParse checks before
// dividing.
double nsPerIteration(const benchmark::State& state, std::chrono::steady_clock::time_point t0)
{
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return state.iterations() ? ns / static_cast<double>(state.iterations()) : 0;
}

void CecBuildParseKernel(benchmark::State& state)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cec_msg frame;
        // 4 is the sender and 15 the broadcast address; the power status below goes to 0, the TV.
        cec_msg_init(&frame, 4, 15);
        cec_msg_active_source(&frame, 0x1000);
        // Makes the compiler really produce the frame. The helpers are inline with constant
        // arguments, so without this building and parsing could fold away to nothing.
        benchmark::DoNotOptimize(frame);
        uint16_t phys = 0;
        cec_ops_active_source(&frame, &phys);
        benchmark::DoNotOptimize(phys);
        cec_msg_init(&frame, 4, 0);
        cec_msg_report_power_status(&frame, 1);
        benchmark::DoNotOptimize(frame);
        uint8_t status = 0;
        cec_ops_report_power_status(&frame, &status);
        benchmark::DoNotOptimize(status);
    }
    // The library may call this function several times while it looks for an iteration count; each
    // call overwrites the figure, so the last one stays.
    g_kernelNs = nsPerIteration(state, t0);
}
// Registered before CecBuildParse, since rows run in registration order and that one reads
// g_kernelNs.
BENCHMARK(CecBuildParseKernel);

void CecBuildParse(benchmark::State& state)
{
    Builder b;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cec_msg frame;
        HdmiCecLinuxMedia::encode(b.ActiveSource(), frame);
        const HdmiCec::CecMsg back = HdmiCecLinuxMedia::decode(frame);
        benchmark::DoNotOptimize(back.addressAt(0));
        HdmiCecLinuxMedia::encode(b.ReportPowerStatus(HdmiCec::TV, 1), frame);
        benchmark::DoNotOptimize(HdmiCec::powerStatus(HdmiCecLinuxMedia::decode(frame)));
    }
    const double ns = nsPerIteration(state, t0);
    // With the kernel row filtered out g_kernelNs is still 0 and the counter is left out. For
    // example, 20 ns there and 40 ns here give 0.5.
    if (g_kernelNs > 0 && ns > 0)
        state.counters["x_cecfuncs"] = g_kernelNs / ns;
}
BENCHMARK(CecBuildParse);

void HIDReadInput(benchmark::State& state)
{
    using Fake = sim::FakeHiddev;
    auto io = std::make_shared<Fake>();
    Fake::Node node;
    node.device = std::make_shared<Fake::Device>();
    node.device->collections = {{0, 1, 0xff000001, 0}};
    Fake::Item buttons;
    buttons.reportCount = 2;
    buttons.usages = {0x00090001, 0x00090002};
    Fake::Item axis;
    axis.logicalMax = 1000;
    axis.usages = {0xff000031};
    axis.values = {0};
    // One input report with id 1: field 0 holds the two buttons, field 1 the axis. The usage
    // records below address them by these indexes, so the order here must match.
    node.device->reports = {{HID_REPORT_TYPE_INPUT, 1, {buttons, axis}}};
    io->addNode("/dev/usb/hiddev0", node);
    auto dev = std::make_shared<LinuxHIDDev>(io);
    Automaton::HIDDeviceVector made;
    if (dev->open("/dev/usb/hiddev0", made) != 1) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<hiddev_usage_ref> batch;
    // Values differ from report to report: r = 6 gives buttons 0 and 1 and axis 60. The axis peaks
    // at 150, inside its logical maximum of 1000.
    for (int r = 0; r < 16; ++r) {
        batch.push_back(Fake::marker(1));
        batch.push_back(Fake::usage(1, 0, 0, 0x00090001, r & 1));
        batch.push_back(Fake::usage(1, 0, 1, 0x00090002, (r >> 1) & 1));
        batch.push_back(Fake::usage(1, 1, 0, 0xff000031, r * 10));
    }
    uint64_t counter = 0;
    std::vector<svg::ReportPtr> reports;
    reports.reserve(64);
    int64_t made16 = 0;
    for (auto _ : state) {
        // Queueing the records and releasing the previous pass's reports stay outside the timing;
        // clear() keeps the reserved room.
        state.PauseTiming();
        io->queueRead("/dev/usb/hiddev0", batch);
        reports.clear();
        state.ResumeTiming();
        dev->readInput(reports, &counter);
        // Counts the reports that came out, not the 16 put in, so the rates reflect what was
        // delivered.
        made16 += static_cast<int64_t>(reports.size());
    }
    state.SetItemsProcessed(made16);
    // kIsRate divides by the measured time: 2,000,000 reports in one second show as 2,000,000 here
    // and 2,000 in x_1kHz.
    state.counters["reports_per_s"] = benchmark::Counter(static_cast<double>(made16), benchmark::Counter::kIsRate);
    state.counters["x_1kHz"] =
        benchmark::Counter(static_cast<double>(made16) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(HIDReadInput);

class OneOutput : public svg::OutputDevice {
public:
    std::vector<svg::OutputInfo> getOutputInfos() const override
    {
        std::vector<svg::OutputInfo> v;
        v.emplace_back("card0-HDMI-A-1", true, true, 0x1000, nullptr);
        v.emplace_back("card0-DP-1", true, false, 0xffff, nullptr);
        return v;
    }
};

// mkdtemp fills in the X's in place, hence the writable string. The caller removes the directory.
// There is no benchmark state here to report a failure to, so it aborts.
std::string scratch()
{
    std::string templ = qovbench::tempPath("bench-cec-XXXXXX");
    const char* d = mkdtemp(templ.data());
    if (!d)
        std::abort();
    return d;
}

// start() is not called, so the writes run on the benchmark's own thread and are timed directly.
void DisplayInfoWrite(benchmark::State& state)
{
    const std::string dir = scratch();
    auto io = std::make_shared<sim::FakeCecIo>();
    HdmiCecLinuxMedia cec(io, std::make_unique<sim::FakeUdev>(*io));
    OneOutput device;
    std::vector<svg::OutputDevice*> devices{&device};
    cec.init(devices);
    cec.setDisplayInfoPath(dir + "/display-info");
    for (auto _ : state)
        if (!cec.writeDisplayInfoFile())
            state.SkipWithError("write failed");
    // Shut down while the device still exists: device and devices are declared after cec and so
    // are destroyed before it.
    cec.shutdown();
    rmdir(dir.c_str());
}
BENCHMARK(DisplayInfoWrite)->Unit(benchmark::kMicrosecond);

// CPU seconds of all threads of the process together, which is how the CEC thread's share is seen
// from outside it.
double processCPU()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void CecIdleCPU(benchmark::State& state)
{
    const std::string dir = scratch();
    auto io = std::make_shared<sim::FakeCecIo>();
    sim::FakeCecIo::Adapter adapter;
    io->addNode("/dev/cec0", adapter);
    auto udev = std::make_unique<sim::FakeUdev>(*io);
    // Carries the adapter's own rdev, so the udev entry and the node added above describe the same
    // device.
    udev->addDevice(internal::UdevDevice{"/sys/cec0", "/dev/cec0", "/cec0", "", adapter.rdev});
    HdmiCecLinuxMedia cec(io, std::move(udev));
    OneOutput device;
    std::vector<svg::OutputDevice*> devices{&device};
    cec.init(devices);
    cec.setDisplayInfoPath(dir + "/display-info");
    cec.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // registered, TV found
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const double c0 = processCPU();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // This thread only sleeps in between, so the difference is almost wholly the other
        // threads' work.
        ours += processCPU() - c0;
    }
    // Ended before the peer is measured, or its CPU time would be counted in the peer's figure as
    // well.
    cec.shutdown();
    rmdir(dir.c_str());
    std::atomic<bool> stop{false};
    std::thread sleeper([&] {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // As many one-second windows as the loop above ran, but after it, so they stay out of the
    // reported time.
    for (int i = 0; i < state.iterations(); ++i) {
        const double c0 = processCPU();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        peer += processCPU() - c0;
    }
    // The thread refers to the local flag, so it must be joined before the function returns; it
    // notices the flag within about one 20 ms sleep.
    stop = true;
    sleeper.join();
    // Seconds to milliseconds, per one-second window: 0.006 s over 3 iterations is 2 ms per
    // second.
    state.counters["cpu_ms_per_s"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["sleep50Hz_cpu_ms_per_s"] = peer * 1000 / static_cast<double>(state.iterations());
    state.counters["x_sleep50Hz"] = ours > 0 ? peer / ours : 0;
}
// A pass uses hardly any CPU time, so the iteration count is fixed, not searched for, and real
// time is reported.
BENCHMARK(CecIdleCPU)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
