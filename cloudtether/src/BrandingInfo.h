// BrandingInfo: the device's brand and model from the branding file. Plain value; main thread.
#pragma once

#include <string>

class JsonObjectInput;

struct BrandingInfo {
    static constexpr const char* DEFAULT_PATH = "/usr/share/resources/default/qoviot/branding.json";

    std::string brand; // required, not used further
    std::string model;

    // Resets both texts and reads the file; true when it is valid.
    bool load(const std::string& path);
};

JsonObjectInput& operator>>(JsonObjectInput& in, BrandingInfo& out);
