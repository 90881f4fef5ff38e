// The least a Qt Widgets program does to start and stop: the application
// object, one empty main window shown, one pass of the event loop, the end.
// The start-and-stop benchmark runs it beside the main program: what any
// window program of this toolkit costs on the machine as it is at the
// moment, before a line of its own work.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("empty"));
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
