#include "app/gui/frame_time_widget.h"

#include <QLabel>

#include "gui/cp1252.h"
#include "gui/numeric_edit.h"

namespace verdilux {

TFrameTimeWidget::TFrameTimeWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("FrameTime");
    resize(240, 58);
    m_caption = new QLabel(ko::fromCp1252(caption()), this);
    m_caption->setObjectName("LabelCaption");
    m_caption->setGeometry(8, 4, 224, 16);
    for (int i = 0; i < 3; ++i) {
        auto* e = new Lmedit::TIntEdit(this);
        e->setObjectName(QString("IntEdit%1").arg(i + 1));
        e->SetCheckRange(false);
        e->SetMinValue(0);
        e->SetMaxValue(0);
        e->SetValue(0);
        e->setGeometry(8 + 78 * i, 26, 44, 22);
        m_edits[i] = e;
        auto* u = new QLabel(ko::fromCp1252(unit(TPart(i))), this);
        u->setObjectName(QString("StaticText%1").arg(i + 1));
        u->setGeometry(56 + 78 * i, 29, 28, 16);
        m_units[i] = u;
    }
}

TFrameTimeWidget::~TFrameTimeWidget() = default;

int32_t TFrameTimeWidget::value(TPart part) const { return m_edits[part]->GetValue(); }

void TFrameTimeWidget::setValue(TPart part, int32_t v) { m_edits[part]->SetValue(v); }

void TFrameTimeWidget::setEnabled(bool on) {
    m_enabled = on;
    QWidget::setEnabled(on);
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setEnabled(on);
}

void TFrameTimeWidget::setCaptions(const std::string& caption, const std::string& hours, const std::string& minutes,
                                   const std::string& seconds) {
    TFrameTime::setCaptions(caption, hours, minutes, seconds);
    m_caption->setText(ko::fromCp1252(caption));
    for (int i = 0; i < 3; ++i) m_units[i]->setText(ko::fromCp1252(unit(TPart(i))));
}

}  // namespace verdilux
