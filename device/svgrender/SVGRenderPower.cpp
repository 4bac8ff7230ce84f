// The screen power-save schedule: the configuration's weekly timetable as weekly "PowerOn" and
// "PowerOff" commands for the automaton's "monitor", and the state for the present moment.
#include "device/svgrender/SVGRender.h"

#include "device/comportfsm/Automaton.h"
#include "device/resac/calendar/ICalTime.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svgrender/SVGDisplay.h"

namespace {

const qovlog::LoggerPtr& comLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::ComPortFsm));
    return s_log;
}

const char* const kDays[7] = {"sundays", "mondays", "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays"};

int seconds(uint32_t h, uint32_t m, uint32_t s)
{
    return static_cast<int>(h * 3600 + m * 60 + s);
}

} // namespace

void SVGRender::configurePowerSave()
{
    if (!m_pAutomaton)
        return;
    comport::Automaton& a = *m_pAutomaton;
    const SVGRenderConfig::IOConfig& io = m_config.io;
    a.setIOLog(io.logIO);
    int removed = a.cancelCommand("monitor", "PowerOn");
    removed += a.cancelCommand("monitor", "PowerOff");
    if (removed > 0)
        QOVLOG_INFO(comLogger(), "Removed existing power schedule");
    a.setUsePowerSave(io.enablePowerSave);
    const bool timetable = io.autoOnOff();
    if (timetable)
        for (int i = 0; i < 7; ++i) {
            const auto& d = io.onOff[static_cast<size_t>(i)];
            if (d.on) {
                QOVLOG_INFO(comLogger(), "Adding auto power on for %s at %02d:%02d:%02d", kDays[i], int(d.onHour),
                            int(d.onMinute), int(d.onSecond));
                a.postCommandWeekly(i, "monitor", "PowerOn", int(d.onHour), int(d.onMinute), int(d.onSecond), {});
            }
            if (d.off) {
                QOVLOG_INFO(comLogger(), "Adding auto power off for %s at %02d:%02d:%02d", kDays[i], int(d.offHour),
                            int(d.offMinute), int(d.offSecond));
                a.postCommandWeekly(i, "monitor", "PowerOff", int(d.offHour), int(d.offMinute), int(d.offSecond), {});
            }
        }
    int64_t wallClock;
    ical::time local;
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        wallClock = m_tWallClock;
        ical::TimeZone::system().convertFromUTC(m_tWallClock / 1000000000, local);
    }
    bool on = true;
    if (timetable) {
        const int now = seconds(uint32_t(local.hour), uint32_t(local.minute), uint32_t(local.second));
        const int today = local.dayOfWeek() - 1;
        // The state the most recent earlier day with a time left behind (today's own times of a
        // week ago are not looked at).
        for (int back = 1; back <= 6; ++back) {
            const auto& d = io.onOff[static_cast<size_t>((today - back + 7) % 7)];
            if (d.on && d.off) {
                on = seconds(d.onHour, d.onMinute, d.onSecond) >= seconds(d.offHour, d.offMinute, d.offSecond);
                break;
            }
            if (d.on || d.off) {
                on = d.on;
                break;
            }
        }
        const auto& d = io.onOff[static_cast<size_t>(today)];
        const int onAt = seconds(d.onHour, d.onMinute, d.onSecond),
                  offAt = seconds(d.offHour, d.offMinute, d.offSecond);
        if (d.on && d.off) {
            if (onAt < offAt) {
                if (now >= offAt)
                    on = false;
                else if (now >= onAt)
                    on = true;
            } else {
                if (now >= onAt)
                    on = true;
                else if (now >= offAt)
                    on = false;
            }
        } else if (d.on && now >= onAt) {
            on = true;
        } else if (d.off && now >= offAt) {
            on = false;
        }
    }
    a.postCommand("monitor", on ? "PowerOn" : "PowerOff", svg::UTCClockValue(wallClock), {});
    QOVLOG_INFO(comLogger(), on ? "Turning On the screen" : "Turning Off the screen");
}
