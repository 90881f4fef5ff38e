// Error mail: a log sink that keeps the last 100 log lines and, when an
// ERROR line arrives, mails the start-up lines and those lines to the
// configured recipient over SMTP with STARTTLS (libcurl). Settings live in
// the settings section "SMTP-Logger"; there is no built-in server, account
// or password, the password is never logged, and the settings file that
// holds it is private to the user (mode 0600).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/logger.h"

struct TSmtpSettings {
    AnsiString server;
    AnsiString user;
    AnsiString password;
    AnsiString recipient;
    int32_t port = 587;
    bool enabled = false;
    // A file of trusted authorities for the server's certificate; empty:
    // the system's authorities.
    AnsiString caFile;
    // STARTTLS required (the default): without it no mail is sent. Only a
    // relay on the local machine may be used without.
    bool startTls = true;

    void load();
    void save() const;

    // The process-wide settings, loaded on first use.
    static TSmtpSettings get();
    static void set(const TSmtpSettings& settings);
    static void reload();
};

// Thrown by the sender when a mail could not be handed over.
class ESmtpError : public Exception {
public:
    using Exception::Exception;
};

// One mail through libcurl with the given settings; throws ESmtpError.
void sendSmtpMail(const TSmtpSettings& settings, const std::string& subject, const std::vector<std::string>& body);

class TSmtpLogger : public ko::Logger {
public:
    static constexpr size_t kMaxLines = 100;

    TSmtpLogger();
    // Waits for a mail under way.
    ~TSmtpLogger() override;
    void write(double time, int level, const std::string& name, const std::string& message) override;

    // Sends "Verdilux7 test sending" with the body "OK" on the calling
    // thread, whether enabled or not; throws ESmtpError on failure.
    static void sendTestMail();

    // Waits until no mail is under way (tests, exit).
    void waitIdle();
    bool sending() const { return m_sending.load(); }
    std::vector<std::string> lines() const;

private:
    void sendMail(std::vector<std::string> body);

    mutable std::mutex m_lock;
    std::deque<std::string> m_lines;
    std::atomic<bool> m_sending{false};
    std::thread m_job;
};
