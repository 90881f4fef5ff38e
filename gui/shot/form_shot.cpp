// Shows one form of the program, made by its registered dialog name with a
// sample object, and saves a picture of it as PNG: a way to look at a form
// without running the program (scripts/screenshot runs it under Xvfb).
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <set>
#include <algorithm>
#include <QComboBox>
#include <QLineEdit>
#include <QDialog>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <cmath>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>

#include "app/gui/analyse_tab.h"
#include "app/gui/checkpoint_dlgs.h"
#include "app/gui/door_form.h"
#include "app/gui/main_form.h"
#include "app/gui/num_visible_form.h"
#include "app/gui/preproc_dialogs.h"
#include "app/gui/preproc_tab.h"
#include "app/gui/select_light_form.h"
#include "app/gui/settings_shots.h"
#include "app/gui/snapshot_form.h"
#include "app/gui/stage_panel.h"
#include "app/gui/live_controls_panel.h"
#include "app/live/live_controls.h"
#include "app/live/stage_controls.h"
#include "app/gui/tab_form.h"
#include "app/startup.h"
#include "base/dialog.h"
#include "base/factory.h"
#include "base/platform.h"
#include "base/process.h"
#include "devices/gui/device_dlg.h"
#include "devices/gui/device_shots.h"
#include "devices/gui/laser_sort_calib.h"
#include "devices/gui/usbcam_form.h"
#include "devices/other/lucam/gui/lucam_form.h"
#include "devices/own/netcam/gui/netcam_form.h"
#include "devices/other/quanto.h"
#include "devices/other/webcam_control.h"
#include "devices/own/usb_devices.h"
#include "devices/own/usb_pipe.h"
#include "devices/own/webcam.h"
#include "base/process.h"
#include "experiment/exp_data.h"
#include "experiment/experiment.h"
#include "imaging/area.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "config/folders.h"
#include "protocol/protocol_manager.h"
#include "gui/layout_check.h"
#include "gui/sans_family.h"
#include "gui/sync_bridge.h"
#include "controls/gui/chart_demo.h"
#include "imaging/gui/area_rename_dlg.h"
#include "imaging/gui/palette_dlg.h"
#include "processing/gui/calibration_forms.h"
#include "scripting/gui/script_demo.h"
#include "config/registry.h"
#include "update/gui/update_progress.h"
#include "update/progress_lines.h"

namespace {

// With --check, what a form does not show whole is printed as it is pictured.
bool g_check = false;
bool g_faulty = false;

void report(const std::vector<std::string>& faults, std::set<std::string>& said) {
    for (const std::string& fault : faults)
        if (said.insert(fault).second) {
            std::printf("%s\n", fault.c_str());
            g_faulty = true;
        }
}

// The form as shown, then each other page of its tab sheets as a person
// would open them, the shown one again last.
void checkLayout(QWidget& form) {
    std::set<std::string> said;
    report(ko::layoutFaults(form), said);
    for (QTabWidget* tabs : form.findChildren<QTabWidget*>()) {
        if (!tabs->isVisible()) continue;
        const int shown = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (i == shown || !tabs->isTabVisible(i) || !tabs->isTabEnabled(i)) continue;
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            report(ko::layoutFaults(form), said);
        }
        tabs->setCurrentIndex(shown);
        QApplication::processEvents();
    }
}

