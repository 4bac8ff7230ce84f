#include "device/svglib/web/chromium/internal/InputMapping.h"

#include <cmath>

namespace svg::chromium {

int32_t browserModifiers(int32_t m)
{
    int32_t out = 0;
    if (m & 0x1)
        out |= 2;
    if (m & 0x2)
        out |= 8;
    if (m & (0x4 | 0x10))
        out |= 1;
    if (m & 0x8)
        out |= 4;
    return out;
}

int32_t browserButtons(int32_t m)
{
    return ((m & 0x100) ? 1 : 0) | ((m & 0x400) ? 2 : 0) | ((m & 0x200) ? 4 : 0);
}

int32_t keyLocation(int32_t m)
{
    switch (m & 0x3000) {
    case 0x1000:
        return 1;
    case 0x2000:
        return 2;
    case 0x3000:
        return 3;
    default:
        return 0;
    }
}

int32_t pagePixel(int32_t v, float zoom)
{
    if (!(zoom > 0))
        return v;
    return static_cast<int32_t>(std::lround(static_cast<double>(v) / static_cast<double>(zoom)));
}

uint32_t controlCharacter(int32_t keyIdentifier, int32_t windowsKey, int32_t m)
{
    constexpr int32_t kEnter = 1114138, kCancel = 24, kBackspace = 8, kEscape = 27, kTab = 9;
    if (m & 0x1) {
        if (windowsKey >= 65 && windowsKey <= 90)
            return static_cast<uint32_t>(windowsKey - 64);
        if (keyIdentifier == kCancel)
            return 3;
        if (keyIdentifier == kBackspace)
            return 127;
        if (keyIdentifier == kEnter)
            return 10;
        return 0;
    }
    if (keyIdentifier == kEnter || keyIdentifier == kEscape || keyIdentifier == kBackspace || keyIdentifier == kTab)
        return static_cast<uint32_t>(windowsKey);
    return 0;
}

std::string namedKey(int32_t windowsKey)
{
    static const struct {
        int32_t windows;
        const char* name;
    } kNames[] = {
        {8, "Backspace"},   {9, "Tab"},          {13, "Enter"},      {16, "Shift"},       {17, "Control"},
        {18, "Alt"},        {19, "Pause"},       {20, "CapsLock"},   {27, "Escape"},      {32, " "},
        {33, "PageUp"},     {34, "PageDown"},    {35, "End"},        {36, "Home"},        {37, "ArrowLeft"},
        {38, "ArrowUp"},    {39, "ArrowRight"},  {40, "ArrowDown"},  {44, "PrintScreen"}, {45, "Insert"},
        {46, "Delete"},     {91, "Meta"},        {92, "Meta"},       {93, "ContextMenu"}, {144, "NumLock"},
        {145, "ScrollLock"},
    };
    for (const auto& k : kNames)
        if (k.windows == windowsKey)
            return k.name;
    if (windowsKey >= 112 && windowsKey <= 123) // F1 to F12
        return "F" + std::to_string(windowsKey - 111);
    return std::string();
}

std::string touchType(int32_t state)
{
    switch (state) {
    case 0:
    case 2:
        return std::string();
    case 1:
        return "touchStart";
    case 4:
        return "touchEnd";
    case 5:
        return "touchCancel";
    default:
        return "touchMove";
    }
}

} // namespace svg::chromium
