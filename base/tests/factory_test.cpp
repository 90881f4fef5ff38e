/*
 * Checks the process-wide registry that makes objects from class names: a plain factory makes a
 * new object per call, a singleton factory one shared object. The singleton makers return objects
 * that write their shutdown and deletion into one shared event list, from which a test reads the
 * order in which the registry ends them. The fixture empties the registry before and after each
 * test.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/factory.h"

namespace {

std::vector<std::string> g_events;

class TArea : public virtual ko::TBase {};
class TFloatMatrix : public virtual ko::TBase {};
class TTracked : public virtual ko::TBase {
public:
    explicit TTracked(std::string n) : name(std::move(n)) {}
    ~TTracked() override { g_events.push_back("delete " + name); }
    void shutdown() override { g_events.push_back("shutdown " + name); }
    std::string name;
};
ko::TBase* makeConfig() { return new TTracked("config"); }
ko::TBase* makeSignal() { return new TTracked("signal"); }
ko::TBase* makeFirst() { return new TTracked("first"); }
ko::TBase* makeSecond() { return new TTracked("second"); }

class Factories : public ::testing::Test {
protected:
    void SetUp() override {
        // Freed before the list is cleared, since tracked objects still in the registry would add
        // their delete events to it.
        ko::freeFactories();
        g_events.clear();
    }
    void TearDown() override { ko::freeFactories(); }
};

}  // namespace

TEST_F(Factories, PlainFactoryMakesNewObjects) {
    ko::registerClass<TFloatMatrix>("TFloatMatrix");
    ko::TBase* a = ko::createObject("TFloatMatrix");
    ko::TBase* b = ko::createObject("TFloatMatrix");
    EXPECT_NE(a, b);
    EXPECT_EQ(a->refCount(), 0);
    EXPECT_NE(dynamic_cast<TFloatMatrix*>(a), nullptr);
    // The plain factory hands its objects over with a reference count of 0, so the test deletes
    // them itself.
    delete a;
    delete b;
}

TEST_F(Factories, SingletonIsCreatedOnceEvenFromManyThreads) {
    ko::registerFactory(new ko::TSingletonFactory("TConfig", &makeConfig));
    // Sized before the threads start, so each thread writes a slot of its own and nothing
    // reallocates; the slots are read after all joins.
    std::vector<ko::TBase*> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&got, i] { got[i] = ko::createObject("TConfig"); });
    for (auto& t : threads) t.join();
    for (ko::TBase* o : got) EXPECT_EQ(o, got[0]);
}

TEST_F(Factories, UnknownOrMiscasedNameRaises) {
    ko::registerClass<TArea>("TArea");
    // Names match exactly: another case or a trailing space is as unknown as the empty name.
    for (const char* name : {"TAREA", "Tarea", "TArea ", "TNothing", ""}) {
        try {
            ko::createObject(name);
            FAIL() << name;
        } catch (const ko::PersistException& e) {
            EXPECT_EQ(e.Message, std::string("createObject -> Can create object ") + name);
        }
    }
    EXPECT_EQ(ko::TFactories::instance()->find("TNothing"), nullptr);
}

TEST_F(Factories, FirstRegistrationWins) {
    ko::registerFactory(new ko::TSingletonFactory("TDup", &makeFirst));
    ko::registerFactory(new ko::TSingletonFactory("TDup", &makeSecond));
    // TBase is a virtual base of TTracked, so a static_cast could not go down to it.
    auto* t = dynamic_cast<TTracked*>(ko::createObject("TDup"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "first");
}

TEST_F(Factories, ShutdownAndFreeInRegistrationOrder) {
    ko::registerFactory(new ko::TSingletonFactory("TConfig", &makeConfig));
    ko::registerClass<TArea>("TArea");
    ko::registerFactory(new ko::TSingletonFactory("TSignal", &makeSignal));
    ko::shutdownFactories();  // nothing created yet
    EXPECT_TRUE(g_events.empty());
    // Created in the opposite order of registration, so config before signal in the expected list
    // cannot come from the order of creation. Both shutdowns come before the first delete.
    ko::createObject("TSignal");
    ko::createObject("TConfig");
    ko::shutdownFactories();
    ko::freeFactories();
    EXPECT_EQ(g_events, (std::vector<std::string>{"shutdown config", "shutdown signal", "delete config",
                                                  "delete signal"}));
    ko::freeFactories();  // second call finds nothing
    EXPECT_THROW(ko::createObject("TConfig"), ko::PersistException);  // a fresh, empty registry
}

TEST_F(Factories, TextForm) {
    ko::registerClass<TArea>("TArea");
    EXPECT_EQ(ko::TFactories::instance()->toString(), "TFactories\n[\n\tTSimpleFactory<TArea>\n]\n");
    ko::TSingletonFactory f("TConfig", &makeConfig);
    EXPECT_EQ(f.toString(), "TSingletonFactory<TConfig>");
}
