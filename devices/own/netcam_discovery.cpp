/*
 * Finds cameras on IPv4 networks and picks one of them. The networks come from the machine's
 * interfaces or from text, and discover() works through them one after another with a new socket
 * for each, so its running time adds up over the networks. Replies pass through TNetInfo::parse
 * and further checks before they join the result, and chooseCamera() then returns an index into
 * that same list.
 */
#include "devices/own/netcam_discovery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <cstring>

#include "base/logger.h"
#include "base/socket.h"
#include "base/sync.h"
#include "devices/own/netcam_camera.h"

namespace netcam {

namespace {

// A flood of datagrams on one network ends the collection there.
constexpr int MAX_DATAGRAMS = 256;

// A field filled to its last byte has no NUL, so the search stops at the field's size: 40 bytes
// without a NUL give a 40-character name.
std::string boundedText(const unsigned char* p, size_t field) {
    const void* end = std::memchr(p, 0, field);
    const size_t n = end ? size_t(static_cast<const unsigned char*>(end) - p) : field;
    return std::string(reinterpret_cast<const char*>(p), n);
}

ko::Logger& log() {
    static ko::Logger l("TNetcam");
    return l;
}

}  // namespace

// The layout is 40 bytes of name, 20 of comment, 4 of address and 4 of state, 68 together. A wrong
// size returns before a field is touched.
bool TNetInfo::parse(const unsigned char* b, int size) {
    if (size != SIZE) return false;
    name = boundedText(b, 40);
    comment = boundedText(b + 40, 20);
    std::memcpy(&address, b + 60, 4);
    // Little-endian, put together byte by byte so the host's byte order does not matter: 01 00 00
    // 00 gives 1.
    state = static_cast<int32_t>(uint32_t(b[64]) | uint32_t(b[65]) << 8 | uint32_t(b[66]) << 16 | uint32_t(b[67]) << 24);
    return true;
}

std::string TNetInfo::addressText() const { return ipv4ToString(reinterpret_cast<const unsigned char*>(&address)); }

std::string TNetInfo::rowText() const { return name + " : " + comment + " : " + addressText(); }

bool Adapters::load() {
    // Cleared first, so a failed query leaves an empty list and not the previous one.
    m_list.clear();
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return false;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
        // An interface may come without an address, so the pointer is tested before its family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
        if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_BROADCAST)) continue;
        char address[INET_ADDRSTRLEN], mask[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, address, sizeof address);
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, mask, sizeof mask);
        m_list.push_back({a->ifa_name ? a->ifa_name : "", address, mask});
    }
    ::freeifaddrs(all);
    // True means the query worked; the list may still be empty.
    return true;
}

std::vector<TAdapter> parseNetworks(const std::string& text, std::vector<std::string>* bad) {
    std::vector<TAdapter> list;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(" \t,;", pos);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \t,;", start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        pos = end;
        const size_t slash = entry.find('/');
        in_addr a{}, m{};
        if (slash != std::string::npos && ::inet_pton(AF_INET, entry.substr(0, slash).c_str(), &a) == 1 &&
            ::inet_pton(AF_INET, entry.substr(slash + 1).c_str(), &m) == 1)
            list.push_back({"given", entry.substr(0, slash), entry.substr(slash + 1)});
        else if (bad)
            bad->push_back(entry);
    }
    return list;
}

std::vector<TNetInfo> discover(const Adapters& adapters, const TDiscoveryOptions& options) {
    std::vector<TNetInfo> found;
    const uint32_t allOnes = parseIpv4("255.255.255.255");
    for (const TAdapter& adapter : adapters.list()) {
        const uint32_t b = broadcastAddress(adapter.address.c_str(), adapter.mask.c_str());
        if (sameAddress(reinterpret_cast<const unsigned char*>(&b), reinterpret_cast<const unsigned char*>(&allOnes)))
            continue;
        const std::string target = ipv4ToString(reinterpret_cast<const unsigned char*>(&b));
        ko::iptr<ko::TUdpSocket> socket = new ko::TUdpSocket();
        socket->bind(options.localPort);
        socket->setBroadcast();
        socket->writeTo(target, options.port, "PING", 4);
        log().debug("broadcast :" + target);
        // The wait starts again for each datagram, so waitMs measures silence and not the whole
        // collection. Dropped datagrams count towards the limit too.
        for (int n = 0; n < MAX_DATAGRAMS; ++n) {
            if (ko::waitFor(socket->handle(), options.waitMs) != ko::WAIT_SIGNALED) break;
            // The spare byte lets an overlong datagram show up as 69 bytes and fail the size
            // check, instead of being cut to a valid-looking 68.
            unsigned char block[TNetInfo::SIZE + 1];
            uint32_t source = 0;
            const int size = socket->readFrom(block, sizeof block, source);
            if (size < 0) continue;
            TNetInfo info;
            // Our own "PING", when the broadcast comes back, and anything
            // but a whole answer are dropped.
            if (!info.parse(block, size)) continue;
            if (info.state != 0) continue;
            if (info.address != source) continue;
            if (!options.filter.empty() && info.addressText() != options.filter) continue;
            log().debug(info.addressText());
            found.push_back(info);
        }
    }
    return found;
}

int chooseCamera(const std::vector<TNetInfo>& found, const TChooser& chooser) {
    if (found.empty()) return -1;
    if (found.size() == 1) return 0;
    std::vector<std::string> rows;
    for (const TNetInfo& i : found) rows.push_back(i.rowText());
    const int row = chooser ? chooser(rows) : -1;
    // A row outside the list counts as no choice, so a result other than -1 can index `found`
    // directly.
    return row >= 0 && row < int(found.size()) ? row : -1;
}

}  // namespace netcam
