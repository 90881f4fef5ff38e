/*
 * Checks the common base object: reference counting by hand and through iptr, the per-object lock,
 * class names, checked casts and the defaults of TPersist. Small probe classes stand in for real
 * ones, and TProbe counts its destructions so that a test can tell when an object is freed. The
 * threaded tests join their threads before reading the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/object.h"

namespace ko {
// The counter is optional: probes made without one, such as those in the lock tests, leave no
// trace when destroyed.
class TProbe : public virtual TBase {
public:
    explicit TProbe(std::atomic<int>* deaths = nullptr) : m_deaths(deaths) {}
    ~TProbe() override {
        if (m_deaths) ++*m_deaths;
    }
    std::atomic<int>* m_deaths;
};
class TOther : public virtual TBase {};
class TStorableLike : public virtual TBase {};
// TPersist is a second base beside the one that leads to TBase, so the cast test has to find it
// from a TBase pointer at run time.
class TPersistProbe : public TStorableLike, public TPersist {};
template <class T>
class TBox : public virtual TBase {};
}  // namespace ko

class Plain : public ko::TBase {};

using namespace ko;

TEST(ObjectModel, CountStartsAtZeroAndLastReleaseDeletes) {
    std::atomic<int> deaths{0};
    auto* p = new TProbe(&deaths);
    EXPECT_EQ(p->refCount(), 0);
    EXPECT_EQ(p->addRef(), 1);
    EXPECT_EQ(p->release(), 0);
    EXPECT_EQ(deaths, 1);
}

TEST(ObjectModel, ReleaseAtZeroRaisesAndKeepsObject) {
    std::atomic<int> deaths{0};
    TProbe p(&deaths);
    try {
        // The count is already zero, so the call must raise before it counts down or deletes; this
        // probe is on the stack and may not be deleted.
        p.release();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Referer counter is zero");
    }
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(p.refCount(), 0);
}

TEST(ObjectModel, IptrSharesAndSelfAssignmentKeepsAlive) {
    std::atomic<int> deaths{0};
    {
        iptr<TProbe> a(new TProbe(&deaths));
        iptr<TProbe> b = a;
        EXPECT_EQ(a->refCount(), 2);
        // Assigning the pointer already held, raw or wrapped, must take and drop one reference in
        // balance, so the count stays at 2.
        a = a.get();
        a = a;
        EXPECT_EQ(a->refCount(), 2);
        b = nullptr;
        EXPECT_EQ(a->refCount(), 1);
        EXPECT_EQ(deaths, 0);
        iptr<TProbe> empty;
        EXPECT_TRUE(empty.empty());
    }
    EXPECT_EQ(deaths, 1);
}

TEST(ObjectModel, CountsAcrossThreads) {
    std::atomic<int> deaths{0};
    auto* p = new TProbe(&deaths);
    // Holds one reference throughout. Without it the count could fall to zero between two rounds
    // of the threads, and the probe would be deleted while others still use it.
    iptr<TProbe> keep(p);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([p] {
            // Each round takes and drops two references, 160000 over all threads; a single lost
            // update would leave a count other than 1.
            for (int i = 0; i < 10000; ++i) {
                iptr<TProbe> local(p);
                iptr<TProbe> copy = local;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(p->refCount(), 1);
    keep = nullptr;
    EXPECT_EQ(deaths, 1);
}

TEST(ObjectModel, LazyLockIsCreatedOnceAndIsRecursive) {
    TProbe p;
    std::atomic<int> inside{0}, maxInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // The lock is made on first use, so the four threads may all ask for it at once.
                // If two were made, two threads could be inside together and maxInside would reach
                // 2.
                TLock<TBase> hold(&p);
                types::locker again(&p);  // the owner may lock again
                const int now = ++inside;
                int m = maxInside.load();
                // Raises the maximum to now. A failed exchange reloads m, so the loop ends once
                // this thread or another has stored a value at least as high.
                while (now > m && !maxInside.compare_exchange_weak(m, now)) {
                }
                --inside;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside, 1);
}

TEST(ObjectModel, TryLockFailsOnlyWhileAnotherThreadHoldsTheLock) {
    TProbe p;
    ASSERT_TRUE(p.tryLock());  // free: taken (the lock made on the way)
    EXPECT_TRUE(p.tryLock());  // held by this thread: taken again
    // Two successful tries need two unlocks: after this one the lock is still held, so the other
    // thread must fail.
    p.unlock();
    bool other = true;
    // The attempt needs another thread, since the owner would succeed. The join makes the plain
    // bool fit to read afterwards.
    std::thread([&] { other = p.tryLock(); }).join();
    EXPECT_FALSE(other);
    p.unlock();
    std::thread([&] {
        other = p.tryLock();
        if (other) p.unlock();
    }).join();
    EXPECT_TRUE(other);
}

TEST(ObjectModel, CopiesGetFreshCountAndLock) {
    TProbe a;
    a.addRef();
    // The original is counted and locked when copied, so state taken over by the copy would show.
    a.lock();
    TProbe b(a);
    EXPECT_EQ(b.refCount(), 0);
    std::thread t([&] {
        b.lock();  // would block if the lock were shared
        b.unlock();
    });
    t.join();
    a.unlock();
}

TEST(ObjectModel, ClassNames) {
    TProbe p;
    EXPECT_STREQ(p.className(), "ko::TProbe");
    EXPECT_EQ(TBase::shortClassName(&p), "TProbe");
    Plain plain;
    EXPECT_EQ(TBase::shortClassName(&plain), "Plain");
    TBox<float> box;
    EXPECT_STREQ(box.className(), "ko::TBox<float>");
    EXPECT_EQ(TBase::shortClassName(&box), "TBox<float>");
    TBox<TProbe> nested;
    // The short name starts after the last "::", which here lies inside the template argument:
    // "ko::TBox<ko::TProbe>" leaves "TProbe>".
    EXPECT_EQ(TBase::shortClassName(&nested), "TProbe>");
    EXPECT_EQ(TBase::shortClassName(nullptr), "");
    EXPECT_EQ(p.toString(), "ko::TProbe");
    EXPECT_EQ(p.clone(), nullptr);
}

TEST(ObjectModel, CheckedCast) {
    TPersistProbe obj;
    TBase* base = &obj;
    EXPECT_EQ(checkedCast<TStorableLike>(base), static_cast<TStorableLike*>(&obj));
    EXPECT_EQ(checkedCast<TPersist>(base), static_cast<TPersist*>(&obj));
    try {
        checkedCast<TOther>(base);
        FAIL();
    } catch (const EInvalidCast& e) {
        EXPECT_EQ(e.Message, "Can not cast from: TPersistProbe to: ko::TOther");
    }
    // Null passes through as null; only an object of the wrong class raises.
    EXPECT_EQ(checkedCast<TOther>(static_cast<TBase*>(nullptr)), nullptr);
}

TEST(ObjectModel, PersistAssignDefaultsRaise) {
    TPersistProbe a, b;
    try {
        a.assign(b);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TPersist::assign -> not defined");
    }
    EXPECT_THROW(b.assignTo(a), Exception);  // hands itself to the target's assign
    // The constructor formats its arguments in the manner of printf.
    PersistException pe("x=%d %s", 5, "y");
    EXPECT_EQ(pe.Message, "x=5 y");
}
