#include "cloudtether/src/internal/JsonFile.h"

#include "cloudtether/src/internal/Limits.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jsonfile {

namespace {

// The file's bytes, or false after the refusal warning.
bool readChecked(const std::string& path, bool trusted_owner, std::string& data)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        g_warning("refusing file %s: cannot open it: %s", path.c_str(), g_strerror(errno));
        return false;
    }
    struct stat st;
    const char* reason = nullptr;
    char buf[128];
    if (fstat(fd, &st) != 0)
        reason = "cannot stat it";
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (static_cast<size_t>(st.st_size) > cloudlimits::MAX_CONFIG_FILE)
        reason = "larger than the limit";
    else if (trusted_owner && st.st_uid != 0 && st.st_uid != geteuid()) {
        snprintf(buf, sizeof buf, "owned by uid %u, not by root or the service user", static_cast<unsigned>(st.st_uid));
        reason = buf;
    } else if (trusted_owner && (st.st_mode & (S_IWGRP | S_IWOTH)))
        reason = "writable by group or others";
    if (reason) {
        g_warning("refusing file %s: %s", path.c_str(), reason);
        close(fd);
        return false;
    }
    data.clear();
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            g_warning("refusing file %s: cannot read it: %s", path.c_str(), g_strerror(errno));
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
        if (data.size() > cloudlimits::MAX_CONFIG_FILE) {
            g_warning("refusing file %s: larger than the limit", path.c_str());
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

} // namespace

JsonNodePtr load(const std::string& path, const Messages& messages, bool trusted_owner)
{
    std::string data;
    if (!readChecked(path, trusted_owner, data))
        return {};
    JsonParser* parser = json_parser_new_immutable();
    GError* error = nullptr;
    JsonNodePtr root;
    if (!json_parser_load_from_data(parser, data.data(), static_cast<gssize>(data.size()), &error)) {
        g_warning(messages.parseFailed, path.c_str(), error ? error->message : "unknown error");
        g_clear_error(&error);
    } else if (!json_parser_get_root(parser)) {
        g_warning(messages.empty, path.c_str());
    } else {
        root = json_node_ref(json_parser_get_root(parser));
    }
    g_object_unref(parser);
    return root;
}

} // namespace jsonfile
