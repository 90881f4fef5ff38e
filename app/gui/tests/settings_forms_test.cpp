// The settings hosts, their pages and the Setup and Help commands on the
// program's objects (offscreen): the order of the "General" pages, the
// host's size, clicks that write the settings file, the numeric constants
// grid, the experiment page on an empty experiment, the palettes saved
// after Colors, the light chooser cancelled, the about box, and the SMTP
// page's Test against peers on 127.0.0.1 that fail it.
#include "app/gui/settings_forms.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <filesystem>

#include "app/gui/main_form.h"
#include "app/gui/setup_menu.h"
#include "app/gui/startup_forms.h"
#include "app/gui/tab_form.h"
#include "app/startup_rows.h"
#include "app/gui/tests/window_suite.h"
#include "app/tests/program_objects.h"
#include "base/dialog.h"
#include "base/factory.h"
#include "base/version.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "experiment/experiment.h"
#include "gui/numeric_edit.h"
#include "gui/tests/modal.h"
#include "imaging/area.h"
#include "imaging/gui/palette_dlg.h"
#include "imaging/palette.h"

using namespace verdilux;

namespace settings_forms_tests {

// Answers the settings pages' questions without opening a box and keeps the texts they wanted to
// show. It is the active prompt from its construction to its destruction, so a test declares it
// before the action that asks.
class Prompt : public TSettingsPrompt {
public:
    Prompt() { setSettingsPrompt(this); }
    // Sets the prompt to null and does not bring back an earlier one, so two of these must not
    // overlap in one test.
    ~Prompt() override { setSettingsPrompt(nullptr); }
    // An empty `file` plays the cancelled file dialog: the result is false, and path is emptied as
    // well.
    bool chooseFile(const TFileChoice&, std::string& path) override {
        path = file;
        return !file.empty();
    }
    // Agrees to every question, so a test sees the path taken after a yes.
    bool confirm(const std::string& text) override {
        shown.push_back(text);
        return true;
    }
    void information(const std::string& text) override { shown.push_back(text); }
    // The prefix keeps errors apart from questions and information, which share the one list; a
    // test comparing the whole list would notice an error where it expected plain text.
    void error(const std::string& text) override { shown.push_back("error: " + text); }
    std::string file;
    std::vector<std::string> shown;
};

class SettingsForms : public vxtest::WindowSuite {};

// A page of the given size, as a form built for the host.
QWidget* sizedPage(const char* caption, int w, int h) {
    auto* page = new QWidget;
    page->setWindowTitle(QString::fromLatin1(caption));
    page->resize(w, h);
    return page;
}

// A device dialog whose form comes later, as a device's may.
class LateDialog : public ko::TDialog {
public:
    void setObject(ko::TBase*) override {}
    ko::TBase* getObject() override { return nullptr; }
    bool execute() override { return false; }
    // The dialog keeps ownership of the form. The result is null until makeForm has run, which is
    // the state the hidden tab stands for.
    ko::TFormHandle getForm() override { return m_form.get(); }
    void makeForm() {
        m_form = std::make_unique<QDialog>();
        m_form->setWindowTitle(QStringLiteral("Late"));
        m_form->resize(250, 150);
        // Comes last, so that whoever reacts to the change finds the form complete, with its title
        // and its size.
        formChanged();
    }

private:
    std::unique_ptr<QDialog> m_form;
};

}  // namespace settings_forms_tests

using namespace settings_forms_tests;

