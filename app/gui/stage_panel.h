// The widgets of the stage panels: the XY group inside `pnXY` and the
// coordinate groups of the two microscopes at the top of `pnAxio` and
// `pnZeiss`. They copy the views of `TStageControls` and hand the
// operator's changes back; the knobs are `ko::TKnobWidget`s that take the
// place of the plain ones. The door window follows the stage rules.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

namespace verdilux {

class TStageControls;
class TfmDoor;

class TStagePanel : public QObject {
public:
    // The panels are found by name below `root`; missing ones get nothing.
    // Below the Live page's controls (`TLiveControlsPanel`) a panel gets its
    // widgets when it gets its own controls.
    TStagePanel(TStageControls& stages, QWidget* root, QObject* parent = nullptr);
    ~TStagePanel() override;

    void showViews(const std::vector<std::string>& names = {});
    QWidget* widget(const std::string& name) const;
    // The program's warning, or one of its own without it; taken when the
    // door first changes (or when asked), as most stations have no door.
    TfmDoor* door();

private:
    // The widgets of the panel by its name (XY or a microscope).
    void build(QWidget* panel);
    void buildXY(QWidget* panel);
    void buildMicroscope(int m, QWidget* panel);
    template <class W>
    W* make(const std::string& name);
    void showView(const std::string& name, QWidget* w);

    TStageControls& m_stages;
    QPointer<QWidget> m_root;
    std::map<std::string, QWidget*> m_widgets;
    TfmDoor* m_door = nullptr;
    std::unique_ptr<TfmDoor> m_ownDoor;  // without the program's warning
    bool m_showing = false;
};

}  // namespace verdilux
