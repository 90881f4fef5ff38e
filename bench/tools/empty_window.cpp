// The least a Qt Widgets program does to start and stop: the application
// object, one empty main window shown, its first paint, the end. The
// start-and-stop benchmark runs it beside the main program, which it ends
// once its window is drawn: what any window program of this toolkit costs
// on the machine as it is at the moment, before a line of its own work.
//
// Built a second time with VX_ONE_LABEL as label_window: the same window
// with one label shown, which pays what any window that shows a word pays:
// the font database's set-up from fontconfig, one font loaded and one line
// of text laid out and drawn.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#ifdef VX_ONE_LABEL
#include <QLabel>
#endif

namespace {

// Ends the loop once the window's first paint is done (a label is drawn in
// the same pass, after the window).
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
#ifdef VX_ONE_LABEL
    window.setWindowTitle(QStringLiteral("label"));
    window.setCentralWidget(new QLabel(QStringLiteral("Verdilux 7"), &window));
#else
    window.setWindowTitle(QStringLiteral("empty"));
#endif
    TQuitAfterPaint quit;
    window.installEventFilter(&quit);
    window.show();
    return app.exec();
}