TEST_F(SettingsForms, HostsFitThemselvesToThePageShown) {
    TfmSettingsView host;
    EXPECT_EQ(host.btClose->text(), "&Close");
    host.addPage(sizedPage("One", 300, 200));
    // The host adds 8 to the page's width and 64 to its height: 300 + 8 = 308 and 200 + 64 = 264.
    EXPECT_EQ(host.size(), QSize(308, 264));
    // the settings host keeps one size, its largest page's, on every page
    host.addPage(sizedPage("Two", 320, 360));
    // The second page is larger both ways and sets the size: 320 + 8 = 328 and 360 + 64 = 424. It
    // counts as soon as it is added, while the first page is still the one shown.
    EXPECT_EQ(host.size(), QSize(328, 424));
    host.MainPage->setCurrentIndex(1);
    EXPECT_EQ(host.size(), QSize(328, 424));
    host.MainPage->setCurrentIndex(0);
    EXPECT_EQ(host.size(), QSize(328, 424));
    host.MainPage->setCurrentIndex(1);
    EXPECT_EQ(host.MainPage->tabText(1), "Two");

    TfmSetup setup;
    // An object of the program that is no dialog: addDialog has to pass over it without making a
    // tab.
    ko::TArea notADialog;
    setup.addDialog(&notADialog);
    EXPECT_EQ(setup.MainPage->count(), 0);
    auto* late = new LateDialog;
    setup.addDialog(late);
    ASSERT_EQ(setup.MainPage->count(), 1);
    EXPECT_FALSE(setup.tabShown(0));  // no form yet: a hidden tab
    late->makeForm();
    EXPECT_TRUE(setup.tabShown(0));
    EXPECT_EQ(setup.MainPage->tabText(0), "Late");
    // Called directly, as a change of tab would do it, so that the host fits itself to the form
    // that came late: 250 + 8 = 258 and 150 + 64 = 214.
    setup.MainPageChange();
    EXPECT_EQ(setup.size(), QSize(258, 214));
}

TEST_F(SettingsForms, GeneralShowsItsPagesInOrderAndOptionsWriteTheStartupKeys) {
    TfmMain window;
    window.show();
    window.applicationActivated();
    std::unique_ptr<TfmSettingsView> host(makeGeneralSettings(&window));
    QStringList tabs;
    for (int i = 0; i < host->MainPage->count(); ++i) tabs << host->MainPage->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Options", "Result", "Advanced", "Update", "SMTP Logger"}));
    EXPECT_EQ(host->windowTitle(), "General");
    // one size for all pages: each page's own size at least, more where
    // its controls need it, and all tabs in view
    for (int i = 0; i < host->MainPage->count(); ++i) {
        SCOPED_TRACE(i);
        QWidget* page = host->page(i);
        // The same 8 and 64 as in the host's size test, here added to what each page's layout asks
        // for.
        EXPECT_GE(host->width(), page->sizeHint().width() + 8);
        EXPECT_GE(host->height(), page->sizeHint().height() + 64);
        host->MainPage->setCurrentIndex(i);
        // The size equals the minimum on every tab, so changing the page leaves no spare room and
        // nobody can drag the host smaller than its pages need.
        EXPECT_EQ(host->size(), host->minimumSize());
    }
    EXPECT_GE(host->width(), 313 + 8);
    EXPECT_GE(host->height(), 325 + 64);
    // A tab bar wider than the host would get scroll buttons and hide some of the tabs.
    EXPECT_LE(host->MainPage->tabBar()->sizeHint().width(), host->width());
    host->MainPage->setCurrentIndex(0);

    auto* options = dynamic_cast<TfmOptions*>(host->page(0));
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->Button1->text(), "Select Protocol");
    // A click toggles the box. The file is expected to hold 1 for both options below, so both must
    // be off when the page opens.
    options->CheckBox1->click();
    options->CheckBoxRemoteControl->click();
    Prompt prompt;
    // The button shows just the file name, abc.p, while the settings file keeps the whole path.
    prompt.file = "/data/p/abc.p";
    options->Button1->click();
    EXPECT_EQ(options->Button1->text(), "abc.p");
    // The checks read the file itself, so changes still held in memory have to be written out
    // first.
    TRegistry::instance().flush();
    const std::string file = vxtest::readFile(TRegistry::filePath());
    EXPECT_NE(file.find("ProtocolLoad=1"), std::string::npos) << file;
    EXPECT_NE(file.find("RemoteControl=1"), std::string::npos) << file;
    // The key is matched together with its section line, so a Protocol entry in another section
    // would not satisfy this.
    EXPECT_NE(file.find("[History]\nProtocol=/data/p/abc.p"), std::string::npos) << file;
    // The second click on each box takes both options back to off, so that later tests do not
    // start with them on.
    options->CheckBox1->click();
    options->CheckBoxRemoteControl->click();

    // the SMTP page hides the password it shows
    auto* smtp = dynamic_cast<TfmSMTP*>(host->page(4));
    ASSERT_NE(smtp, nullptr);
    EXPECT_EQ(smtp->EditPassword->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsForms, AdvancedPageWarnsOnceAndKeepsFishEyeEditsOffWithoutAResolution) {
    Prompt prompt;
    TfmAdvanced page;
    page.show();
    // Comparing the whole list proves that showing the page gave this one message and nothing
    // else.
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"This page is only for an advanced user.!!! "});
    // the simulated camera offers no resolution list
    EXPECT_EQ(page.cbResolution->currentIndex(), -1);
    EXPECT_FALSE(page.Button3->isEnabled());
    EXPECT_FALSE(page.FloatEdit1->isEnabled());
    // Sets the variable and not the box: the page has to follow a change made elsewhere while it
    // is open. Setting it to false afterwards checks the other direction and leaves the option
    // off.
    ko::getBoolVar("cfg.options.force")->set(true);
    EXPECT_TRUE(page.CheckBoxForce->isChecked());
    ko::getBoolVar("cfg.options.force")->set(false);
    EXPECT_FALSE(page.CheckBoxForce->isChecked());
}

