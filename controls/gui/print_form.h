// The print preview of a chart: the page drawn at screen resolution into a
// preview image, "Setup" for the printer dialog, "Print" to print the page
// (the form stays open). The page is landscape. Where no printer is
// installed, the printer writes a PDF file (chosen in "Setup"; by default
// "chart.pdf" in the documents folder).
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>

#include "base/canvas.h"

class QLabel;
class QFrame;
class QPrinter;
class QPushButton;

namespace ko {

// The program's one printer; made on first use (after the application).
QPrinter& globalPrinter();

class TPrintForm : public QDialog {
public:
    // Takes the printer (the global one unless given) and turns it to landscape.
    explicit TPrintForm(QWidget* parent, QPrinter* printer = nullptr);

    // Draws the page into the preview image through paintHandler.
    void preview();
    // Prints the page: the handler draws into the page less 20 printer
    // pixels on every side. False (with an error box) when printing failed.
    bool Button1Click();
    void setupBtnClick();

    const QImage& previewImage() const { return m_preview; }

    QPrinter* printer;
    std::function<void(TCanvas& canvas, const TRect& rect)> paintHandler;

    QLabel* PreviewImg;
    QFrame* Panel1;
    QPushButton* Button1;
    QPushButton* setupBtn;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setCaption();

    QImage m_preview;
};

}  // namespace ko
