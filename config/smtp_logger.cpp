/*
 * Mails the recent log lines when an ERROR line is logged and mail is enabled. write() keeps up to
 * kMaxLines formatted lines and, for such a line, hands a copy to one job thread, where sendMail()
 * passes it to sendSmtpMail(), a blocking libcurl transfer. m_sending allows one job at a time,
 * and m_lock guards the lines and the thread handle. The settings are cached for the process under
 * g_settingsLock, with the enabled flag mirrored in an atomic.
 */
#include "config/smtp_logger.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/curl_library.h"
#include "base/visible_text.h"
#include "base/version.h"
#include "config/registry.h"

namespace {

const char* const kSection = "SMTP-Logger";

std::mutex g_settingsLock;
TSmtpSettings* g_settings = nullptr;
// Read on every log line of every thread: kept apart so that a line does not
// copy the whole settings.
std::atomic<int> g_enabled{-1};  // -1: settings not loaded yet

// Lines that find -1 go through get(), which loads the settings and sets g_enabled; later lines
// read the atomic alone.
bool mailEnabled() {
    const int e = g_enabled.load();
    return e < 0 ? TSmtpSettings::get().enabled : e != 0;
}

// Header values come from the settings: a line break in them would start a
// header or a command of its own.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

struct Payload {
    std::string text;
    size_t pos = 0;
};

// libcurl calls this until it returns 0, the end of the mail. pos never passes the text's size, so
// the subtraction cannot wrap: with room for 1000 bytes, a text of 2500 goes out as 1000, 1000,
// 500 and then 0.
size_t readPayload(char* buffer, size_t size, size_t count, void* user) {
    auto* p = static_cast<Payload*>(user);
    const size_t n = std::min(size * count, p->text.size() - p->pos);
    std::memcpy(buffer, p->text.data() + p->pos, n);
    p->pos += n;
    return n;
}

std::string mailDate() {
    char buf[64];
    const time_t t = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
    return buf;
}

}  // namespace

// The names must match those in save() letter for letter, "Recepient" included: a name not found
// gives the default without an error.
void TSmtpSettings::load() {
    const verdilux::TRegIniFile reg;
    server = reg.ReadString(kSection, "Server", "");
    user = reg.ReadString(kSection, "User", "");
    password = reg.ReadString(kSection, "Password", "");
    recipient = reg.ReadString(kSection, "Recepient", "");
    port = reg.ReadInteger(kSection, "Port", 587);
    enabled = reg.ReadBool(kSection, "Enabled", false);
    caFile = reg.ReadString(kSection, "CAFile", "");
    startTls = reg.ReadBool(kSection, "StartTLS", true);
}

void TSmtpSettings::save() const {
    verdilux::TRegIniFile reg;
    reg.WriteString(kSection, "Server", server);
    reg.WriteString(kSection, "User", user);
    reg.WriteString(kSection, "Password", password);
    reg.WriteString(kSection, "Recepient", recipient);
    reg.WriteInteger(kSection, "Port", port);
    reg.WriteBool(kSection, "Enabled", enabled);
    reg.WriteString(kSection, "CAFile", caFile);
    reg.WriteBool(kSection, "StartTLS", startTls);
    // stored on the user's word: on disk now, not only at the program's end
    verdilux::TRegistry::instance().flush();
}

// Returns a copy, so a caller, such as a mail job that runs for a while, works on it without the
// lock.
TSmtpSettings TSmtpSettings::get() {
    std::lock_guard<std::mutex> g(g_settingsLock);
    if (!g_settings) {
        g_settings = new TSmtpSettings;
        g_settings->load();
        g_enabled = g_settings->enabled ? 1 : 0;
    }
    return *g_settings;
}

void TSmtpSettings::set(const TSmtpSettings& settings) {
    std::lock_guard<std::mutex> g(g_settingsLock);
    if (!g_settings) g_settings = new TSmtpSettings;
    *g_settings = settings;
    g_enabled = settings.enabled ? 1 : 0;
}

void TSmtpSettings::reload() {
    TSmtpSettings s;
    s.load();
    set(s);
}