TEST_F(SettingsForms, NumericConstantsGridShowsAndApplies) {
    TfmNumericConstants form;
    // The form is never shown here, so the handler that fills the grid is called by hand.
    form.FormShow();
    ASSERT_GE(form.GridConstant->rowCount(), 1);
    // The row is looked up by name, so the test does not depend on the order of the constants; -1
    // stays if there is no "pi" and stops the test at the assertion.
    int pi = -1;
    for (int r = 0; r < form.GridConstant->rowCount(); ++r)
        if (form.GridConstant->item(r, 0)->text() == "pi") pi = r;
    ASSERT_GE(pi, 0);
    EXPECT_EQ(form.GridConstant->item(pi, 1)->text(), "3.141593");
    // Only the value may be edited; the name tells which constant a row belongs to.
    EXPECT_FALSE(form.GridConstant->item(pi, 0)->flags() & Qt::ItemIsEditable);
    form.GridConstant->item(pi, 1)->setText(QStringLiteral("0.5"));
    // An edited cell changes nothing by itself: Apply carries the grid's text into the
    // configuration, where the next line reads it.
    form.btApplyObjectiveClick();
    EXPECT_EQ(ko::getDoubleValue("cfg.numerix.constant.pi"), 0.5);
    // Fills the grid again from the configuration, so the typed "0.5" comes back in the
    // six-decimal form, "0.500000".
    form.FormShow();
    EXPECT_EQ(form.GridConstant->item(pi, 1)->text(), "0.500000");
    // Puts the constant back to the six-decimal value the grid first showed, since the
    // configuration outlives this form.
    form.GridConstant->item(pi, 1)->setText(QStringLiteral("3.141593"));
    form.btApplyObjectiveClick();
}

TEST_F(SettingsForms, ExperimentPageOnAnEmptyExperiment) {
    // The experiment is shared by the whole program, so it is emptied first; otherwise the
    // disabled controls below would depend on what ran before.
    GetExpData()->newExperiment();
    TfmSettingExp page;
    // Used as the text of a tab, Qt draws "&&" as one ampersand, where a single one would mark a
    // shortcut key. The title itself holds both characters.
    EXPECT_EQ(page.windowTitle(), "Numerix && Calibration");
    EXPECT_TRUE(page.btDefineNumerix->isEnabled());
    EXPECT_FALSE(page.btApplyNumerix->isEnabled());
    EXPECT_FALSE(page.cbObjectiveCalibration->isEnabled());
    EXPECT_FALSE(page.cbChlorophylCalibration->isEnabled());
    EXPECT_FALSE(page.CheckBoxPixelsCorrection->isEnabled());
    EXPECT_EQ(page.lbNumericFile->text(), "fvfm.nmx");
    // Each click must reach the configuration at once, with no Apply; the second one restores the
    // setting.
    page.CheckBoxRawPng->click();
    EXPECT_TRUE(ko::getBoolValue("cfg.experiment.export-raw-png"));
    page.CheckBoxRawPng->click();
    EXPECT_FALSE(ko::getBoolValue("cfg.experiment.export-raw-png"));
}

