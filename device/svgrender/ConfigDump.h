// configToJSON: the loaded player configuration as a JSON document, for the config-dump tool and
// tests. Secrets (pre-shared keys, passwords, tokens, authentication keys) show as "***".
#pragma once

#include <string>

class SVGPlayerConfig;

// Indented JSON text ending in a new line.
std::string configToJSON(const SVGPlayerConfig& config);
