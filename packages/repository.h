// A repository: the packages published for one product and one build, kept
// in one storage as an index "<repository>_<build>.xml" beside the folder
// "<repository>\<build>" of package descriptions and payloads. It compares
// itself with another repository and mirrors single packages from one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "packages/package.h"

namespace packages {

class TRepository {
public:
    using TProgress = std::function<void(TRepository& repository, int percent)>;
    // kind: 0 new, 1 removed, 2 changed
    using TCompare = std::function<void(TRepository& repository, int kind, TPackage& package)>;

    TRepository(TStorage& storage, std::string name, std::string build);

    void open();
    void create();
    bool isOpened() const { return m_opened; }
    bool contains(const std::string& name) const { return m_packages.count(name) != 0; }
    TPackage& getPackage(const std::string& name);
    void add(TPackage& other);
    void update(TPackage& other);
    void remove(TPackage& package);
    void compare(TRepository& other, const TCompare& callback);
    // From now on the index and the package descriptions change in memory
    // only (payloads are still written at once) until writeRecord writes
    // them: an installation records its packages after their files are in.
    void holdRecord() { m_hold = true; }
    void writeRecord();
    void addProgressCallback(TProgress callback) { m_progress.push_back(std::move(callback)); }

    const std::string& name() const { return m_name; }
    const std::string& build() const { return m_build; }
    std::string indexPath() const { return m_name + "_" + m_build + ".xml"; }
    TStorage& storage() { return m_storage; }
    // The listed names in order.
    std::vector<std::string> names() const;
    // The package names an index text lists, in document order: the
    // "name" of each "package" element of the root "repository" (read by
    // readDocument), each one usable as a path part and listed once.
    // Elements of other names in the root are passed over, unless a
    // "package" or "repository" element lies inside one (or inside a
    // package), which would be lost; raises the system's words for what
    // keeps the text from being an index.
    static std::vector<std::string> readIndex(const std::string& text);

private:
    void loadIndex(const std::vector<std::string>& listed);
    void saveIndex();
    void copyPayload(TPackage& source, TPackage& target);
    void report(int percent);

    TStorage& m_storage;
    std::string m_name, m_build;
    std::map<std::string, std::unique_ptr<TPackage>> m_packages;
    std::vector<TProgress> m_progress;
    bool m_opened = false;
    bool m_hold = false;
    bool m_indexHeld = false;
    std::set<std::string> m_descriptionsHeld;
};

}  // namespace packages
