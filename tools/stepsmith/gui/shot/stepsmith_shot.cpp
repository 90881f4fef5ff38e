// Pictures one of Stepsmith's forms as PNG on the sample configuration of
// the program folder (device 2000): the selector "TfmMain" or the wizard
// dialog "TWzdDialog" of a sample wizard (scripts/screenshot runs it under
// Xvfb).
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdio>
#include <string>

#include "base/platform.h"
#include "gui/layout_check.h"
#include "gui/sans_family.h"
#include "tools/stepsmith/gui/selector_form.h"
#include "tools/stepsmith/gui/wizard_form.h"

namespace {

// With --check, what the form does not show whole is printed as it is
// pictured and the status is 3.
bool g_check = false;
bool g_faulty = false;

// Once the form is up and painted, it is pictured and closed.
void pictureWhenShown(QDialog* form, const QString& file, bool& saved) {
    QTimer::singleShot(500, form, [form, file, &saved] {
        if (g_check)
            for (const std::string& fault : ko::layoutFaults(*form)) {
                std::printf("%s\n", fault.c_str());
                g_faulty = true;
            }
        saved = form->grab().save(file, "PNG");
        form->reject();
    });
}

}  // namespace

// stepsmith_shot [--check] [--family <family>] <form> <file.png> [wizard
// file]: the options as vx_form_shot's.
int main(int argc, char** argv) {
    const ko::TShotOptions options = ko::shotOptions(argc, argv);
    g_check = options.check;
    const int first = options.first;
    if (!options.usable) return 2;
    QApplication app(argc, argv);
    ko::setNumericLocale();
    if (argc - first < 2) {
        std::fprintf(stderr,
                     "usage: %s [--check] [--family <family>] TfmMain|TWzdDialog <file.png> [wizard file]\n"
                     "forms: TfmMain TWzdDialog\n",
                     argv[0]);
        return 2;
    }
    if (!ko::shotFamilyShown(options)) return 2;
    const std::string name = argv[first];
    const QString file = QString::fromLocal8Bit(argv[first + 1]);
    const std::string dir = ko::programDir();
    TQtWzdUi ui;
    bool saved = false;
    try {
        if (name == "TfmMain") {
            TfmMain form(dir, &ui, {"-v", "2000"}, [](const std::string&) {});
            pictureWhenShown(&form, file, saved);
            form.exec();
        } else if (name == "TWzdDialog") {
            TWzdFile wizard(argc - first > 2 ? argv[first + 2] : ko::joinPath(dir, "wizards/pulses.wzd"), &ui);
            wizard.parse();
            wizard.createDialog();
            pictureWhenShown(static_cast<TQtWzdDialog*>(wizard.dialog())->form(), file, saved);
            wizard.execute();
        } else {
            std::fprintf(stderr, "unknown form: %s\n", name.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", argv[first + 1]);
        return 1;
    }
    return g_faulty ? 3 : 0;
}
