/*
 * Runs the mail logger against a local scripted SMTP server and checks what arrives as well as
 * what is logged on the way. Each test puts settings into the shared TSmtpSettings, adds a
 * TSmtpLogger to the logger list and logs an error through a named channel. It then reads the mail
 * from the server's output folder. Sending overlaps with the test's own steps, so a test waits for
 * the mail or a log line and calls waitIdle before it checks the final state. The fixture's
 * Capture logger records the messages, among them the mail logger's own reports of success or
 * failure.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/logger.h"
#include "base/version.h"
#include "config/tests/smtp_server.h"
#include "config/smtp_logger.h"
#include "test_env.h"

namespace {

// The mail server with the script of this folder's test data.
class SmtpServer : public vxtest::SmtpServer {
public:
    // Left empty, cert and key give a server without STARTTLS, which the tests for plain and
    // refused sending rely on.
    explicit SmtpServer(const std::string& outdir, const std::string& cert = "", const std::string& key = "")
        : vxtest::SmtpServer(std::string(VX_TEST_DATA) + "/smtp_server.py", outdir, cert, key) {}
};

struct Line {
    int level;
    std::string channel, message;
};

// Keeps each log line in memory. Writing and both queries take the same mutex, because lines can
// arrive from a sending thread while a test polls has().
class Capture : public ko::Logger {
public:
    Capture() : Logger("capture") {}
    void write(double, int level, const std::string& name, const std::string& message) override {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back({level, name, message});
    }
    // All three parts must match exactly; a message that merely contains the text does not count.
    bool has(int level, const std::string& channel, const std::string& message) {
        std::lock_guard<std::mutex> g(lock);
        for (const Line& l : lines)
            if (l.level == level && l.channel == channel && l.message == message) return true;
        return false;
    }
    std::string all() {
        std::lock_guard<std::mutex> g(lock);
        std::string out;
        for (const Line& l : lines) out += l.message + "\n";
        return out;
    }
    std::mutex lock;
    std::vector<Line> lines;
};

// Searches for the name after a line break, so a header on the very first line of the mail is not
// found. For "Subject" the value starts 10 characters after the match: the line break, 7 letters,
// the colon and the blank. A missing header gives an empty string, and a value without a closing
// line break runs to the end of the mail.
std::string headerValue(const std::string& mail, const std::string& name) {
    const size_t p = mail.find("\n" + name + ": ");
    if (p == std::string::npos) return std::string();
    const size_t s = p + name.size() + 3;
    return mail.substr(s, mail.find('\n', s) - s);
}

// The first empty line separates headers from body. A body of "a\nb\n" gives {"a", "b"}: the last
// line break adds no empty entry, but further blank lines at the end do, so callers strip those
// before comparing.
std::vector<std::string> bodyLines(const std::string& mail) {
    std::vector<std::string> out;
    size_t p = mail.find("\n\n");
    if (p == std::string::npos) return out;
    p += 2;
    while (p < mail.size()) {
        const size_t e = mail.find('\n', p);
        out.push_back(mail.substr(p, e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return out;
}

}  // namespace

class SmtpMail : public vxtest::ConfigEnv {
protected:
    void SetUp() override {
        ConfigEnv::SetUp();
        // Starts from an empty logger list, so that loggers from an earlier test neither receive
        // this test's lines nor send mail.
        ko::freeLoggers();
        capture = new Capture;
        ko::Logger::add(capture);
        std::filesystem::create_directories(dir / "mails");
    }
    void TearDown() override {
        // Loggers go first, while the settings and the test folder they may still use are in
        // place.
        ko::freeLoggers();
        TSmtpSettings::set(TSmtpSettings());
        ConfigEnv::TearDown();
    }
    // No password is set, and TLS is off unless asked for, unlike the default that a fresh
    // configuration gives.
    TSmtpSettings settings(int port, bool tls = false) {
        TSmtpSettings s;
        s.server = "127.0.0.1";
        s.port = port;
        s.user = "station@lab.example";
        s.recipient = "service@lab.example";
        s.enabled = true;
        s.startTls = tls;
        return s;
    }
    // A self-signed certificate for 127.0.0.1, made with the openssl tool.
    void makeCertificate() {
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir / "key.pem") + "' -out '" +
                                (dir / "cert.pem") + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    Capture* capture = nullptr;
};

TEST_F(SmtpMail, AnErrorMailsStartupLinesAndTheLastHundredLines) {
    SmtpServer server(dir / "mails");
    ASSERT_GT(server.port, 0);
    // Logged before the mail logger exists, yet expected at the head of its mail: these lines have
    // to come from ko::startupInfo(), not from what the logger itself received.
    ko::logStartupInfo();
    TSmtpSettings::set(settings(server.port));
    auto* logger = new TSmtpLogger;
    ko::Logger::add(logger);
    ko::Logger ch("Camera");
    for (int i = 1; i <= 150; ++i) ch.info("line %d", i);
    // the server holds the first mail until the second error is logged
    std::filesystem::create_directories(dir / "mails");
    // The hold must be there before the first error. Otherwise that mail could be finished before
    // the second error is logged, which would then start a mail of its own and break the count of
    // 1 below.
    vxtest::writeFile(dir / "mails/hold", "");
    ch.error("shutter failed");
    ch.error("second error while the first mail is under way");
    std::filesystem::remove(dir / "mails/hold");
    const std::string mail = server.mail(1);
    ASSERT_FALSE(mail.empty());
    // The server can have the mail before the logger has reported it, so "Mail was sent" may be
    // looked for only after this wait.
    logger->waitIdle();

    EXPECT_EQ(headerValue(mail, "Subject"), "Verdilux7 error logfile");
    EXPECT_EQ(headerValue(mail, "From"), "\"Verdilux7 - SMTP Logger\" <station@lab.example>");
    EXPECT_EQ(headerValue(mail, "To"), "<service@lab.example>");
    EXPECT_EQ(headerValue(mail, "X-Priority"), "3 (Normal)");
    EXPECT_EQ(headerValue(mail, "X-Mailer"), "Verdilux7");
    // The envelope file lists the sender, then the recipient.
    EXPECT_EQ(vxtest::readFile(dir / "mails/mail-1.env"), "station@lab.example\nservice@lab.example\n");

    std::vector<std::string> body = bodyLines(mail);
    while (!body.empty() && body.back().empty()) body.pop_back();
    const auto& startup = ko::startupInfo();
    ASSERT_FALSE(startup.empty());
    ASSERT_EQ(body.size(), startup.size() + 100);
    for (size_t i = 0; i < startup.size(); ++i) EXPECT_EQ(body[i], startup[i]);
    // 150 info lines and the error: the last 100 are lines 52..150 and the error
    EXPECT_NE(body[startup.size()].find("[Camera] - INFO - line 52"), std::string::npos) << body[startup.size()];
    EXPECT_NE(body.back().find(" - [Camera] - ERROR - shutter failed"), std::string::npos) << body.back();
    EXPECT_TRUE(capture->has(ko::LOG_INFO, "TSmtpLogger", "Mail was sent"));
    EXPECT_EQ(server.count(), 1);  // the second error during the mail gave none

    // a later error gives a second mail, again headed by the start-up lines once
    ch.error("later error");
    const std::string second = server.mail(2);
    logger->waitIdle();
    body = bodyLines(second);
    ASSERT_GT(body.size(), startup.size());
    EXPECT_EQ(body[0], startup[0]);
    EXPECT_NE(body[1], startup[0]);
    EXPECT_EQ(server.count(), 2);
    // The error that started no mail of its own was still kept, and travels with the next one.
    EXPECT_NE(second.find("ERROR - second error while the first mail is under way"), std::string::npos);
}

TEST_F(SmtpMail, DisabledKeepsNothingAndSendsNothing) {
    SmtpServer server(dir / "mails");
    TSmtpSettings s = settings(server.port);
    s.enabled = false;
    TSmtpSettings::set(s);
    auto* logger = new TSmtpLogger;
    ko::Logger::add(logger);
    ko::Logger("Camera").error("ignored");
    logger->waitIdle();
    EXPECT_TRUE(logger->lines().empty());
    EXPECT_FALSE(logger->sending());

    // the test mail goes out although the logger is disabled
    TSmtpLogger::sendTestMail();
    const std::string mail = server.mail(1);
    EXPECT_EQ(headerValue(mail, "Subject"), "Verdilux7 test sending");
    std::vector<std::string> body = bodyLines(mail);
    while (!body.empty() && body.back().empty()) body.pop_back();
    EXPECT_EQ(body, std::vector<std::string>{"OK"});
}

TEST_F(SmtpMail, StartTlsWithTheConfiguredAuthority) {
    makeCertificate();
    SmtpServer server(dir / "mails", dir / "cert.pem", dir / "key.pem");
    ASSERT_GT(server.port, 0);
    TSmtpSettings s = settings(server.port, true);
    s.password = "s3cret-Pw";
    // The certificate is self-signed, so it serves as its own authority.
    s.caFile = dir / "cert.pem";
    TSmtpSettings::set(s);
    auto* logger = new TSmtpLogger;
    ko::Logger::add(logger);
    ko::Logger("Camera").error("over TLS");
    const std::string mail = server.mail(1);
    logger->waitIdle();
    EXPECT_EQ(headerValue(mail, "Subject"), "Verdilux7 error logfile");
    EXPECT_EQ(vxtest::readFile(dir / "mails/auth-1.txt"), "station@lab.example\ns3cret-Pw\n");
    // The password reached the server but must not show up in any log message.
    EXPECT_EQ(capture->all().find("s3cret-Pw"), std::string::npos);

    // without the authority the server's certificate is not trusted: no mail
    s.caFile = dir / "key.pem";
    TSmtpSettings::set(s);
    EXPECT_THROW(TSmtpLogger::sendTestMail(), ESmtpError);
    EXPECT_EQ(server.count(), 1);
}

TEST_F(SmtpMail, NoMailWhenStartTlsIsRequiredButNotOffered) {
    SmtpServer server(dir / "mails");
    TSmtpSettings::set(settings(server.port, true));
    auto* logger = new TSmtpLogger;
    ko::Logger::add(logger);
    ko::Logger("Camera").error("must not travel in the clear");
    // No mail will arrive to wait for, so the failure message is polled instead, for at most 300 ×
    // 100 ms = 30 seconds.
    for (int i = 0; i < 300 && !capture->has(ko::LOG_WARN, "TSmtpLogger", "Send mail failed"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    logger->waitIdle();
    EXPECT_TRUE(capture->has(ko::LOG_WARN, "TSmtpLogger", "Send mail failed"));
    EXPECT_EQ(server.count(), 0);

    // the next error tries again (now allowed in the clear)
    TSmtpSettings::set(settings(server.port, false));
    ko::Logger("Camera").error("next error");
    EXPECT_FALSE(server.mail(1).empty());
    logger->waitIdle();
}

TEST_F(SmtpMail, SettingsHaveNoBuiltInCredentialAndStayPrivate) {
    // The settings are shared by the whole process; reloading replaces what is held with what this
    // test's own configuration gives.
    TSmtpSettings::reload();
    TSmtpSettings s = TSmtpSettings::get();
    EXPECT_EQ(s.server, "");
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.recipient, "");
    EXPECT_EQ(s.port, 587);
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.startTls);
    s.server = "mail.lab.example";
    s.password = "pw";
    s.port = 25;
    s.enabled = true;
    s.save();
    EXPECT_EQ(vxtest::fileMode(iniPath()), 0600);
    // A separate object that loads for itself shows that the values came from the store and not
    // from s.
    TSmtpSettings back;
    back.load();
    EXPECT_EQ(back.server, "mail.lab.example");
    EXPECT_EQ(back.password, "pw");
    EXPECT_EQ(back.port, 25);
    EXPECT_TRUE(back.enabled);
    EXPECT_NE(vxtest::readFile(iniPath()).find("[SMTP-Logger]\nServer=mail.lab.example\n"), std::string::npos);
}
