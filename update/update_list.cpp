// The update-list check: is an item of the server's update list newer than
// the installed list in the program folder says?
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/exception.h"
#include "base/internet_stream.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/stream.h"
#include "base/sync.h"
#include "base/version.h"
#include "base/xml/xml_tree.h"
#include "config/folders.h"
#include "packages/files.h"
#include "packages/storage.h"
#include "update/update.h"

namespace update {

namespace {

ko::Logger& channel() {
    static ko::Logger logger("TUpdate");
    return logger;
}

int randomQuery() {
    static std::mt19937 generator{std::random_device{}()};
    return int(std::uniform_int_distribution<int>(0, 65535)(generator));
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

int reduceUpdateList(ko::TXmlTree& tree, ko::TXmlTree& installed, int32_t maxPriority) {
    ko::TXmlNode& list = *tree["UPDATE"];
    ko::TXmlNode* haveNode = nullptr;
    for (int i = 0; i < list.count();) {
        ko::TXmlNode& item = *list[i];
        const std::string name = item.attributes()["name"]->asString();
        if (item.attributes()["priority"]->asInt() > maxPriority) {
            list.remove(i);
            continue;
        }
        ko::TVersion version, current;
        version.parse(item.attributes()["version"]->asString());
        current.parse("0.0.0.0");
        if (!haveNode) haveNode = installed["UPDATE"];
        ko::TXmlNode& have = *haveNode;
        for (int j = 0; j < have.count(); ++j) {
            if (have[j]->attributes()["name"]->asString() != name) continue;
            current.parse(have[j]->attributes()["version"]->asString());
            break;
        }
        if (version > current)
            ++i;
        else
            list.remove(i);
    }
    return list.count();
}

TUpdate::TUpdate() : list(std::make_shared<ko::TXmlTree>()) {}

std::string TUpdate::listUrl(int query) const {
    return serverUrl + projectName + ".update?a=" + std::to_string(query);
}

void TUpdate::report(int flag, const std::string& text) {
    if (listeners.empty()) return;
    const std::string shown = text.size() > 4095 ? text.substr(0, 4095) : text;
    try {
        ko::syncExecute(nullptr, [this, flag, shown](ko::TBase*) {
            for (UPDATE_CALLBACK* l : listeners)
                if (l && l->text) l->text(flag, shown);
        });
    } catch (const std::exception& e) {
        channel().error("%s", e.what());
    }
}

bool TUpdate::checkList() {
    channel().debug("exist");
    if (serverUrl.empty()) {
        channel().debug("No update server is set");
        return false;
    }
    const std::string folder = withSlash(downloadDir);
    // 2. an empty download folder
    deleteFolder(folder);
    const std::string create = "Create dir \"" + folder + "\"";
    report(0, create);
    if (downloadDir.empty() || !ko::makeDirs(folder, 0700)) {
        channel().error(create + "  ... Failed");
        report(0, " ... Failed\n");
        throw Exception("Can not create dir");
    }
    channel().debug(create + "  ... OK");
    report(0, " ... OK\n");
    // 3. the server's list
    const std::string url = listUrl(randomQuery());
    const std::string target = folder + projectName + ".update";
    const std::string download = "Download \"" + ko::shownUrl(url) + "\"";
    report(0, download);
    try {
        ko::iptr<ko::TStream> in = packages::openUrl(url);
        ko::TFStream out(target, "w");
        char buffer[1 << 16];
        for (int32_t n; (n = in->read(buffer, int32_t(sizeof buffer))) > 0;)
            if (out.write(buffer, n) != n) throw Exception("Cannot write " + target + ": " + std::strerror(errno));
        if (out.close() != 0) throw Exception("Cannot write " + target + ": " + std::strerror(errno));
    } catch (const std::exception& e) {
        channel().error(download + " ... Failed");
        channel().error("%s", e.what());
        report(0, " ... Failed\n");
        throw Exception("Can not download description");
    }
    channel().debug(download + " ... OK");
    report(0, " ... OK\n");
    // 4. the comparison
    bool result = false;
    report(0, "Compare FileList ");
    if (!packages::exists(target)) return false;
    try {
        list->loadFromFile(target);
        const std::string programFolder = withSlash(verdilux::getProgramDir());
        const std::string installedList = programFolder + projectName + ".update";
        ko::TXmlNode& items = *(*list)["UPDATE"];
        if (packages::exists(installedList)) {
            ko::TXmlTree installed;
            installed.loadFromFile(installedList);
            reduceUpdateList(*list, installed, priority);
        }
        result = items.count() > 0;
        if (result) {
            items.attributes().add(new ko::TXmlAttr("path", programFolder.c_str()));
            items.attributes().add(new ko::TXmlAttr("project", projectName.c_str()));
            items.attributes().add(new ko::TXmlAttr("run", programPath.c_str()));
        }
        channel().debug("Compare FileList  ... OK");
        report(0, " ... OK\n");
        if (result) {
            channel().debug("Find latest update ... YES");
            report(1, "Find latest update ... YES\n");
        } else {
            channel().debug("Find latest update ... NO");
            report(0, "Find latest update ... NO\n\n");
        }
    } catch (const std::exception& e) {
        channel().error("Compare FileList  ... Failed");
        channel().error("%s", e.what());
        report(0, " ... Failed\n");
    }
    return result;
}

std::string deleteFolder(const std::string& path) { return packages::deleteTree(path); }

}  // namespace update
