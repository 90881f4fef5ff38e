// Finding network cameras: a "PING" datagram to the camera port of every
// local IPv4 network's broadcast address, and the 68-byte answers of the
// cameras there. Answers are checked before they are kept: exactly 68
// bytes, state 0, texts bounded to their fields, and the address inside
// equal to the address the datagram came from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace netcam {

// One camera's answer.
struct TNetInfo {
    static constexpr int SIZE = 68;
    std::string name;     // up to 40 bytes
    std::string comment;  // up to 20 bytes, shown after the name
    uint32_t address = 0; // network order
    int32_t state = 0;    // 0: the camera can be taken

    // Reads one datagram; false for anything but a 68-byte answer.
    bool parse(const unsigned char* bytes, int size);
    std::string addressText() const;
    // The chooser's row: name, " : ", second text, " : ", dotted address.
    std::string rowText() const;
};

// A local IPv4 address and mask pair that broadcasts reach.
struct TAdapter {
    std::string name, address, mask;
};

class Adapters {
public:
    Adapters() = default;
    // An adapter list given by the caller instead of the machine's.
    explicit Adapters(std::vector<TAdapter> list) : m_list(std::move(list)) {}
    // The machine's adapters: IPv4, broadcast-capable, not loopback.
    bool load();
    const std::vector<TAdapter>& list() const { return m_list; }

private:
    std::vector<TAdapter> m_list;
};

// Networks written as text: "ADDRESS/MASK" entries in dotted IPv4, separated
// by blanks, commas or semicolons ("127.0.0.2/255.255.255.255"). An entry
// that does not read is left out and added to `bad` (when given).
std::vector<TAdapter> parseNetworks(const std::string& text, std::vector<std::string>* bad = nullptr);

struct TDiscoveryOptions {
    int port = 4000;       // the cameras' port
    int localPort = 4000;  // the port the answers come back to (0: any)
    int waitMs = 1000;     // silence that ends the collection on one network
    std::string filter;    // when not empty: only the camera at this dotted address
};

// Every camera that answered, in the order of the adapters and answers.
std::vector<TNetInfo> discover(const Adapters& adapters, const TDiscoveryOptions& options);

// The camera to take: none found gives -1, one gives 0, several ask the
// chooser for a row (-1: none taken).
using TChooser = std::function<int(const std::vector<std::string>& rows)>;
int chooseCamera(const std::vector<TNetInfo>& found, const TChooser& chooser);

}  // namespace netcam
