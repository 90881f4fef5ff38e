#include "gui/flow_layout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// A widget whose preferred size the test sets, said to its layout as a
// widget's own change is (updateGeometry); with an area, its height follows
// its width as a text's does.
class TBox : public QWidget {
public:
    TBox(QSize hint, int area) : m_hint(hint), m_area(area) {}
    void setHint(QSize hint) {
        m_hint = hint;
        updateGeometry();
    }
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override { return m_area ? QSize(m_hint.width() / 2, 10) : m_hint / 2; }
    bool hasHeightForWidth() const override { return m_area > 0; }
    int heightForWidth(int width) const override { return m_area > 0 ? (m_area + width - 1) / std::max(1, width) : -1; }

private:
    QSize m_hint;
    int m_area;
};

// An item of a fixed size that is no widget: only its layout tells of it.
class TSpace : public QLayoutItem {
public:
    explicit TSpace(QSize size) : m_size(size) {}
    QSize sizeHint() const override { return m_size; }
    QSize minimumSize() const override { return m_size; }
    QSize maximumSize() const override { return m_size; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool isEmpty() const override { return false; }
    QRect geometry() const override { return m_rect; }
    void setGeometry(const QRect& rect) override { m_rect = rect; }

private:
    QSize m_size;
    QRect m_rect;
};

// A box that, asked for its hint the first time, changes the hint of
// another (as a widget polished when first asked may change what its
// neighbours need).
class TPolishingBox : public TBox {
public:
    TPolishingBox(QSize hint, TBox* other, QSize otherHint) : TBox(hint, 0), m_other(other), m_otherHint(otherHint) {}
    QSize sizeHint() const override {
        if (m_other) std::exchange(m_other, nullptr)->setHint(m_otherHint);
        return TBox::sizeHint();
    }

private:
    mutable TBox* m_other;
    QSize m_otherHint;
};

// What a window of two flows holds: the outer flow's boxes and, among them,
// a panel of its own flow ("inner") with its boxes.
struct TSpec {
    struct TItem {
        std::string name;
        QSize hint;
        int area = 0;
        bool inner = false;  // in the inner panel's flow
        bool hidden = false;
        bool space = false;  // no widget: a TSpace of the hint's size
    };
    std::vector<TItem> items;
    int width = 0;
    int spacing = 4;
};

TSpec startSpec() {
    TSpec s;
    s.items = {{"A", {120, 40}},       {"B", {90, 60}, 9000}, {"inner", {}},
               {"D", {80, 20}, 0, true}, {"E", {100, 50}, 5000, true}, {"C", {150, 30}},
               {"G", {60, 25}, 0, false, true}};
    s.width = 420;
    return s;
}

// The window laid out as a person's is: shown, its posted layout requests
// served by the event loop.
struct TScene {
    explicit TScene(const TSpec& spec) {
        outer = new ko::TFlowLayout(&window);
        outer->setContentsMargins(3, 3, 3, 3);
        outer->setSpacing(spec.spacing);
        inner = new QWidget;
        inner->setObjectName("inner");
        innerFlow = new ko::TFlowLayout(inner);
        innerFlow->setContentsMargins(1, 1, 1, 1);
        innerFlow->setSpacing(2);
        for (const TSpec::TItem& item : spec.items) {
            if (item.name == "inner") {
                outer->addWidget(inner);
                continue;
            }
            add(item);
        }
        window.resize(spec.width, 500);
        window.show();
        settle();
    }
    void add(const TSpec::TItem& item) {
        if (item.space) {
            (item.inner ? innerFlow : outer)->addItem(new TSpace(item.hint));
            return;
        }
        auto* box = new TBox(item.hint, item.area);
        box->setObjectName(QString::fromStdString(item.name));
        if (item.hidden) box->hide();
        (item.inner ? innerFlow : outer)->addWidget(box);
        boxes[item.name] = box;
    }
    static void settle() {
        // each round serves the requests the one before posted (a flow's
        // change asks the flow around it again); two flows need two
        for (int round = 0; round < 8; ++round) QCoreApplication::processEvents();
    }
    // Every box's place in the window and what both flows say of their size.
    std::string state() const {
        std::string out;
        auto size = [](QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); };
        auto flow = [&](const char* name, const ko::TFlowLayout* f, int width) {
            out += std::string(name) + " at " + std::to_string(width) + ": height " +
                   std::to_string(f->heightForWidth(width)) + " least " + std::to_string(f->minimumHeightForWidth(width)) +
                   " hint " + size(f->sizeHint()) + " minimum " + size(f->minimumSize()) + "\n";
        };
        flow("outer", outer, window.width());
        flow("inner", innerFlow, inner->width());
        for (const ko::TFlowLayout* f : {outer, innerFlow})
            for (int i = 0; i < f->count(); ++i)
                if (!f->itemAt(i)->widget()) {
                    const QRect r = f->itemAt(i)->geometry();
                    out += "a space at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + size(r.size()) + "\n";
                }
        for (const auto& [name, box] : boxes) {
            if (!box) continue;
            if (!box->isVisible()) {  // a hidden box has no place
                out += name + " hidden\n";
                continue;
            }
            const QPoint at = box->mapTo(&window, QPoint(0, 0));
            out += name + " at " + std::to_string(at.x()) + "," +
                   std::to_string(at.y()) + " " + size(box->size()) + "\n";
        }
        return out;
    }

    QWidget window;
    ko::TFlowLayout* outer;
    QWidget* inner;
    ko::TFlowLayout* innerFlow;
    std::map<std::string, QPointer<TBox>> boxes;
};

TSpec::TItem& item(TSpec& spec, const std::string& name) {
    for (TSpec::TItem& i : spec.items)
        if (i.name == name) return i;
    throw std::logic_error("no item " + name);
}

}  // namespace