TEST_F(SettingsForms, ColorsEditsAndSavesThePalettes) {
    ko::registerPaletteDialogs();
    TfmMain window;
    const int before = GetPalettes()->count();
    // One palette is deleted below, and with two or more the list does not end up empty.
    ASSERT_GE(before, 2);
    const std::string path = folders().getColorsDir();
    // Deletes the first palette and accepts the dialog. The trigger below returns once the dialog
    // is closed, so the counts after it see the result.
    onNextModal([](QWidget* w) {
        auto* names = w->findChild<QListWidget*>(QStringLiteral("NameList"));
        ASSERT_NE(names, nullptr);
        names->setCurrentRow(0);
        w->findChild<QPushButton*>(QStringLiteral("btDelete"))->click();
        w->findChild<QPushButton*>(QStringLiteral("btOk"))->click();
    });
    window.action("meColors")->trigger();
    EXPECT_EQ(GetPalettes()->count(), before - 1);
    // A separate list loaded from the folder shows that OK changed the files too, and not only the
    // palettes in memory.
    ko::TPaletteList saved;
    saved.loadFrom(path);
    EXPECT_EQ(saved.count(), before - 1);

    // Cancel keeps the list and the file
    onNextModal([](QWidget* w) { w->findChild<QPushButton*>(QStringLiteral("btCancel"))->click(); });
    window.action("meColors")->trigger();
    EXPECT_EQ(GetPalettes()->count(), before - 1);
}

TEST_F(SettingsForms, FlatFieldCancelledInTheLightChooserLeavesLiveOnSourceZero) {
    TfmMain window;
    window.show();
    window.applicationActivated();
    // Starts away from source 0 where there is more than one source, so that the 0 at the end is
    // the command's doing. With a single source the page is 0 all along.
    window.setLiveSourcePage(window.liveSourceCount() > 1 ? 1 : 0);
    // For the same reason the window starts on another page than Live.
    window.selectPage(pgProtocols);
    bool asked = false;
    onNextModal([&](QWidget* w) {
        asked = w->objectName() == "TfmSelectLight";
        // Ends the dialog as Escape or Cancel would. The cast relies on the modal being a QDialog.
        static_cast<QDialog*>(w)->reject();
    });
    window.action("meLightCalibration")->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(window.activePage(), int(pgLive));
    EXPECT_EQ(window.liveSourcePage(), 0);
}

TEST_F(SettingsForms, AboutBoxNamesTheProgramAndShowsCreditsOnShiftClick) {
    Prompt prompt;
    TfmAbout about(nullptr, std::string(VX_BUNDLE_DIR) + "/Verdilux7");
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.size(), QSize(458, 244));
    EXPECT_EQ(about.lbName->text(), "Verdilux7");
    EXPECT_EQ(about.lbVersion->text().toStdString(), ko::TFileInfo().getValue("FileVersion"));
    // Two empty strings would pass the comparison above, so the version must also hold some text.
    EXPECT_FALSE(about.lbVersion->text().isEmpty());
    // The handler is called with the modifier as its argument, which needs no real mouse event. A
    // plain click must leave the prompt's list empty.
    about.ImageAboutMouseDown(Qt::NoModifier);
    EXPECT_TRUE(prompt.shown.empty());
    about.ImageAboutMouseDown(Qt::ShiftModifier);
    EXPECT_EQ(prompt.shown, std::vector<std::string>{kAboutCredits});
}

