// Storages: named collections of member streams, each addressed by a path
// that begins with "/" ("/data.xml", "/camera0/...", "/result/..."). Every
// experiment lives in one; the system creates `ko::TTarStorage`
// (base/storage/tar_storage.h). `ko::TDirStorage` keeps the members as files
// in a folder. Member names always resolve inside the storage: ".." and "."
// are folded away and never climb above its root.
#pragma once

#include <functional>
#include <string>

#include "base/object.h"
#include "base/stream.h"

namespace ko {

class TStorage : public virtual TBase {
public:
    virtual void openRead(const std::string& path) = 0;
    virtual void openWrite(const std::string& path) = 0;
    virtual void reset() = 0;
    virtual void close() = 0;
    // Gives up a write after a failure: nothing of it is kept (the previous
    // file stays as it was). Storages that write in place do nothing.
    virtual void abandon() {}
    // A new stream over one member (reference count 0: the caller takes it
    // into a `ko::iptr`). A mode holding 'r' reads, else one holding 'w'
    // writes.
    virtual TStream* open(const std::string& name, const std::string& mode) = 0;
    // A whole member at once, as `open(name, "w")`, one write and a close
    // would write it; raises `ko::Exception` naming the member when that
    // fails.
    virtual void writeMember(const std::string& name, const std::string& bytes);
    virtual bool exists(const std::string& name) = 0;
    virtual void createFolder(const std::string& name) = 0;
    ~TStorage() override = default;
};

// The canonical form of a member name: one leading "/", no empty, "." or
// ".." segments (".." at the top stays at the top), no trailing "/".
// "data.xml", "./data.xml" and "/x/../data.xml" all give "/data.xml"; a name
// with no segment left gives "/".
std::string memberName(const std::string& name);

// Removes a folder tree without following symbolic links; returns the first
// path that could not be removed, empty when everything went.
std::string deleteFolder(const std::string& path);

class TDirStorage : public TStorage {
public:
    // Called with the experiment's file path and the folder path.
    using THandler = std::function<void(const std::string& file, const std::string& folder)>;

    void openRead(const std::string& path) override;
    void openWrite(const std::string& path) override;
    void reset() override {}
    void close() override {}
    TStream* open(const std::string& name, const std::string& mode) override;
    // An existing file is written over in place and then cut to the new
    // length, instead of being emptied first: a file rewritten with about
    // as many bytes keeps its pages rather than giving them back and taking
    // fresh ones (several times faster when an export is run again). After
    // a failure the file holds what a writer that empties it first would
    // have left: the bytes written so far.
    void writeMember(const std::string& name, const std::string& bytes) override;
    bool exists(const std::string& name) override;
    void createFolder(const std::string& name) override;
    ~TDirStorage() override = default;

    void notifyLoad(const std::string& file) {
        if (OnLoad) OnLoad(file, m_folder);
    }
    void notifySave(const std::string& file) {
        if (OnSave) OnSave(file, m_folder);
    }
    const std::string& folder() const { return m_folder; }

    THandler OnLoad;
    THandler OnSave;

private:
    std::string pathOf(const std::string& name) const;
    std::string m_folder;
};

}  // namespace ko
