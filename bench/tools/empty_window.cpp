// The least a Qt Widgets program does to start and stop: the application
// object, one empty main window shown, its first paint, the end. The
// start-and-stop benchmark runs it beside the main program, which it ends
// once its window is drawn: what any window program of this toolkit costs
// on the machine as it is at the moment, before a line of its own work.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

namespace {

// Ends the loop once the window's first paint is done.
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
    window.setWindowTitle(QStringLiteral("empty"));
    TQuitAfterPaint quit;
    window.installEventFilter(&quit);
    window.show();
    return app.exec();
}