void sendSmtpMail(const TSmtpSettings& s, const std::string& subject, const std::vector<std::string>& body) {
    if (s.server.empty() || s.recipient.empty()) throw ESmtpError("No SMTP server or recipient set");
    const ko::TCurl& lib = ko::curl();
    CURL* curl = lib.easy_init();
    if (!curl) throw ESmtpError("Cannot start the SMTP client");

    const std::string from = oneLine(s.user);
    const std::string to = oneLine(s.recipient);
    Payload payload;
    payload.text = "Date: " + mailDate() + "\r\n" + "From: \"Verdilux7 - SMTP Logger\" <" + from + ">\r\n" + "To: <" +
                   to + ">\r\n" + "Subject: " + oneLine(subject) + "\r\n" + "X-Priority: 3 (Normal)\r\n" +
                   "X-Mailer: Verdilux7\r\n" + "MIME-Version: 1.0\r\n" +
                   "Content-Type: text/plain; charset=windows-1252\r\n" + "Content-Transfer-Encoding: 8bit\r\n\r\n";
    for (const std::string& line : body) payload.text += oneLine(line) + "\r\n";

    const std::string url = "smtp://" + oneLine(s.server) + ":" + std::to_string(s.port);
    curl_slist* rcpt = lib.slist_append(nullptr, ("<" + to + ">").c_str());
    lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    // Transfers also run on the job thread, where libcurl must not use signals for its timeouts.
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Together these two limits bound how long a silent server can hold up waitIdle() and so the
    // destructor.
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    lib.easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    // CURLUSESSL_ALL ends the transfer when the server offers no TLS, rather than going on in
    // plain text with the password.
    lib.easy_setopt(curl, CURLOPT_USE_SSL, long(s.startTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.caFile.empty()) lib.easy_setopt(curl, CURLOPT_CAINFO, s.caFile.c_str());
    if (!s.password.empty()) {
        lib.easy_setopt(curl, CURLOPT_USERNAME, s.user.c_str());
        lib.easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
    }
    lib.easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
    lib.easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    lib.easy_setopt(curl, CURLOPT_READFUNCTION, &readPayload);
    lib.easy_setopt(curl, CURLOPT_READDATA, &payload);
    lib.easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // libcurl's words for this transfer: the server's refusal, the address
    // that did not answer, where its code alone says only the kind
    char detail[CURL_ERROR_SIZE] = {};
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    const CURLcode rc = lib.easy_perform(curl);
    // libcurl does not copy the recipient list, so it is freed only after the transfer. List and
    // handle are both released before the throw below.
    lib.slist_free_all(rcpt);
    lib.easy_cleanup(curl);
    if (rc == CURLE_OK) return;
    std::string why = std::string("SMTP: ") + lib.easy_strerror(rc);
    // the server's reply shown as the terminal shows it
    const std::string said = ko::quotedText(std::string_view(detail, ::strnlen(detail, sizeof detail)));
    if (!said.empty() && said != lib.easy_strerror(rc)) why += ": " + said;
    throw ESmtpError(why);
}

TSmtpLogger::TSmtpLogger() : ko::Logger("SMTP") {}

// The job uses this object, so it must end first; destroying a thread that is still joinable would
// also end the process.
TSmtpLogger::~TSmtpLogger() { waitIdle(); }

void TSmtpLogger::waitIdle() {
    std::thread job;
    {
        // The handle is moved out under the lock but joined outside it, so other threads can go on
        // logging while the mail is sent.
        std::lock_guard<std::mutex> g(m_lock);
        job = std::move(m_job);
    }
    if (job.joinable()) job.join();
}

std::vector<std::string> TSmtpLogger::lines() const {
    std::lock_guard<std::mutex> g(m_lock);
    return std::vector<std::string>(m_lines.begin(), m_lines.end());
}

void TSmtpLogger::write(double time, int level, const std::string& name, const std::string& message) {
    if (!mailEnabled()) return;
    const std::string line = ko::TFileLogger::formatLine(time, level, name, message);
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back(line);
    if (m_lines.size() > kMaxLines) m_lines.pop_front();
    // An ERROR during a running job starts no mail; it stays among the kept lines for the next
    // one, unless newer lines push it out.
    if (level != ko::LOG_ERROR || m_sending.load()) return;
    m_sending = true;
    // the job gets its own copy: the lines go on changing while it sends
    std::vector<std::string> body = ko::startupInfo();
    body.insert(body.end(), m_lines.begin(), m_lines.end());
    if (m_job.joinable()) m_job.join();  // the previous mail has ended: `sending` was clear
    m_job = std::thread(&TSmtpLogger::sendMail, this, std::move(body));
}

void TSmtpLogger::sendMail(std::vector<std::string> body) {
    ko::Logger log("TSmtpLogger");
    try {
        sendSmtpMail(TSmtpSettings::get(), "Verdilux7 error logfile", body);
        log.info("Mail was sent");
    } catch (...) {
        log.warn("Send mail failed");
    }
    // Cleared last: write() joins the old job while holding m_lock, and that join is short only if
    // nothing is left to do here.
    m_sending = false;
}

// Runs on the caller's thread whether or not mail is enabled, and lets ESmtpError through, so the
// caller learns why it failed.
void TSmtpLogger::sendTestMail() { sendSmtpMail(TSmtpSettings::get(), "Verdilux7 test sending", {"OK"}); }
