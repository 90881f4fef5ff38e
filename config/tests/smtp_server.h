// aiosmtpd on 127.0.0.1 for the tests that send mail (data/smtp_server.py
// beside this header): plain SMTP, or STARTTLS with a certificate and key.
// The port is 0 when the server did not start; killed at the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/test_util.h"

namespace vxtest {

class SmtpServer {
public:
    SmtpServer(const std::string& script, const std::string& outdir, const std::string& cert = "",
               const std::string& key = "")
        : m_outdir(outdir) {
        // the system Python, which has aiosmtpd
        std::vector<std::string> args = {"/usr/bin/python3", script, outdir};
        if (!cert.empty()) {
            args.push_back(cert);
            args.push_back(key);
        }
        startPortServer(std::move(args), m_pid, port, 30000);
    }
    ~SmtpServer() { stopPortServer(m_pid); }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    // Whether the n-th mail (1-based) came, waited for up to 30 s.
    bool waitMail(int n) const {
        const std::string path = mailPath(n);
        for (int i = 0; i < 300 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::filesystem::exists(path);
    }
    // The n-th received mail without its CRs, waited for up to 30 s; empty if none.
    std::string mail(int n) const {
        waitMail(n);
        std::string out;
        for (char ch : readFile(mailPath(n)))
            if (ch != '\r') out += ch;
        return out;
    }
    int count() const {
        int n = 0;
        while (std::filesystem::exists(mailPath(n + 1))) ++n;
        return n;
    }

    int port = 0;

private:
    std::string mailPath(int n) const { return m_outdir + "/mail-" + std::to_string(n) + ".eml"; }

    std::string m_outdir;
    pid_t m_pid = -1;
};

}  // namespace vxtest
