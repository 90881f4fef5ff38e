/*
 * Checks which values the collector deletes and which it keeps. The fixture collects once and
 * notes the number of values left, and the tests compare later counts with that base. Probe values
 * report their deletion through a flag, which shows the fate of a single value. Tests that replace
 * the collector or expect a crash run their code in a child process.
 */
#include <gtest/gtest.h>

#include "base/sanitizer.h"
#include "scheme/gc.h"
#include "scheme/vector.h"
#include "scheme_test_util.h"

using scm::TGC;

namespace {

// A number that reports its deletion.
class Probe : public scm::TScmNumber {
public:
    // The flag belongs to the caller and has to outlive the probe, since the destructor writes to
    // it. It is reset here, so callers can leave it uninitialised.
    explicit Probe(bool* gone) : scm::TScmNumber(1), m_gone(gone) { *m_gone = false; }
    ~Probe() override { *m_gone = true; }

private:
    bool* m_gone;
};

class ScmGC : public testing::Test {
protected:
    void SetUp() override {
        // Creates the shared interpreter first, so that its own values are part of the base count.
        scmtest::script();
        gc = TGC::getInstance();
        // Garbage left by earlier tests must go before the base is taken.
        gc->collect();
        base = gc->count();
    }
    TGC* gc = nullptr;
    int64_t base = 0;
};

}  // namespace

TEST_F(ScmGC, UnreachableValuesGoReachableOnesStay) {
    bool keptGone, lostGone;
    auto* root = new scm::TScmEnv();
    gc->addRoot(root);
    root->define("kept", new Probe(&keptGone));
    new Probe(&lostGone);
    gc->collect();
    EXPECT_FALSE(keptGone);
    EXPECT_TRUE(lostGone);
    delete root;  // a deleted root leaves the root set too
    gc->collect();
    EXPECT_TRUE(keptGone);
    EXPECT_EQ(gc->count(), base);
}

TEST_F(ScmGC, CyclesSurviveWhileReachableAndGoAsAWhole) {
    bool gone;
    auto* root = new scm::TScmEnv();
    gc->addRoot(root);
    auto* pair = new scm::TScmPair(new Probe(&gone), nullptr);
    // Two cycles are built: the pair points to itself, and env binds a lambda that refers back to
    // env. Counting references would never free them.
    pair->cdr = pair;
    auto* env = new scm::TScmEnv();
    env->define("f", new scm::TScmLambda(nullptr, nullptr, pair, env));
    root->define("env", env);
    gc->collect();
    EXPECT_FALSE(gone);
    // The root is not deleted here. Once out of the root set it is an ordinary unreachable value,
    // and the next collection deletes it with the rest.
    gc->removeRoot(root);
    gc->collect();
    EXPECT_TRUE(gone);
    EXPECT_EQ(gc->count(), base);
}

TEST_F(ScmGC, CountsARootTwiceAndASecondCollectionFreesNothing) {
    auto* item = new scm::TScmNumber(1);
    EXPECT_EQ(gc->count(), base + 1);
    gc->addRoot(item);
    // The value counts once as a live object and once as an entry in the root set.
    EXPECT_EQ(gc->count(), base + 2);
    gc->collect();
    gc->collect();
    EXPECT_EQ(gc->count(), base + 2);
    gc->removeRoot(item);
    gc->collect();
    EXPECT_EQ(gc->count(), base);
}

TEST_F(ScmGC, ConstantsSurviveWithAFacade) {
    gc->collect();
    EXPECT_EQ(scmtest::run("(if #t null void)"), "()");
}

TEST_F(ScmGC, DeepAndLongStructuresMarkWithoutRecursion) {
    bool gone;
    auto* root = new scm::TScmEnv();
    gc->addRoot(root);
    scm::TScmBase* longList = new Probe(&gone);
    // This chain is long through cdr and the next one deep through car. A marker that called
    // itself for each level would need 300000 nested calls in either direction. The probe sits at
    // the far end, so it stays only if the whole chain is walked.
    for (int i = 0; i < 300000; ++i) longList = scm::cons(new scm::TScmNumber(i), longList);
    scm::TScmBase* deep = scm::scmNull;
    for (int i = 0; i < 300000; ++i) deep = scm::cons(deep, nullptr);
    auto* vector = new scm::TScmVector();
    vector->add(vector);
    vector->add(deep);
    root->define("long", longList);
    root->define("vector", vector);
    gc->collect();
    EXPECT_FALSE(gone);
    // The 2 is the root counted twice, 600000 the numbers and pairs of the long list, 300000 the
    // deep pairs, and the last two are the probe and the vector.
    EXPECT_EQ(gc->count(), base + 2 + 600000 + 300000 + 1 + 1);
    delete root;
    gc->collect();
    EXPECT_TRUE(gone);
    EXPECT_EQ(gc->count(), base);
}

TEST_F(ScmGC, TenMillionPairsKeepTheLiveCountBounded) {
    // As the run loop does: collect whenever the count has grown by more
    // than the threshold since the last collection.
    int64_t noted = gc->count(), highest = 0;
    scm::TScmBase* keep = nullptr;
    auto* root = new scm::TScmEnv();
    gc->addRoot(root);
    for (int i = 0; i < 10000000; ++i) {
        // Every hundredth pair starts a new list, which cuts off the previous one. No more than
        // 100 pairs are reachable at a time.
        keep = scm::cons(scm::scmNull, i % 100 ? keep : nullptr);
        // The new pair must be bound before the check below, or the collection would delete the
        // list still in use.
        root->define("keep", keep);
        if (gc->count() - noted > scm::TScmScript::kCollectGrowth) {
            gc->collect();
            noted = gc->count();
        }
        highest = std::max(highest, gc->count());
    }
    // A collection leaves at most the base, the root counted twice and 100 pairs. From there the
    // count grows by at most the threshold before the next collection.
    EXPECT_LE(highest, base + 2 + 100 + scm::TScmScript::kCollectGrowth + 1);
    delete root;
}

TEST(ScmGCAlone, CollectionWithoutRootsDeletesEverything) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process ends with std::exit, so tearing down the collector there does not touch
    // the instance the other tests use.
    EXPECT_EXIT(
        {
            TGC::destroyInstance();
            scm::initialize();
            new scm::TScmPair(new scm::TScmNumber(1), nullptr);
            TGC::getInstance()->collect();
            std::exit(TGC::getInstance()->count() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Released values go to the free lists of their size in every build but the
// ThreadSanitizer one, and there they wait poisoned: AddressSanitizer reports
// a value used after its release, and the lists' own code runs under it.
#if VX_ASAN  // only AddressSanitizer poisons the waiting blocks
TEST(ScmGCAlone, AReleasedValueWaitsPoisonedForReuse) {
    scm::initialize();
    auto* first = new scm::TScmNumber(1);
    delete first;
    auto* second = new scm::TScmNumber(2);
    // The address of a released block is handed out again for the next value of the same size.
    EXPECT_EQ(static_cast<void*>(second), static_cast<void*>(first)) << "the block was not reused";
    delete second;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* value = new scm::TScmNumber(7);
            delete value;
            const volatile char* bytes = reinterpret_cast<const volatile char*>(value);
            std::printf("%d\n", int(bytes[sizeof(void*)]));
        },
        "use-after-poison");
}
#endif  // VX_ASAN
