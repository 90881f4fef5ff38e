/*
 * Builds a caption and three integer edits with unit labels, laid out by hand rather than by a Qt
 * layout. The edits hold the values, so reading or writing a part goes straight to its edit. The
 * constructor, a font change and new captions all end in the same placement, which also sets the
 * size that both size hints report.
 */
#include "app/gui/frame_time_widget.h"

#include <QEvent>
#include <QLabel>
#include <algorithm>

#include "gui/cp1252.h"
#include "gui/numeric_edit.h"

namespace verdilux {

TFrameTimeWidget::TFrameTimeWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("FrameTime");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_caption = new QLabel(ko::fromCp1252(caption()), this);
    m_caption->setObjectName("LabelCaption");
    for (int i = 0; i < 3; ++i) {
        auto* e = new Lmedit::TIntEdit(this);
        e->setObjectName(QString("IntEdit%1").arg(i + 1));
        e->SetCheckRange(false);
        e->SetMinValue(0);
        e->SetMaxValue(0);
        e->SetValue(0);
        m_edits[i] = e;
        auto* u = new QLabel(ko::fromCp1252(unit(TPart(i))), this);
        u->setObjectName(QString("StaticText%1").arg(i + 1));
        m_units[i] = u;
    }
    placeParts();
}

// With a text height of 16 the edits start at y 26 and the height is 26 + 22 + 10 = 58; at 20 they
// start at 30 and it is 62.
void TFrameTimeWidget::placeParts() {
    // the design's places and sizes (240 x 58), the texts' rows taller where
    // the font needs it
    const int text = std::max(16, fontMetrics().height());
    m_caption->setGeometry(8, 4, 224, text);
    const int top = 4 + text + 6;
    for (int i = 0; i < 3; ++i) {
        m_edits[i]->setGeometry(8 + 78 * i, top, 44, 22);
        const int width = std::max(28, m_units[i]->sizeHint().width());
        m_units[i]->setGeometry(56 + 78 * i, top + (22 - text) / 2, width, text);
    }
    m_size = QSize(240, top + 22 + 10);
    resize(m_size);
    updateGeometry();
}

QSize TFrameTimeWidget::sizeHint() const { return m_size; }

QSize TFrameTimeWidget::minimumSizeHint() const { return m_size; }

void TFrameTimeWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) placeParts();
}

TFrameTimeWidget::~TFrameTimeWidget() = default;

int32_t TFrameTimeWidget::value(TPart part) const { return m_edits[part]->GetValue(); }

void TFrameTimeWidget::setValue(TPart part, int32_t v) { m_edits[part]->SetValue(v); }

void TFrameTimeWidget::setEnabled(bool on) {
    m_enabled = on;
    QWidget::setEnabled(on);
    // Qt keeps a child disabled on its own account when its parent is enabled, so each direct
    // child is set explicitly.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setEnabled(on);
}

void TFrameTimeWidget::setCaptions(const std::string& caption, const std::string& hours, const std::string& minutes,
                                   const std::string& seconds) {
    // The base takes the new texts first, because the loop below reads the units back through
    // `unit`.
    TFrameTime::setCaptions(caption, hours, minutes, seconds);
    m_caption->setText(ko::fromCp1252(caption));
    for (int i = 0; i < 3; ++i) m_units[i]->setText(ko::fromCp1252(unit(TPart(i))));
    placeParts();
}

}  // namespace verdilux