bool picture(QWidget& form, const QString& file) {
    if (g_check) checkLayout(form);
    return form.grab().save(file, "PNG");
}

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
// A window of the running program (made by `make` once the program's
// objects are up) below a temporary home, pictured once it has settled.
// `settings` is the program's settings file (no network camera search unless
// it says otherwise); `prepare` runs once the folders are set, before the
// program starts (a device's simulator), `finish` after the program has ended.
int shootProgramWindow(const QString& file, const std::function<QWidget*()>& make,
                       const std::string& settings = "[NetCam]\nNetworks=none\n",
                       const std::function<void()>& prepare = {}, const std::function<void()>& finish = {}) {
    const char* tmp = std::getenv("TMPDIR");
    std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-shot-XXXXXX";
    if (!::mkdtemp(home.data())) return 1;
    const std::string h = home;
    // the documents folder (below HOME) too: the program makes its own there
    ::setenv("HOME", (h + "/home").c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::setenv("XDG_STATE_HOME", (h + "/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
    std::filesystem::create_directories(h + "/config/OVU");
    std::ofstream(h + "/config/OVU/" + ko::programBaseName() + ".ini") << settings;
    bool saved = false;
    if (prepare) prepare();
    verdilux::initApplication();
    {
        ko::TQtSyncBridge bridge;
        std::unique_ptr<QWidget> window(make());
        window->show();
        QTimer::singleShot(1500, window.get(), [&] {
            saved = picture(*window, file);
            window->close();
            QApplication::quit();
        });
        QApplication::exec();
    }
    verdilux::exitApplication();
    if (finish) finish();
    std::filesystem::remove_all(h);
    return saved ? 0 : 1;
}

// "Usb Camera" and "Device Information" on the program's own USB camera: a
// controller simulator (UsbSim of the program folder) in the simulator
// folder, which the settings name as the USB source.
int shootUsbForm(const std::string& name, const QString& file) {
    std::unique_ptr<ko::TProcess> sim;
    bool up = false;
    const auto start = [&] {
        sim = std::make_unique<ko::TProcess>();
        if (!sim->start({ko::programDir() + "/UsbSim", "--dir", ko::usbSimFolder(), "--name", "usb0", "--firmware",
                         "1.5.0.51"}))
            return;
        for (int i = 0; i < 1000 && !up && sim->getExitCode() == ko::TProcess::STILL_ACTIVE; ++i) {
            up = sim->readOutput().rfind("ready ", 0) == 0;
            if (!up) ::usleep(10000);
        }
    };
    const auto stop = [&] {
        if (sim) sim->terminate();
    };
    const int status = shootProgramWindow(
        file,
        [&name]() -> QWidget* {
            if (name == "TDeviceDlg") {
                auto* form = new TDeviceDlg;
                form->setDeviceList(ko::TUsbDevices::instance());
                form->watchDeviceList();
                return form;
            }
            auto* form = new TUsbcamForm;
            form->setDevice(verdilux::GetVerdilux());
            return form;
        },
        "[NetCam]\nNetworks=none\n[Usb]\nSource=simulator\n", start, stop);
    if (!up) std::fprintf(stderr, "UsbSim did not start\n");
    return up ? status : 1;
}

int shootMainWindow(const QString& file) {
    return shootProgramWindow(file, [] {
        // at the size it opens with
        return new verdilux::TfmMain;
    });
}

// The main window's Live page on the (in-process) thermal camera: its
// picture and the "Quanto" controls.
int shootLiveQuanto(const QString& file) {
    return shootProgramWindow(file, [] {
        ko::TQuantoCam* thermal = verdilux::GetVerdilux() ? verdilux::GetVerdilux()->getQuantoCam() : nullptr;
        verdilux::TRegIniFile().WriteInteger("Quanto", "Simulated", 1);
        if (thermal) thermal->GetComm("QUANTO3");
        auto* window = new verdilux::TfmMain;
        // the sources are filled at the first showing
        QTimer::singleShot(500, window, [window] {
            auto* sources = window->findChild<QComboBox*>(QStringLiteral("ComboBoxSrc"));
            if (sources) sources->setCurrentIndex(sources->findText(QStringLiteral("QUANTO")));
        });
        return window;
    });
}

// The main window's Live page on a (simulated) web camera: "CAM 1" with
// its control on the page "WEBCAM1".
int shootLiveWebCam(const QString& file) {
    return shootProgramWindow(file, [] {
        ko::TWebCamControl::setDevices(std::make_shared<ko::TSimWebCams>(
            std::vector<ko::TSimWebCams::TDevice>{{"Trust Webcam 1", 640, 480, 3, 25.0}}));
        auto* window = new verdilux::TfmMain;
        // the web cameras open and join the sources at the first showing
        QTimer::singleShot(500, window, [window] {
            auto* sources = window->findChild<QComboBox*>(QStringLiteral("ComboBoxSrc"));
            if (sources) sources->setCurrentIndex(sources->findText(QStringLiteral("CAM 1")));
        });
        return window;
    });
}

// A camera's settings page as the device set-up shows it (without border),
// its wrapper held beside it and let go first.
class CameraPage : public QWidget {
public:
    explicit CameraPage(ko::TDialog* dialog) : m_dialog(dialog) {
        auto* form = static_cast<QDialog*>(dialog->getForm());
        form->setParent(this);
        form->setWindowFlags(Qt::Widget);
        setWindowTitle(form->windowTitle());
        resize(form->size());
    }
    ~CameraPage() override { m_dialog.reset(); }

private:
    std::unique_ptr<ko::TDialog> m_dialog;
};

// The page of a camera's dialog on the program's camera; a camera the
// dialog refuses is said on the error output.
QWidget* cameraPage(ko::TDialog* dialog, bool& refused) {
    try {
        dialog->setObject(verdilux::GetVerdilux());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        refused = true;
    }
    return new CameraPage(dialog);
}

// "Lucam" on the program's camera when the settings choose the simulated
// LuCam SDK (one camera of model 650), its "Advanced" page open; "Net
// Camera" on a network camera simulator on loopback that the program finds
// through the "NetCam" settings (a camera with long shutter and trigger).
int shootCameraDialog(const std::string& name, const QString& file) {
    bool refused = false;
    if (name == "TLucamDlg") {
        const int status = shootProgramWindow(
            file,
            [&refused] {
                auto* dialog = new verdilux::TLucamDlg;
                dialog->form()->Button1->click();
                dialog->form()->EditData->setText(QStringLiteral("12 A4 05"));
                return cameraPage(dialog, refused);
            },
            "[NetCam]\nNetworks=none\n[Lucam]\nSource=simulator\n");
        return refused ? 1 : status;
    }
    const std::string di =
        "<DEVICE><NAME>NetCam</NAME><ID>12</ID><VERSION>1.15.0.3</VERSION><LONGSHUTTER/><TRIGGER/><MODES>"
        "<FULL><WIDTH>1392</WIDTH><HEIGHT>1040</HEIGHT><YRATIO>1</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL>"
        "<FRAMEPERSEC>10</FRAMEPERSEC></FULL>"
        "<HALF><WIDTH>696</WIDTH><HEIGHT>520</HEIGHT><YRATIO>1</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL>"
        "<FRAMEPERSEC>25</FRAMEPERSEC><BINNINGX>2</BINNINGX><BINNINGY>2</BINNINGY></HALF></MODES>"
        "<SETTINGS><CHECKBOX caption=\"Flashes\" var=\"event_bit0\"/></SETTINGS></DEVICE>";
    ko::TProcess simulator;
    const std::string address = "127.0.0.2";
    if (!simulator.start({verdilux::getProgramDir() + "netcam-sim", "--port", "0", "--tcp-address", address, "--udp",
                          address, "--di", di}))
        return 1;
    std::string line;
    for (int i = 0; i < 500 && line.rfind("port ", 0) != 0; ++i) {
        line = simulator.readOutput();
        if (line.empty()) QThread::msleep(10);
    }
    if (line.rfind("port ", 0) != 0) {
        simulator.kill();
        return 1;
    }
    const std::string settings = "[NetCam]\nNetworks=" + address + "/255.255.255.255\nPort=" + line.substr(5) +
                                 "\nAnswerPort=0\n";
    const int status = shootProgramWindow(
        file,
        [&refused] { return cameraPage(new netcam::TNetcamDlg, refused); },
        settings);
    simulator.kill();
    simulator.wait(5000);
    return refused ? 1 : status;
}

// The Protocols page with an example protocol, coloured, just checked.
int shootProtocolTab(const QString& file) {
    return shootProgramWindow(file, [] {
        auto* tab = new verdilux::TProtocolTab;
        tab->resetView();
        verdilux::GetProtocols()->loadFromFile(verdilux::getProgramDir() + "/protocols/fvfm.p");
        tab->activate(true);
        tab->rules().checkSyntax();
        tab->resize(640, 480);
        return tab;
    });
}

// The Scripts page with a short script and its check in the output pane.
int shootScriptTab(const QString& file) {
    return shootProgramWindow(file, [] {
        auto* tab = new verdilux::TScriptTab;
        tab->resetView();
        tab->Editor->setPlainText(QStringLiteral("; a script\n(define (twice x)\n\t(* 2 x))\n(display \"x\")\n"));
        verdilux::GetScriptManager()->check();
        tab->resize(809, 524);
        return tab;
    });
}

// The Result page on a small analysed experiment of its own: 40 frames of
// 256 x 192 with three leaves whose fluorescence rises and falls, four
// result pictures with their per-area figures, two check points, notes,
// and two pictures of the (simulated) web camera.
void fillResultSample(verdilux::TExpData& doc) {
    const int32_t w = 256, h = 192;
    const int32_t cx[] = {56, 128, 200}, cy[] = {96, 80, 110}, radius[] = {40, 34, 44};
    const float gain[] = {1.0f, 0.8f, 1.25f};
    ko::TXmlNode* frames = (*verdilux::cameraNode(&doc.tree()))["FRAMES"];
    for (int32_t i = 0; i < 40; ++i) {
        auto* f = new ko::TFrameData(w, h, 12, 2);
        const double level = 400 + 2600 * std::exp(-double(i) / 12) * (1 - std::exp(-double(i) / 2));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint16_t v = 40;
                for (int k = 0; k < 3; ++k)
                    if ((x - cx[k]) * (x - cx[k]) + (y - cy[k]) * (y - cy[k]) < radius[k] * radius[k])
                        v = uint16_t(level * gain[k] * (0.9 + 0.1 * double(x % 17) / 16));
                f->getRow(y)[2 * x] = uint8_t(v & 0xff);
                f->getRow(y)[2 * x + 1] = uint8_t(v >> 8);
            }
        auto* e = new ko::TXmlNode("FRAME");
        e->attributes().add(new ko::TXmlAttr("time", std::to_string(i * 100)));
        e->attributes().add(new ko::TXmlAttr("file", "/camera0/" + std::to_string(i) + ".dumm"));
        frames->add(e);
        doc.Frames.appendFrame(f);
    }
    doc.Frames.loadFrom(nullptr, &doc.tree());
    const char* leaves[] = {"leaf 1", "leaf 2", "leaf 3"};
    for (int k = 0; k < 3; ++k) {
        std::vector<ko::TAreaLine> lines;
        for (int32_t y = cy[k] - radius[k] + 1; y < cy[k] + radius[k]; ++y) {
            const int32_t dx = int32_t(std::sqrt(double(radius[k] * radius[k] - (y - cy[k]) * (y - cy[k]))));
            lines.push_back({y, cx[k] - dx, cx[k] + dx});
        }
        ko::iptr<ko::TArea> area(new ko::TArea);
        area->setName(leaves[k]);
        area->setLines(std::move(lines));
        area->countPixels();
        area->calcCenter();
        doc.Areas.add(area);
    }
    doc.Areas.compute();
    doc.AvgKinetics.compute();
    ko::TSubPicList& list = doc.Scripts.pictures();
    const char* names[] = {"Fo", "Fm", "Fv/Fm", "NPQ"};
    for (int32_t p = 0; p < 4; ++p) {
        list.add(names[p], p == 2 ? "(Fm-Fo)/Fm" : "", -1, true, 3);
        auto* m = new ko::TFloatMatrix(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                *m->at(x, y) = float(p == 2 ? 0.6 + 0.25 * std::sin(x * 0.05) * std::cos(y * 0.04)
                                            : 300 * (p + 1) + 3 * x + 2 * y);
        list.setMatrix(p, m, 0, 2000);
        ko::TFloatMatrix copy;
        list.getMatrix(p, copy);
        for (int32_t k = 0; k < 3; ++k) ko::setAreaStatistics(list, p, k, copy, *doc.Areas.getArea(k));
    }
    doc.Checkpoints.add(verdilux::TFsCheck(ko::TIME(600000), "Fm"));
    doc.Checkpoints.add(verdilux::TFsCheck(ko::TIME(2500000), "light on"));
    doc.Description.setText("Three leaves of the sample plant.\r\nWatered at 8:00.");
    ko::TWebCamControl::setDevices(std::make_shared<ko::TSimWebCams>(
        std::vector<ko::TSimWebCams::TDevice>{{"Trust Webcam 1", 320, 240}}));
    ko::TWebCamControl camera;
    camera.setIndex(0);
    camera.setSize(320, 240);
    camera.build();
    camera.run();
    ko::TWebCam part;
    for (const char* name : {"top", "side"}) {
        auto* frame = new ko::TFrameData;
        part.snapshot(*frame, 0);
        doc.WebCam.add(frame, name);
    }
    doc.WebCam.compute();
}

// The Result page on that experiment: its Numerix page with the kinetics
// chart (check points marked), or its WebCam page.
int shootResultPage(const QString& file, bool webCam) {
    return shootProgramWindow(file, [webCam] {
        fillResultSample(*verdilux::GetExpData());
        auto* tab = new verdilux::TAnalyseTab;
        tab->resize(1100, 780);
        tab->resetView();
        if (auto* box = tab->findChild<QAbstractButton*>(QStringLiteral("cbShowCheck"))) box->click();
        if (auto* pages = tab->findChild<QTabWidget*>(QStringLiteral("pgResult"))) pages->setCurrentIndex(0);
        if (webCam)
            if (auto* tabs = tab->findChild<QTabBar*>(QStringLiteral("TabSet"))) tabs->setCurrentIndex(1);
        return tab;
    });
}

// The Pre-Processing page on a recorded experiment: 30 frames of two bright
// discs, two thermal frames and one result picture; "Background exclusion"
// outlines the discs and the averaged kinetics grows under the picture.
int shootPreprocTab(const QString& file) {
    return shootProgramWindow(file, [] {
        verdilux::TExpData& doc = *verdilux::GetExpData();
        verdilux::TCameraCallback sink;
        doc.getSink(sink);
        sink.onMeasureStart();
        sink.onMeasureEvent(0, 0x10000);
        for (int i = 0; i < 30; ++i) {
            ko::TFrameData frame(320, 240, 12, 2);
            auto* p = reinterpret_cast<uint16_t*>(frame.pixels());
            for (int32_t y = 0; y < 240; ++y)
                for (int32_t x = 0; x < 320; ++x) {
                    const auto in = [&](int32_t cx, int32_t cy, int32_t r) {
                        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
                    };
                    const bool disc = in(90, 110, 45) || in(230, 120, 35);
                    p[y * 320 + x] = uint16_t(disc ? 1800 + 60 * i - (x + y) % 200 : 300 + (x * y) % 90);
                }
            sink.onMeasureFrame(i * 200, 0x10000, &frame);
        }
        sink.onMeasureEnd(0);
        for (int i = 0; i < 2; ++i) {
            auto* thermal = new ko::TFrameData(160, 120, 14, 2);
            std::fill_n(reinterpret_cast<uint16_t*>(thermal->pixels()), 160 * 120, uint16_t(1500 + i));
            doc.IrFrames.addFrame(ko::TIME(int64_t(i) * 3000000), thermal, 0);
        }
        ko::TSubPicList& pictures = doc.Scripts.pictures();
        pictures.add("Fv/Fm", "", -1, true, 2);
        auto* picture = new ko::TFloatMatrix(320, 240);
        picture->fill(0.8f);
        pictures.setMatrix(0, picture, 0, 1);
        auto* tab = new verdilux::TPreprocTab;
        tab->resize(1100, 760);
        tab->resetView();
        doc.notifyLoaded();
        QTimer::singleShot(300, tab, [tab] { tab->btAdjustIntervalsClick(); });
        return tab;
    });
}

// A modal form: run, pictured once up and painted, then rejected.
int shootDialog(const QString& file, QDialog& form, int delayMs = 500) {
    bool saved = false;
    QTimer::singleShot(delayMs, &form, [&] {
        saved = picture(form, file);
        form.reject();
    });
    form.exec();
    return saved ? 0 : 1;
}

// A modeless form (taken over): shown, pictured, closed.
int shootWidget(const QString& file, QWidget* form) {
    std::unique_ptr<QWidget> owned(form);
    form->show();
    bool saved = false;
    QTimer::singleShot(500, form, [&] {
        saved = picture(*form, file);
        form->close();
        QApplication::quit();
    });
    QApplication::exec();
    return saved ? 0 : 1;
}

QWidget* resultForm(const std::string& name) {
    if (name == "TfmDoor") return new verdilux::TfmDoor;
    if (name == "TdlgAddCheck") {
        auto* form = new verdilux::TdlgAddCheck;
        form->setWindowTitle(QStringLiteral("Add Checkpoint"));
        form->edCPName->setText(QStringLiteral("Fm"));
        form->EditTime->setText(QStringLiteral("2500000us"));
        return form;
    }
    if (name == "TdlgDelCheck") {
        auto* form = new verdilux::TdlgDelCheck;
        form->setWindowTitle(QStringLiteral("Delete CheckPoints"));
        for (const char* item : {"600000us Fm", "2500000us light on", "9000000us Fs"}) form->CPList->addItem(item);
        form->CPList->item(1)->setSelected(true);
        return form;
    }
    if (name == "TfmSelectLight") {
        auto* form = new verdilux::TfmSelectLight;
        const char* lights[] = {"Actinic 1", "Actinic 2", "Saturating pulse"};
        form->setLights([] { return int32_t(3); },
                        [&lights](int32_t i, verdilux::TDeviceInfo::PARAM& light) { light.caption = lights[i]; });
        return form;
    }
    return nullptr;
}

// "Numerix Visible" over the sample experiment, one picture unchecked.
int shootNumVisible(const QString& file) {
    return shootProgramWindow(file, [] {
        fillResultSample(*verdilux::GetExpData());
        auto* form = new verdilux::TfmNumVisible;
        form->fill(*verdilux::GetExpData(), {true, true, true, false});
        form->resize(form->width(), 200);
        return form;
    });
}

// The bar-code dialog with a code typed, and the repeat dialog.
int shootScriptDialog(const std::string& name, const QString& file) {
    std::unique_ptr<QDialog> form;
    if (name == "TfmBarCode") {
        auto* barCode = new verdilux::TfmBarCode;
        barCode->edBarCode->setText(QStringLiteral("4711"));
        form.reset(barCode);
    } else {
        form.reset(new verdilux::TfmMultiple);
    }
    return shootDialog(file, *form);
}

// A stage panel as the Live page's controls hold it (a camera's mode has
// one of them: the XY stage, the Axio or the Zeiss microscope) on variables
// of its own, its position list loaded.
class StageShot : public QWidget {
public:
    explicit StageShot(int which) {
        for (ko::TDynVar* v : all()) v->setEnabled(true);
        node.setParent(var::root());
        ko::TDynVar* stage[] = {&xy, &axio, &zeiss};
        stage[which]->setParent(&node);
        for (ko::TIntVar* v : {&x, &y}) v->setParent(&xy);
        for (ko::TIntVar* v : {&ax, &ay, &az}) v->setParent(&axio);
        for (ko::TIntVar* v : {&zx, &zy, &zz}) v->setParent(&zeiss);
        x.set(1200);
        y.set(300);
        ax.set(12340);
        ay.set(5600);
        az.set(780);
        zx.set(-333);
        zy.set(42);
        zz.set(10);
        controls = std::make_unique<verdilux::TLiveControls>(nullptr);
        auto* layout = new QVBoxLayout(this);
        panel = new verdilux::TLiveControlsPanel(*controls, nullptr, this);
        layout->addWidget(panel);
        stages = std::make_unique<verdilux::TStageControls>(controls.get());
        stages->loadXYPositions();
        stages->loadAxioPositions();
        stages->loadZeissPositions();
        widgets = new verdilux::TStagePanel(*stages, panel, this);
        controls->bindVariables(true);
        stages->setDisplayUnits();
        controls->updateControls();
        resize(panel->sizeHint().width() + 40, 980);
    }
    // As wide as the sheet's panels ask side by side, also once the stage's
    // panel shows (the Live page on a screen wide enough for them).
    bool event(QEvent* event) override {
        const bool done = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest && panel && panel->sizeHint().width() + 40 > width())
            resize(panel->sizeHint().width() + 40, height());
        return done;
    }
    ~StageShot() override {
        controls->bindVariables(false);
        delete widgets;
        delete panel;
        stages.reset();
        controls.reset();
        for (ko::TDynVar* v : all()) v->setParent(nullptr);
    }

private:
    std::vector<ko::TDynVar*> all() {
        return {&x, &y, &ax, &ay, &az, &zx, &zy, &zz, &xy, &axio, &zeiss, &node};
    }
    ko::TDynVar node{"verdilux"}, xy{"xy"}, axio{"axio"}, zeiss{"zeiss"};
    ko::TIntVar x{"x", 0, 7600}, y{"y", 0, 5000};
    ko::TIntVar ax{"x", 0, 25000}, ay{"y", 0, 25000}, az{"z", 0, 10000};
    ko::TIntVar zx{"x", -1000, 1000}, zy{"y", 0, 100}, zz{"z", 0, 5000};
    std::unique_ptr<verdilux::TLiveControls> controls;
    verdilux::TLiveControlsPanel* panel = nullptr;
    std::unique_ptr<verdilux::TStageControls> stages;
    verdilux::TStagePanel* widgets = nullptr;
};

// The snapshot window on a 512 x 512 12-bit frame: a ramp with a bright
// disc, in the second of three palettes, the range 0 .. 4095.
int shootSnapshot(const QString& file) {
    ko::TPaletteList palettes;
    const uint32_t tops[] = {0xFF0000, 0x00FF00, 0xFFFF00};
    for (int i = 0; i < 3; ++i) {
        auto* palette = new ko::TFalseColor;
        palette->setName(i == 1 ? "Fv/Fm" : i ? "NDVI" : "false colors");
        palette->setKeyCount(3);
        palette->setKey(1, 0x0000FF);
        palette->setKey(2, tops[i]);
        palette->update();
        palettes.append(palette);
    }
    ko::TFrameData frame(512, 512, 12, 2);
    auto* p = reinterpret_cast<uint16_t*>(frame.pixels());
    for (int32_t y = 0; y < 512; ++y)
        for (int32_t x = 0; x < 512; ++x) {
            const int32_t dx = x - 300, dy = y - 220;
            p[y * 512 + x] = uint16_t(dx * dx + dy * dy < 90 * 90 ? 3900 : x * 6);
        }
    auto* form = new verdilux::TfmSnapshot(nullptr, &palettes);
    form->setPalette(1);
    form->setFrame(ko::CAMERA_RESOLUTION());
    form->setRange(0, 4095);
    form->updatePalette();
    form->showFrame(frame, false, false);
    // the window deletes itself when closed
    form->show();
    bool saved = false;
    QTimer::singleShot(500, form, [&] {
        saved = picture(*form, file);
        form->close();
        QApplication::quit();
    });
    QApplication::exec();
    return saved ? 0 : 1;
}

// A calibration form as the calibrations show it: the size dialog with a
// plate's pixel count, the temperature dialog of the first pass, the
// progress window during the sensitivity step.
int shootCalibrationForm(const std::string& name, const QString& file) {
    std::unique_ptr<QDialog> form;
    if (name == "TdlgSizeCalibration") {
        auto* size = new verdilux::TdlgSizeCalibration;
        size->setNumber(1500);
        form.reset(size);
    } else if (name == "TIRDlg") {
        auto* ir = new verdilux::TIRDlg;
        ir->Label2->setText(QStringLiteral("Temperature 1"));
        form.reset(ir);
    } else {
        auto* progress = new verdilux::TfmProgress2;
        progress->setText("Calibrating ... sensitivity");
        progress->setPosition(40);
        form.reset(progress);
    }
    return shootDialog(file, *form);
}

}  // namespace

// The laser sort calibration window at its first step, with what it says
// when the laser did not move along an axis.
int shootLaserSortCalib(const QString& file) {
    TfmLaserSortCalib::install();
    ko::TLaserSortCalib calibration;
    calibration.start();
    calibration.setMessage("The laser did not move along x: its old calibration is kept");
    auto* window = dynamic_cast<QWidget*>(calibration.window());
    if (!window) return 1;
    bool saved = false;
    QTimer::singleShot(500, window, [&] {
        saved = picture(*window, file);
        QApplication::quit();
    });
    QApplication::exec();
    ko::TLaserSortCalib::setWindowMaker(nullptr);
    return saved ? 0 : 1;
}

namespace {

// The update progress window in the middle of an installation.
int shootUpdateProgress(const QString& file) {
    auto lines = std::make_shared<update::TProgressLines>();
    update::TfmUpdateProgress form(lines);
    lines->addMessage("Open repository: verdilux at https://packages.example.com/verdilux/");
    lines->addMessage("package changed: \"core\" version: 7.0.0.2");
    lines->addMessage("Update package: core version: 7.0.0.2");
    lines->setProgress(100);
    lines->addMessage("Add package: protocols version: 1.4");
    lines->setProgress(65);
    return shootDialog(file, form);
}

// A dialog of the factory, made by its registered name on its sample object.
int shootRegisteredDialog(const std::string& name, const QString& file) {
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
    // once the form is up and painted, it is pictured and closed
    QTimer::singleShot(500, form, [&] {
        saved = picture(*form, file);
        form->reject();
    });
    dialog->execute();
    dialog.reset();
    ko::freeFactories();
    return saved ? 0 : 1;
}

// The forms by name, each with the way it is shown and pictured; the usage
// line lists them (and the layout check of the widget tests takes its list
// from there).
using Shooter = std::function<int(const std::string& name, const QString& file)>;

const std::vector<std::pair<std::vector<std::string>, Shooter>>& shots() {
    static const std::vector<std::pair<std::vector<std::string>, Shooter>> table = {
        {{"TAreaRenameDlg", "TFalseColorDlg", "TPaletteListDlg"}, shootRegisteredDialog},
        {{"TChartDemo"},
         [](const std::string&, const QString& file) {
             // the controls' demo window, pictured while its points stream in
             ko::TChartDemo demo;
             return shootDialog(file, demo, 1500);
         }},
        {{"TScriptDemo"},
         [](const std::string&, const QString& file) {
             // the script editor with its Scheme colouring and its console
             verdilux::TScriptDemo demo;
             return shootDialog(file, demo);
         }},
        {{"TfmSnapshot"}, [](const std::string&, const QString& file) { return shootSnapshot(file); }},
        {{"fmMain"}, [](const std::string&, const QString& file) { return shootMainWindow(file); }},
        {{"TProtocolTab"}, [](const std::string&, const QString& file) { return shootProtocolTab(file); }},
        {{"TScriptTab"}, [](const std::string&, const QString& file) { return shootScriptTab(file); }},
        {{"LiveQuanto"}, [](const std::string&, const QString& file) { return shootLiveQuanto(file); }},
        {{"LiveWebCam"}, [](const std::string&, const QString& file) { return shootLiveWebCam(file); }},
        {{"TfmUpdateProgress"}, [](const std::string&, const QString& file) { return shootUpdateProgress(file); }},
        {{"TfmLaserSortCalib"}, [](const std::string&, const QString& file) { return shootLaserSortCalib(file); }},
        {{"TdlgSizeCalibration", "TIRDlg", "TfmProgress2"}, shootCalibrationForm},
        {verdilux::settingsShots(),
         [](const std::string& name, const QString& file) {
             return shootProgramWindow(file, [&name] { return verdilux::makeSettingsShot(name); });
         }},
        {{"TAnalyseTab", "TAnalyseWebCam"},
         [](const std::string& name, const QString& file) { return shootResultPage(file, name == "TAnalyseWebCam"); }},
        {{"TfmNumVisible"}, [](const std::string&, const QString& file) { return shootNumVisible(file); }},
        {{"TfmDoor", "TdlgAddCheck", "TdlgDelCheck", "TfmSelectLight"},
         [](const std::string& name, const QString& file) { return shootWidget(file, resultForm(name)); }},
        {{"TPreprocTab"}, [](const std::string&, const QString& file) { return shootPreprocTab(file); }},
        {{"TfmBarCode", "TfmMultiple"}, shootScriptDialog},
        {{"StageXY", "StageAxio", "StageZeiss"},
         [](const std::string& name, const QString& file) {
             const int which = name == "StageXY" ? 0 : name == "StageAxio" ? 1 : 2;
             return shootProgramWindow(file, [which] { return new StageShot(which); });
         }},
        {{"TLucamDlg", "TNetcamDlg"}, shootCameraDialog},
        {verdilux::deviceFormShots(),
         [](const std::string& name, const QString& file) {
             return shootProgramWindow(file, [&name] { return verdilux::makeDeviceFormShot(name); });
         }},
        {{"TUsbcamForm", "TDeviceDlg"}, shootUsbForm},
    };
    return table;
}

}  // namespace

// vx_form_shot [--check] [--family <family>] <form> <file.png>: with
// --check, what the window does not show whole is printed, one line each, and
// the status is 3; with --family, the forms' sans-serif fonts are that family
// (gui/sans_family.h), and the status is 2 when it is not installed.
int main(int argc, char** argv) {
    const ko::TShotOptions options = ko::shotOptions(argc, argv);
    g_check = options.check;
    const int first = options.first;
    if (!options.usable) return 2;
    QApplication app(argc, argv);
    if (argc - first != 2) {
        std::string forms;
        for (const auto& [names, shoot] : shots())
            for (const std::string& name : names) forms += " " + name;
        std::fprintf(stderr, "usage: %s [--check] [--family <family>] <form> <file.png>\nforms:%s\n", argv[0],
                     forms.c_str());
        return 2;
    }
    if (!ko::shotFamilyShown(options)) return 2;
    const std::string name = argv[first];
    const QString file = QString::fromLocal8Bit(argv[first + 1]);
    for (const auto& [names, shoot] : shots())
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            const int status = shoot(name, file);
            if (status == 2) return 2;
            if (status != 0) {
                std::fprintf(stderr, "cannot write %s\n", argv[first + 1]);
                return status;
            }
            return g_faulty ? 3 : 0;
        }
    std::fprintf(stderr, "unknown form: %s\n", name.c_str());
    return 2;
}
