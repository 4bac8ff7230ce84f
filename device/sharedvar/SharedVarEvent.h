// The text form of user-interface events carried through the event variable "%EVENTS%": an
// event name ("mousedown" ... "touch"), a fields text and a microsecond timestamp. Players
// forward their input to each other this way. Stateless; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace svg {
class EventTrigger;
}

namespace SharedVar {

// The event's name, its fields ("x=1,y=2,button=0,mods=0", "Ctrl+Shift+Left+U+0041", the text,
// "mods=0,id=1,s=pressed,x=5,y=6") and its time in microseconds.
void formatEvent(const svg::EventTrigger& trigger, std::string& name, std::string& fields, int64_t& ts);

// The event back from its text; empty for a name that is none of the ten (case ignored).
// Missing numbers read as 0; a timestamp below 1 gives time 0.
std::shared_ptr<svg::EventTrigger> parseEvent(const std::string& name, const std::string& fields, int64_t ts);

} // namespace SharedVar
