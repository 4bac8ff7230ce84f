// The local RPC endpoint's stand-in: lighttpd on 127.0.0.1:80 with Digest authentication (realm
// "rpc", user "uploader") in front of a python3 CGI at /rpc. Only inside a network namespace of
// the test's own, where port 80 is free.
#pragma once

#include "cloudtether/src/tests/Peers.h"

namespace cttest {

class RpcEndpoint {
public:
    explicit RpcEndpoint(const std::string& password)
    {
        chmod(m_dir.path().c_str(), 0755);
        gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, ("uploader:rpc:" + password).c_str(), -1);
        m_dir.write("htdigest", std::string("uploader:rpc:") + digest + "\n");
        g_free(digest);
        m_dir.write("lighttpd.conf",
                    "server.document-root = \"" + data("rpc-www") + "\"\nserver.port = 80\n"
                    "server.bind = \"127.0.0.1\"\n"
                    "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
                    "server.errorlog = \"" + m_dir.file("error.log") + "\"\n"
                    "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + m_dir.file("htdigest") + "\"\n"
                    "auth.require = ( \"/rpc\" => (\"method\" => \"digest\", \"realm\" => \"rpc\", "
                    "\"require\" => \"valid-user\") )\n"
                    "cgi.assign = ( \"/rpc\" => \"" + std::string(kPython3) + "\" )\n");
        m_proc.start({"lighttpd", "-D", "-f", m_dir.file("lighttpd.conf")}, m_dir.file("out.log"));
        if (!m_proc.waitForPort(80))
            throw std::runtime_error("lighttpd did not start: " + readFile(m_dir.file("out.log")) +
                                     readFile(m_dir.file("error.log")));
    }

private:
    ScratchDir m_dir;
    Child m_proc;
};

} // namespace cttest
