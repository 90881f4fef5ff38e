/*
 * Keeps a checkable list whose rows match the picture indexes of the experiment, so that a mark
 * the user changes can be passed on as its row number.
 */
#include "app/gui/num_visible_form.h"

#include <QFontMetrics>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/window_command.h"
#include "experiment/exp_data.h"
#include "gui/cp1252.h"

namespace verdilux {

TfmNumVisible::TfmNumVisible(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("TfmNumVisible"));
    setWindowTitle(QStringLiteral("Numerix Visible"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    cbItems = new QListWidget(this);
    cbItems->setObjectName(QStringLiteral("cbItems"));
    layout->addWidget(cbItems);
    resize(167, 692);
    connectCommand(cbItems, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // Adding items and setting their flags and marks in fill can also emit itemChanged, so
        // m_filling keeps those changes from reaching onCheck.
        if (m_filling || !onCheck) return;
        onCheck(cbItems->row(item), item->checkState() == Qt::Checked);
    });
}

void TfmNumVisible::fill(const TExpData& doc, const std::vector<bool>& flags) {
    if (doc.isEmpty()) return;
    m_filling = true;
    cbItems->clear();
    const QFontMetrics metrics(cbItems->font());
    int widest = 0;
    for (int32_t k = 0; k < doc.Pictures.count(); ++k) {
        const QString name = ko::fromCp1252(doc.Pictures.getName(k));
        widest = std::max(widest, metrics.horizontalAdvance(name));
        auto* item = new QListWidgetItem(name, cbItems);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A flags vector shorter than the picture list leaves the rest unchecked: with 2 flags and
        // 3 pictures, index 2 is unchecked without reading past the end.
        item->setCheckState(size_t(k) < flags.size() && flags[size_t(k)] ? Qt::Checked : Qt::Unchecked);
    }
    resize(widest + metrics.horizontalAdvance(QStringLiteral("AAAAAAA")), height());
    m_filling = false;
}

}  // namespace verdilux
