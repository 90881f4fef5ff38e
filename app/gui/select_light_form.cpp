/*
 * Offers a list of lights as radio buttons and reports the index of the checked one. The
 * constructor builds an empty group with OK and Cancel; setLights then fills the group through the
 * caller's closures, fits the form to it and moves the buttons by the stored m_place.
 */
#include "app/gui/select_light_form.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/cp1252.h"

namespace verdilux {

TfmSelectLight::TfmSelectLight(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmSelectLight"));
    setWindowTitle(QStringLiteral("Select Light"));
    LightGroup = new QGroupBox(this);
    LightGroup->setObjectName(QStringLiteral("LightGroup"));
    LightGroup->setGeometry(8, 2, 307, 128);
    new QVBoxLayout(LightGroup);
    m_items = new QButtonGroup(this);
    auto* btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    auto* btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(404, 136);
    // OK and Cancel keep to the right and the bottom
    auto place = [this, btOK, btCancel] {
        btOK->setGeometry(width() - 83, height() - 66, 75, 25);
        btCancel->setGeometry(width() - 83, height() - 33, 75, 25);
    };
    place();
    // Kept for setLights, which runs after the constructor's locals are gone; that is why the
    // closure holds the two button pointers by value.
    m_place = place;
}

void TfmSelectLight::setLights(const std::function<int32_t()>& count,
                               const std::function<void(int32_t index, TDeviceInfo::PARAM& light)>& entry) {
    // buttons() returns a list of its own, so removing entries does not disturb the loop. Deleting
    // a button also takes it out of the group box's layout.
    for (QAbstractButton* b : m_items->buttons()) {
        m_items->removeButton(b);
        delete b;
    }
    // A missing closure or a negative count gives an empty list.
    const int32_t n = count ? std::max(0, count()) : 0;
    for (int32_t i = 0; i < n; ++i) {
        TDeviceInfo::PARAM light;
        if (entry) entry(i, light);
        auto* item = new QRadioButton(ko::fromCp1252(light.caption), LightGroup);
        item->setObjectName(QStringLiteral("LightGroup%1").arg(i));
        LightGroup->layout()->addWidget(item);
        // The id is the index given to entry, and getLight returns it unchanged. No item is
        // checked here, so getLight gives -1 until the user picks one.
        m_items->addButton(item, i);
    }
    // 20 pixels a light at least, more where the font needs it
    LightGroup->resize(LightGroup->width(), std::max(n * 20 + 20, LightGroup->layout()->totalMinimumSize().height()));
    // With a small font, three lights make a group of 80 and a form of 130, while one light makes
    // 40 + 50 = 90, raised to 110.
    setFixedSize(width(), std::max(110, LightGroup->height() + 50));
    // The buttons hang from the bottom edge, so they are placed only after the form has its new
    // height.
    m_place();
}

int32_t TfmSelectLight::getLight() const { return m_items->checkedId(); }

}  // namespace verdilux