// A flow keeps what it worked out until it is told of a change: after each
// change a person's window sees (an item added, shown, hidden or taken, a
// hint changed, in the flow or in a flow inside it, the width changed, the
// spacing changed), the window laid out holds every box where a window built
// afresh in the state after the change holds it, and both flows say the
// same sizes.
TEST(FlowLayout, AfterAChangeTheWindowIsLaidOutAsOneBuiltAfresh) {
    using TStep = std::function<void(TScene&, TSpec&)>;
    auto resize = [](int width) -> TStep {
        return [width](TScene& scene, TSpec& spec) {
            scene.window.resize(width, scene.window.height());
            spec.width = width;
        };
    };
    auto hint = [](const char* name, QSize to) -> TStep {
        return [=](TScene& scene, TSpec& spec) {
            scene.boxes[name]->setHint(to);
            item(spec, name).hint = to;
        };
    };
    auto show = [](const char* name, bool shown) -> TStep {
        return [=](TScene& scene, TSpec& spec) {
            scene.boxes[name]->setVisible(shown);
            item(spec, name).hidden = !shown;
        };
    };
    auto add = [](TSpec::TItem added) -> TStep {
        return [=](TScene& scene, TSpec& spec) {
            scene.add(added);
            spec.items.push_back(added);
        };
    };
    auto take = [](const char* name) -> TStep {
        return [=](TScene& scene, TSpec& spec) {
            delete scene.boxes[name];
            std::erase_if(spec.items, [&](const TSpec::TItem& i) { return i.name == name; });
        };
    };
    // the outer flow's last item, a space, taken and deleted
    auto takeSpace = [](TScene& scene, TSpec& spec) {
        delete scene.outer->takeAt(scene.outer->count() - 1);
        for (size_t i = spec.items.size(); i-- > 0;)
            if (!spec.items[i].inner) {
                spec.items.erase(spec.items.begin() + ptrdiff_t(i));
                break;
            }
    };
    const struct {
        const char* name;
        std::vector<TStep> steps;  // the state compared after each
    } cases[] = {
        {"an item added", {add({"F", {70, 70}})}},
        {"an item added to the inner flow", {add({"H", {130, 35}, 0, true})}},
        {"an item hidden", {show("B", false)}},
        {"an item hidden in the inner flow", {show("E", false)}},
        {"a hidden item shown", {show("G", true)}},
        {"an item taken", {take("A")}},
        {"a space added, then taken", {add({"space", {200, 90}, 0, false, false, true}), takeSpace}},
        {"an item of the inner flow taken", {take("D")}},
        {"a hint grown", {hint("C", {260, 45})}},
        {"a hint shrunk", {hint("A", {40, 20})}},
        {"a hint changed in the inner flow", {hint("D", {240, 30})}},
        // more widths than the flow keeps, then those asked before
        {"the width narrowed and widened",
         {resize(250), resize(130), resize(700), resize(300), resize(500), resize(600), resize(250), resize(130)}},
        {"a hint changed between two widths asked before",
         {resize(250), resize(420), hint("B", {200, 60}), resize(250), resize(420)}},
        {"a hint changed while hidden, then shown", {show("C", false), hint("C", {300, 80}), show("C", true)}},
        {"the spacing changed",
         {[](TScene& scene, TSpec& spec) {
             scene.outer->setSpacing(20);
             spec.spacing = 20;
         }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSpec spec = startSpec();
        TScene scene(spec);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("after step " + std::to_string(i + 1));
            c.steps[i](scene, spec);
            TScene::settle();
            TScene fresh(spec);
            EXPECT_EQ(scene.state(), fresh.state());
        }
    }
}

// The same holds for what a flow is asked between changes without being
// laid out: its height at a width asked before, after an item it holds
// changed, is the height worked out afresh.
TEST(FlowLayout, AHeightAskedAgainAfterAChangeIsWorkedOutAgain) {
    QWidget window;
    auto* flow = new ko::TFlowLayout(&window);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(0);
    auto* a = new TBox({100, 30}, 0);
    auto* b = new TBox({100, 50}, 0);
    flow->addWidget(a);
    flow->addWidget(b);
    window.resize(150, 200);
    window.show();
    TScene::settle();
    EXPECT_EQ(flow->heightForWidth(150), 80);  // a row each
    EXPECT_EQ(flow->heightForWidth(250), 50);  // one row
    b->setHint({100, 70});
    EXPECT_EQ(flow->heightForWidth(150), 100);
    EXPECT_EQ(flow->heightForWidth(250), 70);
    b->hide();
    EXPECT_EQ(flow->heightForWidth(150), 30);
    EXPECT_EQ(flow->sizeHint(), QSize(100, 30));
    flow->addWidget(new TBox({80, 90}, 0));
    TScene::settle();  // the window shows the box it was given
    EXPECT_EQ(flow->heightForWidth(250), 90);
    EXPECT_EQ(flow->sizeHint(), QSize(180, 90));
}

// What a flow works out while an item tells of a change (here the second
// item, asked first, changes the first's hint) it does not keep: asked
// again, it works it out with the change.
TEST(FlowLayout, WhatChangedWhileItWasAskedIsWorkedOutAgain) {
    QWidget window;
    auto* flow = new ko::TFlowLayout(&window);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(0);
    auto* first = new TBox({100, 30}, 0);
    flow->addWidget(first);
    flow->addWidget(new TPolishingBox({100, 20}, first, {100, 80}));
    flow->heightForWidth(150);  // the first at 30 high when it was asked
    EXPECT_EQ(flow->heightForWidth(150), 100);  // a row each: 80 and 20
}
