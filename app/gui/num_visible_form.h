// "Numerix Visible": one check box per result picture of the experiment,
// a small window on top of the others beside the Result page, not modal.
// Closing only hides it; it keeps its items until it is filled again, and a
// changed check mark goes to the page that filled it last.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <vector>

class QListWidget;

namespace verdilux {

class TExpData;

class TfmNumVisible : public QDialog {
public:
    explicit TfmNumVisible(QWidget* parent = nullptr);

    // One item per picture in index order, checked by the flags; as wide
    // as the longest name and seven capital A. Nothing for an empty
    // experiment.
    void fill(const TExpData& doc, const std::vector<bool>& flags);

    QListWidget* cbItems;
    // The check event (picture index, new mark); the page that fills the
    // window binds it, and unbinds it when it goes.
    std::function<void(int32_t index, bool checked)> onCheck;
    const void* boundTo = nullptr;

private:
    bool m_filling = false;
};

}  // namespace verdilux
