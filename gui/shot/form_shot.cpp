// Shows one form of the program, made by its registered dialog name with a
// sample object, and saves a picture of it as PNG: a way to look at a form
// without running the program (scripts/screenshot runs it under Xvfb).
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/gui/main_form.h"
#include "app/startup.h"
#include "base/dialog.h"
#include "base/factory.h"
#include "base/platform.h"
#include "gui/sync_bridge.h"
#include "controls/gui/chart_demo.h"
#include "imaging/gui/area_rename_dlg.h"
#include "imaging/gui/palette_dlg.h"
#include "scripting/gui/script_demo.h"

namespace {

// The sample object each form is shown with; null for an unknown form.
ko::TBase* sample(const std::string& form) {
    if (form == "TAreaRenameDlg") {
        auto* area = new ko::TArea;
        area->setName("Area 1");
        return area;
    }
    if (form == "TFalseColorDlg") {
        auto* palette = new ko::TFalseColor;
        palette->setKeyCount(4);
        palette->setKey(1, 0x00C000);
        palette->setKey(2, 0xFFFF00);
        return palette;
    }
    if (form == "TPaletteListDlg") {
        auto* list = new ko::TPaletteList;
        const char* names[] = {"false colors", "Fv/Fm", "NDVI"};
        for (int i = 0; i < 3; ++i) {
            auto* palette = new ko::TFalseColor;
            palette->setName(names[i]);
            palette->setKeyCount(2 + i);
            palette->setKey(1, i == 1 ? 0x00FF00 : 0xFFFF00);
            list->append(palette);
        }
        return list;
    }
    return nullptr;
}

// The main window on the program's own start, in a home of its own below
// the temporary folder (removed afterwards) and without a network search,
// pictured once its pages are made.
int shootMainWindow(const QString& file) {
    char home[] = "/tmp/vx-shot-XXXXXX";
    if (!::mkdtemp(home)) return 1;
    const std::string h = home;
    ::setenv("XDG_STATE_HOME", (h + "/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
    std::filesystem::create_directories(h + "/config/OVU");
    std::ofstream(h + "/config/OVU/" + ko::programBaseName() + ".ini") << "[NetCam]\nNetworks=none\n";
    bool saved = false;
    verdilux::initApplication();
    {
        ko::TQtSyncBridge bridge;
        verdilux::TfmMain window;
        window.resize(1000, 700);
        window.show();
        QTimer::singleShot(1500, &window, [&] {
            saved = window.grab().save(file, "PNG");
            window.close();
        });
        QApplication::exec();
    }
    verdilux::exitApplication();
    std::filesystem::remove_all(h);
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <form> <file.png>\nforms: TAreaRenameDlg TFalseColorDlg TPaletteListDlg TChartDemo TScriptDemo fmMain\n",
                     argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (name == "fmMain") {
        const int status = shootMainWindow(file);
        if (status != 0) std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return status;
    }
    // The controls' demo window, pictured while its points stream in.
    if (name == "TChartDemo") {
        ko::TChartDemo demo;
        bool shot = false;
        QTimer::singleShot(1500, &demo, [&] {
            shot = demo.grab().save(file, "PNG");
            demo.reject();
        });
        demo.exec();
        if (!shot) std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return shot ? 0 : 1;
    }
    // The script editor with its Scheme colouring and its console.
    if (name == "TScriptDemo") {
        verdilux::TScriptDemo demo;
        bool shot = false;
        QTimer::singleShot(500, &demo, [&] {
            shot = demo.grab().save(file, "PNG");
            demo.reject();
        });
        demo.exec();
        if (!shot) std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return shot ? 0 : 1;
    }
    ko::registerAreaClasses();
    ko::registerPaletteClasses();
    ko::registerAreaDialogs();
    ko::registerPaletteDialogs();
    std::unique_ptr<ko::TBase> object(sample(name));
    std::unique_ptr<ko::TDialog> dialog(object ? ko::createForm(name) : nullptr);
    if (!dialog) {
        std::fprintf(stderr, "unknown form: %s\n", name.c_str());
        return 2;
    }
    dialog->setObject(object.get());
    auto* form = static_cast<QDialog*>(dialog->getForm());
    bool saved = false;
    // Once the form is up and painted, it is pictured and closed.
    QTimer::singleShot(500, form, [&] {
        saved = form->grab().save(file, "PNG");
        form->reject();
    });
    dialog->execute();
    dialog.reset();
    ko::freeFactories();
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
