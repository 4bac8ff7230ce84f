/*
 * Turns one card record into the list of outputs a user can select, and renders an entry as a text
 * line or a JSON object. list_outputs ranks the ports, narrows the profiles once for the whole
 * card and then pairs the two. It works on pointers into the card but copies the strings into the
 * entries, so these stay valid after the card is gone.
 */
#include "soundpick/CardInfo.h"

#include <algorithm>

namespace soundpick {

std::vector<OutputEntry> list_outputs(const CardInfo& card)
{
    std::vector<const PortInfo*> ports;
    for (const PortInfo& p : card.ports)
        if (p.output && p.priority != 0)
            ports.push_back(&p);
    // The stable sort keeps ports of equal priority in the card's order.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortInfo* a, const PortInfo* b) { return a->priority > b->priority; });

    std::vector<const ProfileInfo*> usable;
    for (const ProfileInfo& p : card.profiles)
        if (p.n_sinks > 0 && p.n_sources > 0)
            usable.push_back(&p);
    // The fallback is decided per card, not per port: a single profile with both sinks and sources
    // keeps the sink-only ones out for all ports.
    if (usable.empty())
        for (const ProfileInfo& p : card.profiles)
            if (p.n_sinks > 0)
                usable.push_back(&p);
    auto find_usable = [&](const std::string& name) -> const ProfileInfo* {
        for (const ProfileInfo* p : usable)
            if (p->name == name)
                return p;
        return nullptr;
    };

    std::vector<OutputEntry> out;
    for (const PortInfo* port : ports) {
        std::vector<const ProfileInfo*> mine;
        // Names without a usable profile are passed over, so a port left with none adds no entry.
        for (const std::string& name : port->profiles)
            if (const ProfileInfo* p = find_usable(name))
                mine.push_back(p);
        // The strict comparison lets the earlier profile win a tie: of priorities 10, 30 and 30
        // the second becomes the default.
        const ProfileInfo* best = nullptr;
        for (const ProfileInfo* p : mine)
            if (!best || p->priority > best->priority)
                best = p;
        for (const ProfileInfo* p : mine) {
            OutputEntry e;
            e.available = port->available == Availability::Yes ? '+' : port->available == Availability::No ? '-' : '?';
            e.card = card.name;
            e.profile = p->name;
            e.port = port->name;
            e.card_description = card.description;
            e.profile_description = p->description;
            e.is_default = p == best;
            out.push_back(std::move(e));
        }
    }
    return out;
}

std::string format_entry(const OutputEntry& e)
{
    std::string s;
    s += e.available;
    s += ' ' + e.card + '/' + e.profile + '/' + e.port + ' ' + e.card_description + ' ' + e.profile_description;
    if (e.is_default)
        s += " *default*";
    s += '\n';
    return s;
}

JSON::Ptr entry_json(const OutputEntry& e)
{
    JSON::Ptr o = JSON::Object();
    o->set("available", JSON::String(std::string(1, e.available)));
    o->set("default", JSON::Boolean(e.is_default));
    o->set("desc", JSON::String(e.card_description + " " + e.profile_description));
    o->set("id", JSON::String(e.card + "/" + e.profile + "/" + e.port));
    return o;
}

} // namespace soundpick
