// The least a Qt Widgets program does to start and stop with one text on
// the screen: the application object, a main window whose one label is
// shown, its first paint, the end. Beside the empty window
// (bench/tools/empty_window.cpp), which draws no text, it pays what any
// window that shows a word pays: the font database's set-up from
// fontconfig, one font loaded and one line of text laid out and drawn.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

namespace {

// Ends the loop once the window's first paint is done (the label is drawn
// in the same pass, after the window).
class TQuitAfterPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool m_seen = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("label"));
    auto* label = new QLabel(QStringLiteral("Verdilux 7"), &window);
    window.setCentralWidget(label);
    TQuitAfterPaint quit;
    window.installEventFilter(&quit);
    window.show();
    return app.exec();
}
