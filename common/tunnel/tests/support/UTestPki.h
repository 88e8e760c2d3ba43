// Certificates made at test time with the openssl tool, in a temporary folder of the test's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "UProcess.h"

struct UTestPki {
    UTempDir dir;
    std::string error; // what failed, for the test's message

    std::string f(const std::string& a_name) const { return dir.file(a_name); }

    bool run(const std::vector<std::string>& a_argv)
    {
        std::string out;
        if (uRunProgram(a_argv, &out) == 0)
            return true;
        error += a_argv[1] + " failed: " + out + "\n";
        return false;
    }
    // The private key a_name.key: EC P-256 (quick to make) unless other genpkey arguments are given.
    bool key(const std::string& a_name,
             std::vector<std::string> a_keyArgs = {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
    {
        std::vector<std::string> argv = {"openssl", "genpkey"};
        argv.insert(argv.end(), a_keyArgs.begin(), a_keyArgs.end());
        argv.push_back("-out");
        argv.push_back(f(a_name + ".key"));
        return run(argv);
    }
    // The CA: ca.key and ca.pem.
    bool ca(const std::string& a_cn)
    {
        if (dir.path().empty()) {
            error = "no temporary folder";
            return false;
        }
        return key("ca") && run({"openssl", "req", "-x509", "-new", "-key", f("ca.key"), "-subj", "/CN=" + a_cn,
                                 "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign", "-out", f("ca.pem")});
    }
    // A leaf a_name.pem signed by the CA with the extension a_ext, valid for a_days (negative:
    // already expired).
    bool leaf(const std::string& a_name, const std::string& a_cn, const std::string& a_ext, int a_days = 2,
              std::vector<std::string> a_keyArgs = {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
    {
        return key(a_name, std::move(a_keyArgs)) &&
               run({"openssl", "req", "-new", "-key", f(a_name + ".key"), "-subj", "/CN=" + a_cn, "-addext", a_ext,
                    "-out", f(a_name + ".csr")}) &&
               run({"openssl", "x509", "-req", "-in", f(a_name + ".csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
                    "-set_serial", std::to_string(++m_nSerial), "-days", std::to_string(a_days), "-copy_extensions",
                    "copyall", "-out", f(a_name + ".pem")});
    }
    // A self-signed a_name.pem for the key a_keyName.key.
    bool selfSigned(const std::string& a_name, const std::string& a_keyName, const std::string& a_cn,
                    const std::string& a_ext)
    {
        return run({"openssl", "req", "-x509", "-new", "-key", f(a_keyName + ".key"), "-subj", "/CN=" + a_cn, "-addext",
                    a_ext, "-days", "2", "-out", f(a_name + ".pem")});
    }

private:
    int m_nSerial = 100;
};
