// Test helper: certificates and keys made by the openssl tool in a folder of their own, a small
// CA (openssl ca) for chosen validity dates, serials, issuers and subject alternative names.
#pragma once

#include "VettorProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace posturetest {

inline std::string ReadAll(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The standard output of a tool (no shell), which must succeed.
inline std::string Run(const std::vector<std::string>& a_argv, const std::string& a_input = "")
{
    Child c(a_argv, {"PATH=/usr/bin:/bin", "TZ=UTC"});
    if (!a_input.empty())
        c.write(a_input);
    c.closeInput();
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0) << a_argv[0] << " " << (a_argv.size() > 1 ? a_argv[1] : "");
    return out;
}

class Pki {
public:
    Pki()
    {
        char tmpl[] = "/tmp/pkiXXXXXX";
        m_dir = ::mkdtemp(tmpl);
        ::chmod(m_dir.c_str(), 0755);
        std::ofstream(m_dir + "/index.txt").close();
        std::ofstream(m_dir + "/index.txt.attr") << "unique_subject = no\n";
        std::ofstream(m_dir + "/ca.cnf") << "[ca]\ndefault_ca = d\n[d]\ndir = " << m_dir << "\ndatabase = " << m_dir
                                         << "/index.txt\nnew_certs_dir = " << m_dir << "\nserial = " << m_dir
                                         << "/serial\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\n"
                                            "[p]\ncommonName = optional\n";
    }
    ~Pki() { std::filesystem::remove_all(m_dir); }
    const std::string& dir() const { return m_dir; }
    std::string path(const std::string& a_name) const { return m_dir + "/" + a_name; }

    // A self-signed CA certificate a_name.pem with its key a_name.key.
    void ca(const std::string& a_name, const std::string& a_subject)
    {
        Run({"/usr/bin/openssl", "req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj",
             a_subject, "-keyout", path(a_name + ".key"), "-out", path(a_name + ".pem")});
    }
    // A certificate a_name.pem (key a_name.key) issued by a_ca, with the given serial (hex), dates
    // (YYYYMMDDHHMMSSZ) and subjectAltName value ("" for none).
    void issue(const std::string& a_name, const std::string& a_subject, const std::string& a_ca,
               const std::string& a_serial, const std::string& a_san = "",
               const std::string& a_start = "20200101000000Z", const std::string& a_end = "20991231000000Z")
    {
        std::vector<std::string> req = {"/usr/bin/openssl",
                                        "req",
                                        "-new",
                                        "-newkey",
                                        "rsa:2048",
                                        "-nodes",
                                        "-subj",
                                        a_subject,
                                        "-keyout",
                                        path(a_name + ".key"),
                                        "-out",
                                        path(a_name + ".csr")};
        if (!a_san.empty()) {
            req.push_back("-addext");
            req.push_back("subjectAltName=" + a_san);
        }
        Run(req);
        std::ofstream(path("serial")) << a_serial << "\n";
        Run({"/usr/bin/openssl", "ca", "-batch", "-notext", "-config", path("ca.cnf"), "-cert", path(a_ca + ".pem"),
             "-keyfile", path(a_ca + ".key"), "-in", path(a_name + ".csr"), "-out", path(a_name + ".pem"), "-startdate",
             a_start, "-enddate", a_end});
    }
    std::vector<unsigned char> der(const std::string& a_name) const
    {
        const std::string out = Run({"/usr/bin/openssl", "x509", "-in", path(a_name + ".pem"), "-outform", "DER"});
        return std::vector<unsigned char>(out.begin(), out.end());
    }
    std::vector<unsigned char> keyDer(const std::string& a_name) const
    {
        const std::string out =
            Run({"/usr/bin/openssl", "pkcs8", "-topk8", "-nocrypt", "-in", path(a_name + ".key"), "-outform", "DER"});
        return std::vector<unsigned char>(out.begin(), out.end());
    }
    // openssl x509's PEM of the certificate.
    std::string pem(const std::string& a_name) const
    {
        return Run({"/usr/bin/openssl", "x509", "-in", path(a_name + ".pem")});
    }

private:
    std::string m_dir;
};

} // namespace posturetest
