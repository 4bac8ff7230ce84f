#include "modeset/ModeFile.h"

#include "modeset/JsonObjectInput.h"
#include "modeset/internal/JsonGlib.h"
#include "modeset/internal/Limits.h"

#include <glib.h>

namespace modeset {

namespace {

// The library's table, on paths that hold a parser (so it was opened).
const JsonGlib& json()
{
    return *jsonGlib();
}

struct TypeWord {
    const char* word;
    ScanParams::Timings timings;
};

const TypeWord kParametricTypes[] = {
    {"auto", ScanParams::Auto},         {"gtf", ScanParams::GTF},         {"cvt", ScanParams::CVT},
    {"cvt-R", ScanParams::CVT_R},       {"cvt-R2", ScanParams::CVT_R2},   {"cvt-R2N", ScanParams::CVT_R2N},
    {"cvt-R3", ScanParams::CVT_R3},     {"cvt-R3L", ScanParams::CVT_R3L}, {"ovt", ScanParams::OVT},
    {"standard", ScanParams::Standard},
};

const TypeWord* findParametric(const std::string& type)
{
    for (const auto& t : kParametricTypes) {
        if (type == t.word)
            return &t;
    }
    return nullptr;
}

// Reads one element of "displays" (the reader is inside it); returns the request's error text, ""
// when it is acceptable. Structural problems go to the reader's own error.
std::string readRequest(JsonObjectInput& in, OutputModeRequest& req)
{
    in.readMember("output", &req.output, false);
    if (!in.openMemberChild("mode", false))
        return "";
    std::string type;
    in.readMember("type", &type, true);
    in.readMember("modeline", &req.modeline, false);
    bool hasParams = false;
    ScanParams params;
    params.vrefresh = 0;
    if (in.openMemberChild("params", false)) {
        hasParams = true;
        int64_t width = 0, height = 0;
        in.readMember("width", &width, true);
        in.readMember("height", &height, true);
        // Negative or oversized sizes count as missing rather than wrapping into huge ones.
        params.width = width > 0 && width <= kMaxModeDimension ? uint32_t(width) : 0;
        params.height = height > 0 && height <= kMaxModeDimension ? uint32_t(height) : 0;
        in.readMember("vrefresh", &params.vrefresh, false);
        in.readMember("scan", &params.scan, false);
        in.readMember("ar", &params.ar, false);
        in.closeMemberChild();
    }
    in.closeMemberChild();

    if (type.empty())
        return "no mode specified";
    if (type == "custom") {
        req.params.reset();
        if (req.modeline.empty())
            return "missing modeline for custom mode specification";
        return "";
    }
    if (const TypeWord* t = findParametric(type)) {
        req.modeline.clear();
        if (!hasParams)
            return "missing params for standard / gtf / cvt / ovt mode specification";
        params.timings = t->timings;
        if (params.width == 0 || params.height == 0)
            return "mode specification type '" + type + "' requires width and height";
        if (!(params.vrefresh != 0) || params.vrefresh != params.vrefresh)
            params.vrefresh = 60.0;
        if (params.scan.empty())
            params.scan = "p";
        req.params = params;
        return "";
    }
    if (type == "native") {
        req.modeline.clear();
        ScanParams native;
        native.timings = ScanParams::Native;
        native.vrefresh = 0.0;
        req.params = native;
        return "";
    }
    return "unknown mode specification type '" + type + "'";
}

std::vector<OutputModeRequest> readRoot(JsonNode* root, const std::string& name, flog::Logger& logger)
{
    std::vector<OutputModeRequest> result;
    JsonObjectInput in(root);
    if (in.openMemberChild("displays", true)) {
        unsigned n = in.getArrayLength();
        for (unsigned i = 0; i < n; ++i) {
            if (!in.openElementChild(i, true))
                continue;
            OutputModeRequest req;
            std::string error = readRequest(in, req);
            in.closeElementChild();
            if (error.empty()) {
                for (const auto& r : result) {
                    if (r.output == req.output) {
                        error = "duplicate mode specification";
                        break;
                    }
                }
            }
            if (!error.empty()) {
                if (req.output.empty())
                    logger.log(flog::Warning, "ignoring invalid default mode in configuration file: %s", error.c_str());
                else
                    logger.log(flog::Warning, "ignoring invalid mode for output '%s' in configuration file: %s",
                               req.output.c_str(), error.c_str());
                continue;
            }
            result.push_back(std::move(req));
        }
        in.closeMemberChild();
    }
    if (in.getError()) {
        logger.log(flog::Warning, "ignoring invalid data in mode settings file: %s", in.getError());
        return {};
    }
    logger.log(flog::Debug, "loaded mode setings from %s", name.c_str());
    return result;
}

std::vector<OutputModeRequest> finish(JsonParser* parser, bool parsed, GError* error, const std::string& name,
                                      flog::Logger& logger)
{
    std::vector<OutputModeRequest> result;
    if (!parsed) {
        logger.log(flog::Warning, "failed to parse JSON mode settings file %s: %s", name.c_str(),
                   error ? error->message : "unknown error");
    } else if (!json().json_parser_get_root(parser)) {
        logger.log(flog::Warning, "mode settings file %s is empty", name.c_str());
    } else {
        result = readRoot(json().json_parser_get_root(parser), name, logger);
    }
    if (error)
        g_error_free(error);
    g_object_unref(parser);
    return result;
}

} // namespace

std::vector<OutputModeRequest> loadModeFile(const std::string& path, flog::Logger& logger)
{
    if (!jsonGlib()) {
        logger.log(flog::Warning, "failed to parse JSON mode settings file %s: %s", path.c_str(), kNoJsonGlib);
        return {};
    }
    JsonParser* parser = json().json_parser_new_immutable();
    GError* error = nullptr;
    bool parsed = json().json_parser_load_from_file(parser, path.c_str(), &error);
    return finish(parser, parsed, error, path, logger);
}

std::vector<OutputModeRequest> loadModeData(const char* data, size_t length, const std::string& name,
                                            flog::Logger& logger)
{
    if (!jsonGlib()) {
        logger.log(flog::Warning, "failed to parse JSON mode settings file %s: %s", name.c_str(), kNoJsonGlib);
        return {};
    }
    JsonParser* parser = json().json_parser_new_immutable();
    GError* error = nullptr;
    bool parsed = length <= kMaxModeFileSize && json().json_parser_load_from_data(parser, data, gssize(length), &error);
    if (length > kMaxModeFileSize)
        error = g_error_new_literal(json().json_parser_error_quark(), JSON_PARSER_ERROR_INVALID_DATA, "file too large");
    return finish(parser, parsed, error, name, logger);
}

} // namespace modeset
