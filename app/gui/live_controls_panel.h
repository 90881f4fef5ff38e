// The Live page's control page `pgControls`: the "Camera" sheet with the
// page's header (source, snapshot, preview mode, contrast), the camera
// notebook (own camera, thermal camera, RGB camera), the camera's light,
// shutter, sensitivity and filter controls on their "Normal" and "Fast"
// pages, and beside them the equipment panels (extra lights, microscope
// accessories, PLC position) that appear when the camera has them.
//
// The widget is thin: every control carries the name of its view-model in
// `verdilux::TLiveControls` as its object name, shows what that view says
// whenever it changes, and hands the operator's changes to it.
//
// Most stations have few of the equipment panels: each panel is there from
// the start (empty and hidden), its controls are made when its view first
// shows it; the RGB camera's page is made when it is first shown.
#pragma once

#include <QScrollArea>
#include <QTabWidget>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QStackedWidget;

namespace verdilux {

class TLiveControls;

class TLiveControlsPanel : public QTabWidget {
public:
    // The header goes to the top of the "Camera" sheet (the panel owns it
    // from then on); it may be null.
    TLiveControlsPanel(TLiveControls& controls, QWidget* cameraHeader, QWidget* parent = nullptr);
    ~TLiveControlsPanel() override;

    // Shows the views of the named controls (all of them when empty).
    void showViews(const std::vector<std::string>& names = {});

    // The width the controls ask of the page at least, wider where its
    // sheet's panels side by side need it in the font shown; where the page
    // is narrower, the panels wrap, down to the widest panel's width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height at a width: heightForWidth is the least, where the sheet's
    // rows have given way as far as they can (what the box around it must
    // show before it scrolls); this is their preferred.
    int preferredHeightForWidth(int width) const;

    // The named equipment panel has its controls (a panel of another name:
    // false).
    bool panelMade(const std::string& name) const;
    // An equipment panel got its controls (the stage panels add theirs).
    std::function<void(QWidget* panel)> onPanelMade;
    // `make` runs once, when `page` of a stack of this panel is first shown
    // (at once where it is shown already).
    void makeWhenShown(QWidget* page, std::function<void()> make);

private:
    QWidget* buildCamera(QWidget* cameraHeader);
    QWidget* buildDefaultPage();
    QWidget* buildNormalPage();
    void fillFastPage(QWidget* page);
    void fillRgbPage(QWidget* page);
    void fillXY(QWidget* panel);
    void fillLights(QWidget* panel);
    void fillAxio(QWidget* panel);
    void fillZeiss(QWidget* panel);
    void fillLaserSort(QWidget* panel);
    void fillPlc(QWidget* panel);
    template <class W>
    W* make(const std::string& name, QWidget* parent = nullptr);
    void connectControl(const std::string& name, QWidget* w);
    void showView(const std::string& name, QWidget* w);
    // Makes a panel's or page's controls and shows their views.
    void fill(QWidget* where, const std::function<void(QWidget*)>& makeControls);
    // The page a stack shows now, where it waits to be made.
    void pageShown(QStackedWidget* stack);

    TLiveControls& m_controls;
    std::map<std::string, QWidget*> m_widgets;
    std::set<std::string> m_headers;  // the page's header controls shown here
    // The equipment panels whose controls are not made yet.
    std::map<std::string, void (TLiveControlsPanel::*)(QWidget*)> m_unmade;
    // The pages made when first shown.
    std::map<QWidget*, std::function<void()>> m_unshown;
    std::vector<std::string>* m_made = nullptr;  // the controls `fill` makes
    int m_leastWidth = 0;
    QWidget* m_sheet = nullptr;  // the "Camera" sheet
};

// The controls' panel in a box that scrolls it where the window is too small
// for it: the panel shows whole where there is room and is never squeezed
// below what its controls need.
class TControlsScroll : public QScrollArea {
public:
    explicit TControlsScroll(TLiveControlsPanel* panel, QWidget* parent = nullptr);

    // The whole panel with room for the bars beside and below it, as high
    // as the panel prefers at the box's width; at least the camera's own
    // panel, and a strip high.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // A new width asks the page anew for the panel's height there.
    void resizeEvent(QResizeEvent* event) override;
    // A panel that grows or shrinks (equipment shown or hidden) resizes
    // the page around it.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace verdilux
