// The texts a full paint of a chart widget draws, each with its box in the
// widget (the canvas' text width and height), taken through the canvas
// interface as the chart paints: for checks that every label stands whole.
// The texts are measured and drawn in the Qt canvas' own font, or in a
// family given, at the canvas' pixel size, with that family's real metrics.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "controls/gui/chart_widget.h"
#include "gui/cp1252.h"
#include "gui/qt_canvas.h"

namespace vxtest {

class TTextBoxCanvas : public ko::TQtCanvas {
public:
    TTextBoxCanvas(QPainter& painter, const QString& family) : ko::TQtCanvas(painter), m_painter(painter), m_family(family) {}

    void textOut(int32_t x, int32_t y, const std::string& text) override {
        if (!text.empty()) boxes.push_back({text, ::Rect(x, y, x + textWidth(text), y + textHeight(text))});
        if (m_family.isEmpty()) return ko::TQtCanvas::textOut(x, y, text);
        const QFont f = font();
        m_painter.setFont(f);
        m_painter.setPen(ko::toQColor(Font.Color));
        m_painter.drawText(x, y + QFontMetrics(f).ascent(), ko::fromCp1252(text));
    }
    int32_t textWidth(const std::string& text) override {
        if (m_family.isEmpty()) return ko::TQtCanvas::textWidth(text);
        return QFontMetrics(font()).horizontalAdvance(ko::fromCp1252(text));
    }
    int32_t textHeight(const std::string& text) override {
        if (m_family.isEmpty()) return ko::TQtCanvas::textHeight(text);
        return QFontMetrics(font()).height();
    }

    std::vector<ko::TAxisLabel> boxes;

private:
    QFont font() const {
        QFont f(m_family);
        f.setPixelSize((Font.Height > 0 ? Font.Height : 1) * ko::deviceScale(*this));
        f.setBold(Font.Bold);
        return f;
    }

    QPainter& m_painter;
    QString m_family;
};

inline std::vector<ko::TAxisLabel> drawnTexts(ko::TVxChartWidget& chart, const QString& family = {}) {
    QImage image(chart.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    TTextBoxCanvas canvas(painter, family);
    chart.draw(canvas, chart.clientRect());
    return canvas.boxes;
}

// The texts of drawn that are not whole inside the chart, one line each.
inline std::vector<std::string> textsNotWhole(const ko::TVxChartWidget& chart,
                                              const std::vector<ko::TAxisLabel>& drawn) {
    std::vector<std::string> out;
    for (const ko::TAxisLabel& t : drawn)
        if (t.box.Left < 0 || t.box.Top < 0 || t.box.Right > chart.width() || t.box.Bottom > chart.height())
            out.push_back("\"" + t.text + "\" at " + std::to_string(t.box.Left) + ".." + std::to_string(t.box.Right) +
                          " x " + std::to_string(t.box.Top) + ".." + std::to_string(t.box.Bottom) + " in " +
                          std::to_string(chart.width()) + " x " + std::to_string(chart.height()));
    return out;
}

}  // namespace vxtest