// The start registers "SMTP Logger" and "Numeric Constants", each made once
// when first asked for; the menu shows that one.
TEST(SettingsStartupForms, NumericConstantsCommandShowsTheFormMadeAtStartUp) {
    // The row has to be set before the program objects are built, because their start is what runs
    // it.
    setStartupRow("verdilux::createStartupForms", &createStartupForms);
    {
        // The inner block ends the objects' life before the last checks, which expect both forms
        // to be gone.
        vxtest::TProgramObjects objects;
        ASSERT_NE(fmSMTP(), nullptr);
        ASSERT_NE(fmNumericConstants(), nullptr);
        EXPECT_EQ(fmSMTP()->windowTitle(), "SMTP Logger");
        EXPECT_FALSE(fmNumericConstants()->isVisible());
        TfmMain window;
        QWidget* shown = nullptr;
        int rows = 0;
        // The form is modal, so its own Close button is clicked from in here to let the trigger
        // return. The rows are counted while it is open.
        onNextModal([&](QWidget* w) {
            shown = w;
            rows = fmNumericConstants()->GridConstant->rowCount();
            fmNumericConstants()->btClose->click();
        });
        window.action("NumericConstants1")->trigger();
        // Compares the pointers: the command has to show the form made at the start and not a
        // second one like it.
        EXPECT_EQ(shown, fmNumericConstants());
        EXPECT_GE(rows, 1);  // filled as it showed
    }
    // Takes the row out again, so that program objects built by later tests do not create these
    // forms.
    setStartupRow("verdilux::createStartupForms", nullptr);
    EXPECT_EQ(fmSMTP(), nullptr);
    EXPECT_EQ(fmNumericConstants(), nullptr);
}

namespace settings_forms_tests {

// An SMTP peer on 127.0.0.1 that refuses every client at its greeting, as
// a server refuses a relay it does not serve.
const char* const REFUSING_SMTP = R"(
import socket, threading
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
def serve(c):
    try:
        c.sendall(b'554 5.7.1 no service for this client\r\n')
        while c.recv(1024):
            pass
    except OSError:
        pass
    c.close()
while True:
    c, _ = server.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

}  // namespace settings_forms_tests

// The SMTP Logger page's Test against a server that cannot be reached and
// one that refuses the client: the box says "Unable to send e-mail" and
// then the reason the log's line gives.
TEST_F(SettingsForms, TheSmtpTestsBoxSaysWhyNoMailWentOut) {
    // The script binds port 0, lets the system pick a free port and prints it; that number arrives
    // in refusingPort. An empty result means the peer is up.
    pid_t peer = 0;
    int refusingPort = 0;
    ASSERT_EQ(vxtest::startPortServer({"/usr/bin/python3", "-c", REFUSING_SMTP}, peer, refusingPort, 30000), "");
    const vxtest::AtScopeEnd stop([&] { vxtest::stopPortServer(peer); });
    // a port bound on 127.0.0.1 that nobody listens on
    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The port in `a` is still 0 here, which asks the system for a free one; getsockname then
    // writes the chosen port back into `a` for the table of cases.
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const vxtest::AtScopeEnd unbind([&] { ::close(closed); });

    const struct {
        int port;
        const char* reason;
    } cases[] = {{ntohs(a.sin_port), "SMTP: Couldn't connect to server"}, {refusingPort, "SMTP: Weird server reply"}};
    // Runs parallel to cases: entry 0 belongs to the closed port, entry 1 to the peer that
    // refuses.
    const char* const detail[] = {"127.0.0.1", "response: 554"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        TfmSMTP page;
        page.show();
        page.EditServer->setText(QStringLiteral("127.0.0.1"));
        page.IntEditPort->SetValue(c.port);
        page.EditUser->setText(QStringLiteral("op"));
        page.EditPassword->setText(QStringLiteral("Secret-Pass-77"));
        page.EditRecepient->setText(QStringLiteral("lab@example.org"));
        // The capture and the answer to the box must both be in place before the click, which
        // writes the log line and opens the box.
        vxtest::LogCapture log;
        QString box;
        answerNextBox(box);
        page.Button2->click();
        std::string logged;
        // Keeps only what follows the fixed beginning of the page's own line, so that this text
        // can be compared with the box.
        for (const auto& line : log.lines())
            if (line.name == "TfmSMTP" && line.message.starts_with("test mail not sent: "))
                logged = line.message.substr(std::string("test mail not sent: ").size());
        ASSERT_FALSE(logged.empty()) << "the log has no line of the failed test";
        EXPECT_TRUE(logged.starts_with(c.reason)) << logged;
        // libcurl's words for the transfer: the address, the server's reply
        EXPECT_NE(logged.find(detail[&c - cases]), std::string::npos) << logged;
        // The reason goes into the log and onto the screen, so the password typed above must not
        // appear in it.
        EXPECT_EQ(logged.find("Secret-Pass-77"), std::string::npos) << logged;
        EXPECT_EQ(box.toStdString(), "Unable to send e-mail: " + logged);
    }
}
