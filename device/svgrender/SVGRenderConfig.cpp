#include "device/svgrender/SVGRenderConfig.h"

#include "device/svgrender/SVGConfig.h"
#include "utils/QOVSerial.h"
#include "utils/StringUtils.h"

#include <cstdlib>

namespace {

// One strtol field; false when no digit was read or the value, taken as unsigned, exceeds max.
bool readField(const char*& cursor, uint32_t max, uint32_t& value)
{
    char* end = nullptr;
    long v = std::strtol(cursor, &end, 10);
    if (end == cursor)
        return false;
    cursor = end;
    if (static_cast<unsigned long>(v) > max)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

bool parseTimeOfDay(const std::string& text, uint32_t& hour, uint32_t& minute, uint32_t& second)
{
    const char* p = text.c_str();
    uint32_t h = 0, m = 0, s = 0;
    if (!readField(p, 23, h))
        return false;
    if (*p != '\0') {
        if (*p != ':' && *p != '.' && *p != 'h')
            return false;
        ++p;
        if (!readField(p, 59, m))
            return false;
        if (*p != '\0') {
            if (*p != ':' && *p != '.' && *p != 'm')
                return false;
            ++p;
            if (!readField(p, 59, s))
                s = 0;
        }
    }
    hour = h;
    minute = m;
    second = s;
    return true;
}

void SVGRenderConfig::IOConfig::OnOffHours::setOnOff(const std::string& onText, const std::string& offText)
{
    clear();
    if (!onText.empty()) {
        on = parseTimeOfDay(trim(onText), onHour, onMinute, onSecond);
        if (!on)
            QOVLOG_ERROR(SVGConfig::ms_pLogger, "Invalid power on time ignored: %s", onText.c_str());
    }
    if (!offText.empty()) {
        off = parseTimeOfDay(trim(offText), offHour, offMinute, offSecond);
        if (!off)
            QOVLOG_ERROR(SVGConfig::ms_pLogger, "Invalid power off time ignored: %s", offText.c_str());
    }
}

bool SVGRenderConfig::IOConfig::OnOffHours::operator==(const OnOffHours& o) const
{
    if (on != o.on || off != o.off)
        return false;
    if (on && (onHour != o.onHour || onMinute != o.onMinute || onSecond != o.onSecond))
        return false;
    if (off && (offHour != o.offHour || offMinute != o.offMinute || offSecond != o.offSecond))
        return false;
    return true;
}

std::string SVGRenderConfig::IOConfig::OnOffHours::toString() const
{
    if (on && off)
        return strfmt("On from %02d:%02d to %02d:%02d", onHour, onMinute, offHour, offMinute);
    if (on)
        return strfmt("On at %02d:%02d", onHour, onMinute);
    if (off)
        return strfmt("Off at %02d:%02d", offHour, offMinute);
    return std::string();
}

void SVGRenderConfig::IOConfig::setOnOff(const std::string& onText, const std::string& offText)
{
    onOff[0].setOnOff(onText, offText);
    for (size_t i = 1; i < onOff.size(); ++i)
        onOff[i] = onOff[0];
}

void SVGRenderConfig::IOConfig::setOnOff(const std::array<std::string, 14>& texts)
{
    for (size_t i = 0; i < onOff.size(); ++i)
        onOff[i].setOnOff(texts[2 * i], texts[2 * i + 1]);
}

bool SVGRenderConfig::IOConfig::autoOnOff() const
{
    for (const auto& e : onOff)
        if (e.on || e.off)
            return true;
    return false;
}

bool SVGRenderConfig::IOConfig::operator==(const IOConfig& o) const
{
    return logIO == o.logIO && enablePowerSave == o.enablePowerSave && onOff == o.onOff;
}

SVGRenderConfig::SVGRenderConfig() : screenId(QOVSerial::ms_strSerialNumber), deviceName(QOVSerial::ms_strSerialNumber)
{
}
