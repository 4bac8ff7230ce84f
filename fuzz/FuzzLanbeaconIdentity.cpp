// Fuzzes lanbeacon's identity readers and the device-info builder: whatever the files hold, the
// device-info text is one JSON object.
#include "lanbeacon/Identity.h"

#include <json-glib/json-glib.h>
#include <libdaemon/dlog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace lanbeacon;

namespace {

// Feeds one buffer to several text readers in turn through a memory stream, gathers what they
// return into one identity record and checks the JSON built from it with json-glib. The stream
// borrows the buffer, so the vector must outlive it.
FILE* open(std::vector<char>& buf, size_t size)
{
    return fmemopen(buf.data(), size ? size : 1, "r");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    daemon_log_use = DAEMON_LOG_SYSLOG;
    std::vector<char> buf(data, data + size);
    buf.push_back(0);
    identity id;
    FILE* f = open(buf, size);
    if (!f)
        return 0;
    id.user_sn = read_identifier(f, "QOV_USER_SN");
    rewind(f);
    id.board_sn = read_identifier(f, "QOV_BOARD_SN");
    rewind(f);
    id.service_sn = read_cpuinfo_serial(f);
    rewind(f);
    std::string fw = read_os_release_version(f);
    fclose(f);
    if (!fw.empty())
        id.firmware = fw;
    // The user serial wins when it was read, and the service serial stands in otherwise.
    id.serial = id.user_sn.value_or(id.service_sn);
    std::string name;
    if (read_player_device_name(std::string(buf.data(), size), name) && !name.empty())
        id.device_name = name;
    id.model = "M";
    id.hostname = "h";
    std::string text = build_device_info(id);
    JsonParser* p = json_parser_new();
    bool ok = json_parser_load_from_data(p, text.c_str(), static_cast<gssize>(text.size()), nullptr);
    // The root is examined only after a successful parse; text that parses as an array still
    // aborts.
    if (!ok || !JSON_NODE_HOLDS_OBJECT(json_parser_get_root(p)))
        abort();
    g_object_unref(p);
    return 0;
}
