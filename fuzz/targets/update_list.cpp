// The update-list comparison: the first byte is the installation's highest
// priority, the rest the downloaded list, a zero byte, and the installed
// list. The reduced list never grows and what is left passes the priority.
#include <string>

#include "base/xml/xml_tree.h"
#include "fuzz/fuzz_target.h"
#include "update/update.h"

VX_FUZZ_TARGET(update_list) {
    if (size < 1) return;
    const int32_t maxPriority = int32_t(data[0] % 8) - 1;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = rest.find('\0');
    ko::TXmlTree remote, installed;
    remote.loadFromString(rest.substr(0, zero));
    installed.loadFromString(zero == std::string::npos ? std::string("<UPDATE/>") : rest.substr(zero + 1));
    const int before = remote["UPDATE"]->count();
    const int left = update::reduceUpdateList(remote, installed, maxPriority);
    if (left > before) vxfuzz::fail("the reduced list grew");
    ko::TXmlNode& items = *remote["UPDATE"];
    for (int i = 0; i < items.count(); ++i)
        if (items[i]->attributes()["priority"]->asInt() > maxPriority) vxfuzz::fail("an item above the priority was kept");
}
