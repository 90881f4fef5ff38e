/*
 * Drives ko's named variables through their handlers and checks which event codes arrive, in what
 * order and on which thread. As the tests show, 3 is a value change, 4 the enabled flag, 5 a
 * caption or range, 1 a child added (told to the parent) and 2 a removal (told to the child). A
 * change made on a worker is handed to the main thread, and the setter waits until the handlers
 * have run, so such tests need the main thread to keep pumping. The fixture opens and closes that
 * hand-over around each test and destroys the variable tree afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "config/dynvar.h"
#include "config/typed_vars.h"

namespace {

struct Event {
    uint8_t code;
    void* data;
    bool mainThread;
};

// Records every event it is told of, and on which thread it ran.
class Recorder {
public:
    void onEvent(uint8_t code, void* data) {
        // The event is stored before the throw below, so codes() also lists the event whose
        // handler failed.
        events.push_back({code, data, std::this_thread::get_id() == mainId});
        if (throwOn == code) throw std::runtime_error("handler failed");
    }
    void other(uint8_t code, void* data) { onEvent(code, data); }
    // Builds a new handler on each call, but from the same object and method, so two results
    // compare equal. That is why a second subscribe adds nothing and why unbind can be given a
    // fresh one.
    ko::TVarChange handler() { return ko::TVarChange(this, &Recorder::onEvent); }
    std::vector<uint8_t> codes() const {
        std::vector<uint8_t> out;
        for (const Event& e : events) out.push_back(e.code);
        return out;
    }

    std::vector<Event> events;
    // Taken when the recorder is constructed, so a Recorder has to be created on the main thread
    // for mainThread to mean anything.
    std::thread::id mainId = std::this_thread::get_id();
    // The code is a uint8_t and widens to 0..255 in the comparison, so -1 matches no event and the
    // recorder doesn't throw.
    int throwOn = -1;
};

// Registers itself for its own lifetime, so a local at the top of a test catches what is logged
// until the test ends. Each line reads "level name message", for example "4 raiseError dyn-var
// ...".
struct LogCapture : ko::Logger {
    LogCapture() : Logger("capture") { ko::Logger::add(this); }
    ~LogCapture() override { ko::Logger::remove(this); }
    void write(double, int level, const std::string& name, const std::string& message) override {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(std::to_string(level) + " " + name + " " + message);
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

class Vars : public ::testing::Test {
protected:
    void SetUp() override {
        ko::freeLoggers();
        ko::initSync();
    }
    // Runs after the test body has returned, when its local variables are already gone. Tests that
    // hang locals under the root therefore detach them with setParent(nullptr) before they end.
    void TearDown() override {
        var::destroyRoot();
        ko::doneSync();
    }
};

// Main thread: pumps main-thread calls until the worker ended.
void runWorker(const std::function<void()>& work) {
    std::atomic<bool> finished{false};
    // The flag is set as the worker's last step, so the loop keeps serving calls for as long as
    // work can still ask for one. The work must not throw: an exception leaving a thread function
    // ends the process.
    std::thread t([&] {
        work();
        finished = true;
    });
    while (!finished) ko::pumpSyncRequests(10);
    // Joining has to come after the loop. A worker inside set waits for the main thread to run its
    // handlers, and a main thread blocked in join would never run them.
    t.join();
}

}  // namespace

TEST_F(Vars, ChangesRaiseOneEventEachAndEqualOnesNone) {
    ko::TIntVar v("shutter", 0, 10);
    Recorder r;
    v.subscribe(r.handler());
    v.subscribe(r.handler());  // an equal handler is listed once
    // The starting state is value 0, disabled, and a caption equal to the name, so these three
    // calls change nothing.
    v.set(0);
    v.setEnabled(false);
    v.setCaption("shutter");
    EXPECT_TRUE(r.events.empty());
    v.set(5);
    v.setEnabled(true);
    v.setCaption("Shutter [ms]");
    ASSERT_EQ(r.codes(), (std::vector<uint8_t>{3, 4, 5}));
    for (const Event& e : r.events) {
        EXPECT_EQ(e.data, &v);
        EXPECT_TRUE(e.mainThread);
    }
    r.events.clear();
    // Raises event 3 although the value is still 5.
    v.raiseChanged();
    EXPECT_EQ(r.codes(), (std::vector<uint8_t>{3}));
}

TEST_F(Vars, WorkerChangesReachMainThreadHandlersInOrderBeforeSetReturns) {
    ko::TIntVar v("position", 0, 1000);
    Recorder first, second;
    std::vector<std::string> order;
    struct Tagged {
        std::vector<std::string>* order;
        const char* tag;
        ko::TIntVar* var;
        // Gives texts such as "a3=1": tag, event code, and the value read while the handler runs.
        // Were set to return early, a later value could show up beside an earlier event.
        void on(uint8_t code, void*) { order->push_back(std::string(tag) + std::to_string(code) + "=" + std::to_string(var->getValue())); }
    } a{&order, "a", &v}, b{&order, "b", &v};
    v.subscribe(ko::TVarChange(&a, &Tagged::on));
    v.subscribe(ko::TVarChange(&b, &Tagged::on));
    v.subscribe(first.handler());
    std::vector<size_t> seenAfterSet;
    runWorker([&] {
        for (int i = 1; i <= 3; ++i) {
            v.set(i);
            // Read on the worker without a lock, which relies on set having returned only after
            // the main thread finished the handler. The sizes then grow 1, 2, 3.
            seenAfterSet.push_back(first.events.size());  // the handlers ran before set returned
        }
    });
    EXPECT_EQ(order, (std::vector<std::string>{"a3=1", "b3=1", "a3=2", "b3=2", "a3=3", "b3=3"}));
    EXPECT_EQ(seenAfterSet, (std::vector<size_t>{1, 2, 3}));
    for (const Event& e : first.events) EXPECT_TRUE(e.mainThread);
    (void)second;
}

// A handler that takes the variable's own lock while a worker's set waits
// for it: the setter must not hold that lock across the hand-over.
TEST_F(Vars, HandlersMayTakeTheVariablesLockWhileAWorkerWaits) {
    ko::TStringVar v("port");
    struct Locker {
        ko::TStringVar* var;
        std::string seen;
        void on(uint8_t, void*) {
            types::locker hold(var);
            seen = var->getValue();
        }
    } l{&v, ""};
    v.subscribe(ko::TVarChange(&l, &Locker::on));
    runWorker([&] {
        for (int i = 0; i < 20; ++i) v.set("/dev/ttyUSB" + std::to_string(i));
    });
    // i ends at 19, and runWorker has joined the worker by now, so this is the text seen at the
    // last of the 20 hand-overs.
    EXPECT_EQ(l.seen, "/dev/ttyUSB19");
}

TEST_F(Vars, ConcurrentReadersSeeWholeValues) {
    ko::TStringVar text("text");
    ko::TFloatVar number("number");
    // Different lengths and letters make a torn read visible: a mixture, or a wrong length, equals
    // neither text. The empty text is accepted too, because the reader may come before the first
    // set.
    const std::string a(200, 'a'), b(300, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            text.set(i % 2 ? a : b);
            number.set(i);
        }
        stop = true;
    });
    while (!stop) {
        const std::string s = text.getValue();
        ASSERT_TRUE(s.empty() || s == a || s == b);
        (void)number.getValue();
    }
    writer.join();
}

TEST_F(Vars, ThrowingHandlerEndsThatEventOnly) {
    LogCapture log;
    ko::TBoolVar v("door");
    Recorder first, second;
    first.throwOn = 3;
    v.subscribe(first.handler());
    v.subscribe(second.handler());
    v.setCaption("Door open");  // event 5 reaches both
    // The first handler records event 3 and throws. The exception is logged and stays inside the
    // variable, but the second handler is not called for this event.
    EXPECT_NO_THROW(v.set(true));
    EXPECT_EQ(first.codes(), (std::vector<uint8_t>{5, 3}));
    EXPECT_EQ(second.codes(), (std::vector<uint8_t>{5}));
    // the caption, not the name, is logged
    EXPECT_EQ(log.lines, (std::vector<std::string>{"4 TDynVar doEvent -> var Door open exception"}));
    // The failing handler stayed subscribed and the variable still works: the next change reaches
    // both, which gives the second its first 3.
    first.throwOn = -1;
    v.set(false);
    EXPECT_EQ(second.codes(), (std::vector<uint8_t>{5, 3}));
}

// Both results are those of an index walk over the live handler list. An appended handler is still
// ahead of the walk; a removed one pulls its successor into the place already passed.
TEST_F(Vars, HandlerAddedDuringDeliveryIsCalledAndRemovingOneSkipsItsSuccessor) {
    ko::TBoolVar v("b");
    Recorder late, skipped;
    struct Changer {
        ko::TBoolVar* var;
        Recorder* late;
        bool remove;
        void on(uint8_t, void*) {
            if (remove)
                var->unsubscribe(ko::TVarChange(this, &Changer::on));
            else
                var->subscribe(late->handler());
        }
    } adder{&v, &late, false};
    v.subscribe(ko::TVarChange(&adder, &Changer::on));
    // The handler subscribed during this event gets the same event, not just the next one.
    v.set(true);
    EXPECT_EQ(late.codes(), (std::vector<uint8_t>{3}));

    ko::TBoolVar w("w");
    Changer remover{&w, &late, true};
    w.subscribe(ko::TVarChange(&remover, &Changer::on));
    w.subscribe(skipped.handler());
    // The list is remover, skipped. Once remover has taken itself out, skipped moves from place 1
    // to place 0 and the walk goes past it. The next set finds skipped alone and calls it.
    w.set(true);
    EXPECT_TRUE(skipped.events.empty());
    w.set(false);
    EXPECT_EQ(skipped.codes(), (std::vector<uint8_t>{3}));
}

TEST_F(Vars, TreeEventsAndLookup) {
    var::createRoot();
    ko::TNamed* root = var::root();
    EXPECT_EQ(root, var::root());
    EXPECT_EQ(root->getName(), "root");
    auto* rootVar = dynamic_cast<ko::TDynVar*>(root);
    Recorder onRoot, onGroup, onLeaf;
    rootVar->subscribe(onRoot.handler());
    ko::TDynVar group("cfg");
    group.subscribe(onGroup.handler());
    // Event 1 goes to the new parent's handlers with the child as data; the child's own handlers
    // hear nothing.
    group.setParent(root);
    EXPECT_EQ(onRoot.codes(), (std::vector<uint8_t>{1}));
    EXPECT_EQ(onRoot.events[0].data, &group);
    EXPECT_TRUE(onGroup.events.empty());

    ko::TIntVar leaf("mode");
    leaf.subscribe(onLeaf.handler());
    leaf.setParent(&group);
    EXPECT_EQ(onGroup.codes(), (std::vector<uint8_t>{1}));
    EXPECT_TRUE(onLeaf.events.empty());
    EXPECT_EQ(leaf.getPath(), "root.cfg.mode");

    // Paths start below the given root, so "root" is not part of them although getPath shows it.
    // One trailing dot is accepted, a leading dot is not, and letter case counts.
    EXPECT_TRUE(ko::hasVar(root, "cfg"));
    EXPECT_TRUE(ko::hasVar(root, "cfg."));
    EXPECT_TRUE(ko::hasVar(root, "cfg.mode"));
    EXPECT_FALSE(ko::hasVar(root, ".cfg"));
    EXPECT_FALSE(ko::hasVar(root, "cfg.Mode"));
    EXPECT_EQ(ko::getVar(root, "cfg.mode"), &leaf);
    EXPECT_EQ(ko::getVarAt(&group, 0), &leaf);
    try {
        ko::getVar(root, "cfg.missing");
        FAIL();
    } catch (const ko::PersistException& e) {
        EXPECT_EQ(e.Message, "TNamed::operator[] Invalid object name 'cfg.missing'.");
    }
    // This object exists in the tree but is a TNamed and no TDynVar, so the lookup fails with a
    // cast error instead of the unknown-name one.
    ko::TNamed plain("plain");
    plain.setParent(root);
    EXPECT_THROW(ko::getVar(root, "plain"), EInvalidCast);

    // enabled flags: ancestors count, no event on the child
    leaf.setEnabled(true);
    onLeaf.events.clear();
    // The leaf's own flag is set, but isEnabled stays false until group and root are enabled as
    // well.
    EXPECT_FALSE(leaf.isEnabled());
    group.setEnabled(true);
    rootVar->setEnabled(true);
    EXPECT_TRUE(leaf.isEnabled());
    EXPECT_TRUE(onLeaf.events.empty());

    // removal: event 2 on the child's own handlers, not the parent's
    onGroup.events.clear();
    leaf.setParent(nullptr);
    EXPECT_EQ(onLeaf.codes(), (std::vector<uint8_t>{2}));
    EXPECT_TRUE(onGroup.events.empty());
    EXPECT_FALSE(ko::hasVar(root, "cfg.mode"));

    leaf.setParent(&group);
    onLeaf.events.clear();
    EXPECT_FALSE(var::unbind("cfg.nothing", onLeaf.handler()));
    Recorder stranger;
    // The result tells whether the path exists, not whether the handler was listed: the stranger
    // was never subscribed, the call returns true, and the leaf keeps its one handler.
    EXPECT_TRUE(var::unbind("cfg.mode", stranger.handler()));
    EXPECT_EQ(leaf.handlerCount(), 1u);
    EXPECT_TRUE(var::unbind("cfg.mode", onLeaf.handler()));
    leaf.set(0);
    // This is the call that proves the handler is gone. Setting 0 over 0 is silent anyway, while
    // setRange raises event 5 even when the value doesn't move.
    leaf.setRange(0, 5);
    EXPECT_TRUE(onLeaf.events.empty());
    leaf.setParent(nullptr);
    plain.setParent(nullptr);
    group.setParent(nullptr);
}

TEST_F(Vars, IntegerRanges) {
    ko::TIntVar v("v", 0, 10);
    v.set(5);
    Recorder r;
    v.subscribe(r.handler());
    // Values outside the range are ignored, not clamped: the value stays 5. Both limits belong to
    // the range, so 10 is accepted below.
    v.set(11);
    v.set(-1);
    EXPECT_TRUE(r.events.empty());
    v.set(10);
    v.set(10);
    EXPECT_EQ(r.codes(), (std::vector<uint8_t>{3}));
    r.events.clear();
    // Here the value is clamped, from 10 to 20, and that move is told only as event 5, without a
    // 3.
    v.setRange(20, 30);
    EXPECT_EQ(v.getValue(), 20);
    EXPECT_EQ(r.codes(), (std::vector<uint8_t>{5}));
    v.set(25);
    r.events.clear();
    v.setRange(25, 25);  // nothing moves: still one event 5
    EXPECT_EQ(r.codes(), (std::vector<uint8_t>{5}));

    ko::TIntVar w("w", 0, 10);
    w.set(5);
    // With reversed limits the upper one wins: 5 ends at 2, not at 8.
    w.setRange(8, 2);
    EXPECT_EQ(w.getValue(), 2);
    EXPECT_EQ(w.asText(1), "2");
    w.setRange(-10, 0);
    w.set(-7);
    EXPECT_EQ(w.asText(2), "-7");

    // Built from a name alone, the variable refuses 3 and stays at 0, so it needs a range first.
    ko::TIntVar named("n");
    named.set(3);
    EXPECT_EQ(named.getValue(), 0);
}

TEST_F(Vars, ListItems) {
    ko::TListVar l("colour");
    // Empty parts are dropped and blanks are kept, which leaves three items. The range follows the
    // count: 0 to 3 - 1 = 2.
    l.setItems("red, green,,blue,");
    ASSERT_EQ(l.itemCount(), 3);
    EXPECT_EQ(l.getItem(0), "red");
    EXPECT_EQ(l.getItem(1), " green");
    EXPECT_EQ(l.getItem(2), "blue");
    EXPECT_EQ(l.getMinimum(), 0);
    EXPECT_EQ(l.getMaximum(), 2);
    l.set(2);
    EXPECT_EQ(l.getValue(), 2);

    Recorder r;
    l.subscribe(r.handler());
    l.setRange(0, 10);
    l.set(5);
    r.events.clear();
    // Unlike setRange, setItems neither clamps nor raises an event: the maximum drops to 1 while
    // the value stays 5.
    l.setItems("a,b");
    EXPECT_EQ(l.getValue(), 5);
    EXPECT_EQ(l.getMaximum(), 1);
    EXPECT_TRUE(r.events.empty());
    l.setItems("");
    EXPECT_EQ(l.itemCount(), 0);
    EXPECT_EQ(l.getMaximum(), -1);
}

TEST_F(Vars, FloatsTextsAndBooleans) {
    ko::TFloatVar f("f");
    ko::TStringVar s("s");
    ko::TBoolVar b("b");
    Recorder r;
    f.subscribe(r.handler());
    s.subscribe(r.handler());
    b.subscribe(r.handler());
    f.set(0.0);
    s.set("");
    b.set(false);
    EXPECT_TRUE(r.events.empty());
    f.set(std::nan(""));
    // NaN is unequal even to itself, so the second one counts as a change. With two texts that
    // differ in case and one boolean, that makes five events.
    f.set(std::nan(""));
    s.set("Text");
    s.set("text");
    b.set(true);
    EXPECT_EQ(r.codes(), (std::vector<uint8_t>{3, 3, 3, 3, 3}));
}

TEST_F(Vars, TypedLookups) {
    LogCapture log;
    ko::TNamed* root = var::root();
    ko::TBoolVar flag("flag");
    ko::TListVar list("list");
    ko::TStringVar text("text");
    ko::TFloatVar number("number");
    for (ko::TNamed* n : std::vector<ko::TNamed*>{&flag, &list, &text, &number}) n->setParent(root);
    list.setItems("a,b,c");
    list.set(2);
    flag.set(true);
    text.set("hello");
    number.set(2.5);
    EXPECT_TRUE(ko::getBoolValue("flag"));
    // A list variable passes as an integer one and yields its index. The boolean below does not,
    // and the error names its actual type.
    EXPECT_EQ(ko::getIntValue("list"), 2);
    EXPECT_EQ(ko::getStringValue("text"), "hello");
    EXPECT_EQ(ko::getDoubleValue("number"), 2.5);
    EXPECT_EQ(ko::getIntVar("list"), &list);
    EXPECT_EQ(ko::getBoolVar("flag"), &flag);
    EXPECT_EQ(ko::getStringVar("text"), &text);
    try {
        ko::getIntValue("flag");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "dyn-var is TBoolVar");
    }
    try {
        ko::getIntValue("nothing.here");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "dyn-var nothing.here not exist");
    }
    EXPECT_EQ(log.lines.back(), "4 raiseError dyn-var nothing.here not exist");

    Recorder r;
    EXPECT_FALSE(ko::subscribeBool("missing", r.handler()));
    // A failed subscription, by path or by type, returns false and leaves the variable's handler
    // list untouched.
    EXPECT_FALSE(ko::subscribeBool("list", r.handler()));
    EXPECT_EQ(list.handlerCount(), 0u);
    EXPECT_TRUE(ko::subscribeInt("list", r.handler()));
    EXPECT_TRUE(ko::subscribeBool("flag", r.handler()));
    EXPECT_TRUE(ko::subscribeString("text", r.handler()));
    EXPECT_FALSE(ko::subscribeString("number", r.handler()));
    list.set(1);
    EXPECT_EQ(r.codes(), (std::vector<uint8_t>{3}));
    for (ko::TNamed* n : std::vector<ko::TNamed*>{&flag, &list, &text, &number}) n->setParent(nullptr);
}

TEST_F(Vars, NoHandlerNoHandOver) {
    // without handlers a change never crosses threads: no main loop is needed
    ko::doneSync();
    ko::TIntVar v("fast", 0, 100);
    std::thread t([&] {
        for (int i = 0; i <= 100; ++i) v.set(i);
    });
    // Joins without pumping, so a single change handed to the main thread would leave the worker
    // with nobody to serve it.
    t.join();
    EXPECT_EQ(v.getValue(), 100);
    // Restores what SetUp opened, because TearDown closes it again.
    ko::initSync();
}

TEST_F(Vars, FrameFilledByAWorkerIsSeenWholeByTheMainThreadHandler) {
    ko::TFrameVar live("frame");
    struct Viewer {
        ko::TFrameVar* var;
        std::vector<std::string> seen;
        void on(uint8_t code, void*) {
            types::locker hold(var);
            seen.push_back(std::to_string(code) + ":" + std::to_string(var->frame.width()) + "x" +
                           std::to_string(var->frame.height()) + "/" + std::to_string(var->rangeHigh.load()));
        }
    } viewer{&live, {}};
    live.subscribe(ko::TVarChange(&viewer, &Viewer::on));
    EXPECT_EQ(live.frame.width(), 0);
    runWorker([&] {
        for (int32_t w : {4, 8}) {
            {
                // The inner block releases the lock before notify. The handler takes the same lock
                // on the main thread while the worker waits in notify, so holding it across the
                // call would block both.
                types::locker hold(&live);
                live.frame.setSize(w, 2, 12, 2);
                live.rangeHigh = 4096;
            }
            // Filling the frame raises nothing by itself. Since notify waits for the viewer, width
            // 4 is seen before the next round overwrites it with 8.
            live.notify(ko::VAR_CHANGED, &live);
        }
    });
    EXPECT_EQ(viewer.seen, (std::vector<std::string>{"3:4x2/4096", "3:8x2/4096"}));
}
