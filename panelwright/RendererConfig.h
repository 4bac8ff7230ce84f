// RendererConfig: the sorted set of renderer output names ("card<N>-<connector type>-<number>")
// that the player drives, read from the player configuration or given on the command line.
// Plain value; one thread.
#pragma once

#include "modeset/Logger.h"

#include <set>
#include <string>
#include <vector>

class RendererConfig {
public:
    static constexpr const char* default_path = "/etc/telvora/qovconfig.xml";

    // Replaces the set by the output list of the last displayEGL element of the player section; a
    // missing file is an empty set and true, an unparsable one false. Null path: default_path.
    bool load(const char* path, flog::Logger* logger);
    void clear(flog::Logger* logger);
    // Adds the items of a list separated by commas or white space; empty items and "auto" are
    // skipped, a colon and what follows it dropped.
    void add_outputs(const std::string& text, flog::Logger* logger);
    // Every name of that card, prefix included, in set order.
    std::vector<std::string> card_outputs(int card) const;

    const std::set<std::string>& outputs() const { return m_outputs; }

private:
    std::set<std::string> m_outputs;
};
