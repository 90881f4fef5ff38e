#pragma once
// The contract between the experiment document and its sections: every
// section forgets, loads, saves and computes its own part of the experiment
// and reports long work through the document's work closures. The document's
// modified flag is shared by all sections.
#include <cstdint>
#include <functional>
#include <string>

#include "base/object.h"

namespace ko {
class TStorage;
class TXmlNode;
}  // namespace ko

namespace verdilux {

// Kinds of long work on the document (the kind of startWork and endWork).
enum TWorkKind : uint8_t { acCLEAR = 0, acLOAD = 1, acSAVE = 2, acANALYSE = 3, acPROGRESS = 4 };
// The value `endWork` gives for a save that failed (0 for one that ended
// well). An archive that cannot be closed after the document's part of the
// save ended well fails the save then: a second end of acSAVE with this
// value follows.
constexpr int32_t kWorkFailed = 1;

// The document's modified flag.
class TAttrChanged : public ko::TBase {
public:
    bool modified = false;
};

// The document's work closures: every caller reports through them, and the
// document hands each report to its listeners on the main thread.
struct TWorkClosures {
    std::function<void(uint8_t kind, const std::string& text)> startWork;
    std::function<void(int32_t percent)> stepWork;
    std::function<void(uint8_t kind, int32_t value)> endWork;
};

// Begun work that ends on every path: `end` sends the end once, and leaving
// the scope without it (an exception) sends it then, so a listener's
// progress window never stays open.
class TWorkScope {
public:
    TWorkScope(const TWorkClosures* work, uint8_t kind, const std::string& text);
    ~TWorkScope();
    TWorkScope(const TWorkScope&) = delete;
    TWorkScope& operator=(const TWorkScope&) = delete;
    void end(int32_t value = 0);

private:
    const TWorkClosures* m_work;
    uint8_t m_kind;
    bool m_open = true;
};

class TExpBase : public virtual ko::TBase {
public:
    explicit TExpBase(TAttrChanged* changed) : m_changed(changed) {}
    ~TExpBase() override = default;

    // forgets all data of the section
    virtual void clear() = 0;
    // reads the section from the tree and its members; a null storage
    // rebuilds what the tree alone gives (the end of a measurement)
    virtual void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) = 0;
    // writes the section's elements into the tree and its members
    virtual void saveTo(ko::TStorage* storage, ko::TXmlNode* root) = 0;
    // derives the section's results from other sections
    virtual void compute() {}

    void setModified(bool value) {
        if (m_changed) m_changed->modified = value;
    }
    void setWork(TWorkClosures* work) { m_work = work; }
    bool computed = false;

protected:
    void startWork(uint8_t kind, const std::string& text) const {
        if (m_work && m_work->startWork) m_work->startWork(kind, text);
    }
    void stepWork(int32_t percent) const {
        if (m_work && m_work->stepWork) m_work->stepWork(percent);
    }
    void endWork(uint8_t kind, int32_t value) const {
        if (m_work && m_work->endWork) m_work->endWork(kind, value);
    }
    // Long work of the section that ends on every path (TWorkScope).
    const TWorkClosures* work() const { return m_work; }

private:
    TAttrChanged* m_changed;
    TWorkClosures* m_work = nullptr;
};

// FSDATA/CAMERAS and its first child (the camera node, whatever its name);
// a missing element raises the tree's error.
ko::TXmlNode* fsdataNode(ko::TXmlNode* root);
ko::TXmlNode* cameraNode(ko::TXmlNode* root);
// A "file" value as a member name: "/" put in front when missing.
std::string memberOf(const std::string& file);
// A whole member as bytes, and a member written from bytes (closed here, so a
// failed write raises).
std::string readMember(ko::TStorage* storage, const std::string& name);
void writeMember(ko::TStorage* storage, const std::string& name, const std::string& bytes);
// Sets an attribute, adding it when absent.
void setAttr(ko::TXmlNode* node, const std::string& name, const std::string& value);

}  // namespace verdilux
