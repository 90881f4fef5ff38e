/*
 * Checks the tree of named nodes and the signal object that holds others by name. Nodes are linked
 * through setParent or add, found again by dotted paths, and report their own path by walking up
 * to the root. The signal tests fill its map directly and count destructor calls to see which
 * references it gives up.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/factory.h"
#include "base/named.h"

namespace {

// root -> cfg -> analyse -> mode
struct Tree {
    explicit Tree(const std::string& rootName) : root(rootName) {
        cfg.setParent(&root);
        analyse.setParent(&cfg);
        mode.setParent(&analyse);
    }
    // Members are destroyed in reverse order, so each child goes before its parent.
    ko::TNamed root, cfg{"cfg"}, analyse{"analyse"}, mode{"mode"};
};

class Counted : public ko::TBase {
public:
    explicit Counted(std::atomic<int>* freed) : m_freed(freed) {}
    ~Counted() override { ++*m_freed; }
    std::atomic<int>* m_freed;
};

// Takes a reference for each stored object, because the signal's destructor releases one for each.
// Without the addRef that release would find a count the signal does not own.
class FilledSignal : public ko::TSignal {
public:
    void put(const std::string& name, ko::TBase* object) {
        object->addRef();
        m_objects[name] = object;
    }
};

}  // namespace

TEST(Named, DottedPathsFindAndNameNodes) {
    Tree t("");
    EXPECT_EQ(t.root.find("cfg.analyse.mode"), &t.mode);
    // The root's empty name adds neither text nor a leading dot, so the path can be passed back to
    // find on the root.
    EXPECT_EQ(t.mode.getPath(), "cfg.analyse.mode");
    EXPECT_EQ(t.root.find(""), &t.root);
    EXPECT_EQ(t.root.find("cfg."), &t.cfg);  // a trailing '.' ends at the last name
    EXPECT_EQ(t.root.find("cfg.Analyse"), nullptr);  // exact and case-sensitive
    EXPECT_EQ(t.root.find("cfg.analyse.mode.x"), nullptr);
    EXPECT_EQ(t.cfg.find("analyse.mode"), &t.mode);
    EXPECT_EQ(t.root.find(".cfg"), nullptr);  // only a child with an empty name could follow

    Tree named("verdilux");
    EXPECT_EQ(named.mode.getPath(), "verdilux.cfg.analyse.mode");
    EXPECT_EQ(named.root.getPath(), "verdilux");
}

TEST(Named, UnknownPathRaisesWithThePath) {
    Tree t("");
    EXPECT_EQ(t.root["cfg.analyse"], &t.analyse);
    try {
        t.root["cfg.nothing.here"];
        ADD_FAILURE() << "no error";
    } catch (const ko::PersistException& e) {
        EXPECT_EQ(e.Message, "TNamed::operator[] Invalid object name 'cfg.nothing.here'.");
    }
}

TEST(Named, ChildrenKeepInsertionOrderAndOneEntryPerName) {
    ko::TNamed parent, b("b"), a("a"), b2("b");
    parent.add(&b);
    parent.add(&a);
    parent.add(&b2);  // same name: replaces the stored node, listed once
    EXPECT_EQ(parent.count(), 2);
    EXPECT_EQ(parent[0], &b2);
    EXPECT_EQ(parent[1], &a);
    EXPECT_EQ(parent.find("b"), &b2);
    // Valid indexes end at count() - 1, here 1; beyond that an exception is raised, not null
    // returned.
    EXPECT_THROW(parent[2], ko::PersistException);

    ko::TNamed stranger("a");
    parent.remove(&stranger);  // removes whatever is stored under its name
    EXPECT_EQ(parent.count(), 1);
    EXPECT_EQ(parent.find("a"), nullptr);
    ko::TNamed never("zzz");
    parent.remove(&never);
    EXPECT_EQ(parent.count(), 1);
}

TEST(Named, SetParentOnceAndDetach) {
    ko::TNamed first("first"), second("second"), child("child");
    child.setParent(&first);
    child.setParent(&second);  // not moved
    EXPECT_EQ(child.getParent(), &first);
    EXPECT_EQ(second.count(), 0);
    child.setParent(nullptr);
    EXPECT_EQ(child.getParent(), nullptr);
    EXPECT_EQ(first.count(), 0);
    EXPECT_EQ(first.find("child"), nullptr);
    child.setParent(&second);
    EXPECT_EQ(child.getPath(), "second.child");
    child.setName("renamed");  // stays listed under its old name
    // The parent looks children up by the name they had when added, so a rename alone does not
    // change what find accepts.
    EXPECT_EQ(second.find("child"), &child);
    child.setParent(nullptr);
}

TEST(Signal, DestroyingReleasesEachHeldObjectOnce) {
    std::atomic<int> freed{0};
    auto* one = new Counted(&freed);
    auto* two = new Counted(&freed);
    one->addRef();  // a reference of our own keeps `one` alive
    {
        FilledSignal signal;
        signal.put("one", one);
        signal.put("two", two);
    }
    EXPECT_EQ(freed.load(), 1);  // `two` had only the signal's reference
    EXPECT_EQ(one->refCount(), 1);
    one->release();
    EXPECT_EQ(freed.load(), 2);
}

TEST(Signal, RegisteredAsSingleton) {
    ko::registerSignal();
    ko::TBase* a = ko::createObject("TSignal");
    EXPECT_NE(dynamic_cast<ko::TSignal*>(a), nullptr);
    // The same object comes back each time and belongs to the factory, so the test does not delete
    // it; freeFactories ends the registration.
    EXPECT_EQ(ko::createObject("TSignal"), a);
    ko::freeFactories();
}
