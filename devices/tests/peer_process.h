// Peers the serial and network device tests start as real child processes:
// a program of the bundle whose first output line the test reads (the FINS
// responder's port), and a socat pseudo-terminal pair whose two ends the
// driver and a peer program open.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vxpeer {

// A child process; killed and reaped when the object goes.
class TPeerProcess {
public:
    TPeerProcess() = default;
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;
    ~TPeerProcess() { stop(); }

    // Starts argv[0] (a path) with its standard input and output on pipes.
    bool start(const std::vector<std::string>& argv) {
        ::signal(SIGPIPE, SIG_IGN);  // a peer that died is an error return
        int fds[2], in[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(in[0], 0);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        ::close(in[0]);
        m_out = fds[0];
        m_in = in[1];
        return m_pid > 0;
    }
    // A line to its standard input.
    bool send(const std::string& text) {
        const std::string line = text + "\n";
        return m_in >= 0 && ::write(m_in, line.data(), line.size()) == ssize_t(line.size());
    }
    // The next line of its standard output, "" when none came in time.
    std::string line(int timeoutMs = 10000) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(m_out, &c, 1) != 1) return "";
            if (c == '\n') return text;
            text += c;
        }
        return "";
    }
    // Whether it still runs.
    bool alive() { return m_pid > 0 && ::waitpid(m_pid, &m_status, WNOHANG) == 0; }
    void kill(int signal = SIGKILL) {
        if (m_pid > 0) ::kill(m_pid, signal);
    }
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        if (m_out >= 0) ::close(m_out);
        if (m_in >= 0) ::close(m_in);
        m_out = m_in = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_status = 0;
};

// A pseudo-terminal pair by socat: `a` and `b` are the links to its two ends.
class TPtyPair {
public:
    bool start(const std::string& folder) {
        a = folder + "/pty-a";
        b = folder + "/pty-b";
        const std::string l = "pty,raw,echo=0,link=" + a, r = "pty,raw,echo=0,link=" + b;
        if (!m_socat.start({"/usr/bin/socat", l, r})) return false;
        for (int i = 0; i < 1000 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(a) && std::filesystem::exists(b);
    }
    void stop() { m_socat.stop(); }
    std::string a, b;

private:
    TPeerProcess m_socat;
};

// One text datagram to a UDP peer and its answer ("" when none came).
inline std::string udpAsk(const std::string& address, int port, const std::string& text, int timeoutMs = 5000) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    std::string answer;
    if (::sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(text.size())) {
        pollfd p{s, POLLIN, 0};
        char buffer[256];
        if (::poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n > 0) answer.assign(buffer, size_t(n));
        }
    }
    ::close(s);
    return answer;
}

}  // namespace vxpeer
