#include "base/list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ko;

namespace {

class Item : public TBase {
public:
    explicit Item(int v = 0) : value(v) { ++live; }
    Item(const Item& o) : TBase(), value(o.value) { ++live; }
    ~Item() override { --live; }
    TBase* clone() const override { return new Item(*this); }
    int value;
    static int live;
};
int Item::live = 0;

struct Calls {
    std::vector<std::pair<int, int>> seen;
    static void handler(void* data, int32_t code, int32_t index) {
        static_cast<Calls*>(data)->seen.emplace_back(code, index);
    }
};

}  // namespace

TEST(List, CountsReferencesAndNotifies) {
    {
        TList<Item> list;
        Calls calls;
        list.addHandler(&Calls::handler, &calls);
        Item* keep = new Item(1);
        keep->addRef();
        list.append(keep);
        list.append(new Item(2));
        list.append(new Item(3));
        EXPECT_EQ(keep->refCount(), 2);
        list.remove(1);
        list.remove(7);  // outside: nothing
        EXPECT_EQ(calls.seen, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {2, 1}}));
        EXPECT_EQ(list.get(1)->value, 3);
        EXPECT_EQ(Item::live, 2);

        std::unique_ptr<TBase> copy(list.clone());
        auto* c = checkedCast<TList<Item>>(copy.get());
        ASSERT_EQ(c->count(), 2);
        EXPECT_NE(c->get(0), keep);
        EXPECT_EQ(c->get(0)->value, 1);
        EXPECT_EQ(Item::live, 4);

        list.removeHandler(&Calls::handler, &calls);
        list.clear();
        EXPECT_EQ(calls.seen.size(), 4u);  // clear says nothing
        EXPECT_EQ(keep->refCount(), 1);
        keep->release();
    }
    EXPECT_EQ(Item::live, 0);
}
