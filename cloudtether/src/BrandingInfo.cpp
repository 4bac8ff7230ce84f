#include "cloudtether/src/BrandingInfo.h"

#include "cloudtether/src/internal/JsonFile.h"

bool BrandingInfo::load(const std::string& path)
{
    brand.clear();
    model.clear();
    static const jsonfile::Messages messages = {"failed to parse JSON from branding file %s: %s",
                                                "branding file %s is empty"};
    // Shipped in the read-only system image and read before the user switch: no owner check.
    JsonNodePtr root = jsonfile::load(path, messages, false);
    if (!root)
        return false;
    JsonObjectInput in(root.get());
    in >> *this;
    if (in.getError()) {
        g_warning("ignoring invalid data in branding file: %s", in.getError());
        return false;
    }
    g_debug("loaded branding from %s", path.c_str());
    return true;
}

JsonObjectInput& operator>>(JsonObjectInput& in, BrandingInfo& out)
{
    in.readMember("brand", &out.brand, true);
    in.readMember("model", &out.model, true);
    return in;
}
