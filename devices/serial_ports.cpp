#include "devices/serial_ports.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>

#include "config/registry.h"

namespace verdilux {

namespace {

// The kinds of tty a serial port can be, in the order they are offered.
const char* const KINDS[] = {"ttyS", "ttyUSB", "ttyACM"};

// Port numbers as the settings and the serial layer take them ("COM1" to "COM999").
constexpr long MAX_PORT_NUMBER = 999;

// The number after `prefix` when `name` is exactly prefix + decimal digits.
bool numberAfter(const std::string& name, const std::string& prefix, long& number) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = name.substr(prefix.size());
    // no sign, no blanks, and short enough not to overflow
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    number = std::strtol(digits.c_str(), nullptr, 10);
    return true;
}

std::mutex& listerLock() {
    static std::mutex lock;
    return lock;
}

TPortLister& installedLister() {
    static TPortLister lister;
    return lister;
}

}  // namespace

TPortSource::TPortSource(std::string devFolder, std::string sysFolder)
    : m_dev(std::move(devFolder)), m_sys(std::move(sysFolder)) {}

bool TPortSource::placeholder(const std::string& name) const {
    std::ifstream in(m_sys + "/" + name + "/type");
    int type = -1;
    // unreadable: nothing says it is empty, so it is offered
    return in >> type && type == 0;
}

std::vector<std::string> TPortSource::ports() const {
    std::vector<std::pair<long, std::string>> found[std::size(KINDS)];
    if (DIR* dir = ::opendir(m_dev.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            for (size_t k = 0; k < std::size(KINDS); ++k) {
                long number = 0;
                // "ttyS" is a prefix of "ttyUSB": the digits tell them apart
                if (!numberAfter(name, KINDS[k], number)) continue;
                const std::string path = m_dev + "/" + name;
                struct stat st {};
                // a port is a character device (a link to one counts)
                if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) break;
                if (k == 0 && placeholder(name)) break;
                found[k].emplace_back(number, path);
                break;
            }
        }
        ::closedir(dir);
    }
    std::vector<std::string> out;
    for (auto& kind : found) {
        std::sort(kind.begin(), kind.end());
        for (auto& port : kind) out.push_back(std::move(port.second));
    }
    for (std::string& name : settingsPortNames()) out.push_back(std::move(name));
    return out;
}

std::vector<std::string> settingsPortNames() {
    std::vector<long> numbers;
    TRegistry& settings = TRegistry::instance();
    for (const std::string& key : settings.names("Ports")) {
        long n = 0;
        std::string path;
        // the serial layer looks "COMn" up under the key n as written by to_string
        if (!numberAfter("COM" + key, "COM", n) || n < 1 || n > MAX_PORT_NUMBER || key != std::to_string(n)) continue;
        if (!settings.read("Ports", key, path) || path.empty()) continue;
        numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> out;
    for (long n : numbers) out.push_back("COM" + std::to_string(n));
    return out;
}

std::vector<std::string> serialPorts() {
    TPortLister lister;
    {
        std::lock_guard<std::mutex> hold(listerLock());
        lister = installedLister();
    }
    return lister ? lister() : TPortSource().ports();
}

void setSerialPorts(TPortLister lister) {
    std::lock_guard<std::mutex> hold(listerLock());
    installedLister() = std::move(lister);
}

}  // namespace verdilux
