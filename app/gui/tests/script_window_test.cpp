// The main window's script commands through its own dialogs (offscreen):
// "Multiple" answered 2 and 1 s in the repeat dialog and a folder in the
// folder dialog records two measurements on the simulated camera and saves
// two archives; the bar-code dialog's text and the clock in the user's
// formats reach the script.
#include "app/gui/main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>

#include "app/gui/preproc_dialogs.h"
#include "app/gui/tab_form.h"
#include "app/gui/tests/window_suite.h"
#include "app/main_window.h"
#include "app/tests/program_objects.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "gui/numeric_edit.h"
#include "gui/tests/modal.h"
#include "protocol/tests/protocol_test_util.h"
#include "protocol/protocol_manager.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace {

struct ScriptWindowEnds : TScriptCallback {
    ScriptWindowEnds() {
        onEnd = [this](scm::TScmBase* r) { ends.push_back(r ? r->toString() : "<error>"); };
    }
    std::vector<std::string> ends;
};

class ScriptWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new vxtest::TProgramObjects(); }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        window = std::make_unique<TfmMain>();
        window->show();
        window->applicationActivated();
        GetScriptManager()->addCallback(&ends);
    }
    void TearDown() override {
        GetScriptManager()->removeCallback(&ends);
        window.reset();
    }
    // Runs the text to its end, serving the main-thread calls and the
    // window's events; the printed value.
    std::string run(const std::string& text) {
        const size_t before = ends.ends.size();
        EXPECT_TRUE(GetScriptManager()->run(text));
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (ends.ends.size() == before && std::chrono::steady_clock::now() < until) {
            ko::pumpSyncRequests(5);
            QApplication::processEvents();
        }
        return ends.ends.size() > before ? ends.ends.back() : "<timeout>";
    }

    // Writes the protocol a person will choose as `chosen`, loads `mine` and
    // types into it in the window's editor; `typed` gets the modified text.
    void typeOverAProtocol(const std::string& chosen, const std::string& mine, std::string& typed) {
        vxtest::writeBytes(chosen, "; the chosen protocol\ninclude default.inc\ninclude light.inc\n<0s>=>mflash\n");
        auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));
        ASSERT_NE(protocols, nullptr);
        ASSERT_TRUE(GetProtocols()->loadFromFile(mine));
        QTest::keyClicks(protocols->Editor, QStringLiteral("; typed "));
        ASSERT_TRUE(GetProtocols()->isModified());
        typed = GetProtocols()->getSource();
    }

    static vxtest::TProgramObjects* dir;
    std::unique_ptr<TfmMain> window;
    ScriptWindowEnds ends;
};

vxtest::TProgramObjects* ScriptWindow::dir = nullptr;

}  // namespace

TEST_F(ScriptWindow, TheBarCodeDialogAndTheClock) {
    onNextModal([](QWidget* w) {
        auto* form = dynamic_cast<TfmBarCode*>(w);
        ASSERT_NE(form, nullptr);
        QTest::keyClicks(form->edBarCode, QStringLiteral("P-17"));
        QTest::keyClick(form->edBarCode, Qt::Key_Return);
    });
    EXPECT_EQ(run("(read-barcode)"), "\"P-17\"");
    onNextModal([](QWidget* w) { QTest::mouseClick(dynamic_cast<TfmBarCode*>(w)->Button2, Qt::LeftButton); });
    EXPECT_EQ(run("(read-barcode)"), "()");
    // the locale's date and time, its separators and blanks as '-'
    const std::string stamp = run("(current-time)");
    EXPECT_TRUE(std::regex_match(stamp, std::regex("\"[0-9A-Za-z_-]+\""))) << stamp;
    EXPECT_EQ(stamp.find_first_of(" .:/"), std::string::npos) << stamp;
}

TEST_F(ScriptWindow, MultipleAnsweredInTheWindowsDialogsSavesTwoArchives) {
    const std::string folder = dir->path() + "/multiple";
    std::filesystem::create_directories(folder);
    GetProtocols()->setText("include default.inc\ninclude light.inc\nTS=20ms\n<0s..0.1s every 20ms>=>mflash\n");
    EXPECT_EQ(run("(define p (current-protocol)) (list (compile-protocol p) (upload-protocol p))"), "(#t #t)");

    TScriptList* list = GetScriptManager()->getMultipleList();
    std::string code;
    for (int i = 0; i < list->count(); ++i)
        if (list->getName(i) == "Multiple") code = list->getCode(i);
    ASSERT_FALSE(code.empty()) << "the built-in scripts are in the program folder";
    onNextModal([folder](QWidget* w) {
        auto* form = dynamic_cast<TfmMultiple*>(w);
        ASSERT_NE(form, nullptr);
        form->edRepeatCount->SetValue(2);
        form->edRepeatDelay->SetValue(1);
        onNextModal(
            [folder](QWidget* modal) {
                auto* files = qobject_cast<QFileDialog*>(modal);
                ASSERT_NE(files, nullptr);
                files->setDirectory(QString::fromStdString(folder));
                files->selectFile(QString::fromStdString(folder));
                static_cast<QDialog*>(files)->accept();
            },
            form);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(run(code), "(0 . 2)");
    int archives = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        ASSERT_EQ(e.path().extension(), ".tar") << e.path();
        EXPECT_NE(vxtest::shellRun("tar -tf '" + e.path().string() + "'").find("./camera0/0.dumm"), std::string::npos);
        ++archives;
    }
    EXPECT_EQ(archives, 2);
}

// A script's open-protocol over a protocol typed in the window's editor: the
// file is chosen in the window's own file dialog, the typed text goes to a
// recovery file in the documents folder (nobody is asked while a script
// runs), and the chosen file stands in the editor with its name.
TEST_F(ScriptWindow, OpenProtocolOverATypedTextKeepsItAndLoadsTheChosenFile) {
    namespace fs = std::filesystem;
    const std::string folder = dir->path() + "/open-over-typed";
    const std::string documents = folder + "/Documents";
    fs::create_directories(folder);
    struct Gone {
        std::string folder;
        ~Gone() { fs::remove_all(folder); }
    } gone{folder};
    vxtest::ScopedEnv documentsFolder("XDG_DOCUMENTS_DIR", documents);
    const std::string chosen = folder + "/chosen.p";
    const std::string mine = std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p";
    std::string typed;
    ASSERT_NO_FATAL_FAILURE(typeOverAProtocol(chosen, mine, typed));
    auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));

    int dialogs = 0;
    onNextModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr) << vxtest::describeModal(modal);
        ++dialogs;
        files->setDirectory(QString::fromStdString(folder));
        files->selectFile(QString::fromStdString(chosen));
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_EQ(run("(empty-protocol? (open-protocol))"), "#f");
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(GetProtocols()->fileName, chosen);
    EXPECT_NE(protocols->Editor->toPlainText().indexOf(QStringLiteral("; the chosen protocol")), -1);
    std::vector<std::string> kept;
    if (fs::is_directory(documents))
        for (const auto& e : fs::directory_iterator(documents)) kept.push_back(e.path().string());
    ASSERT_EQ(kept.size(), 1u) << "the typed text was not kept";
    EXPECT_EQ(fs::path(kept[0]).filename().string().rfind("fvfm-recovered-", 0), 0u) << kept[0];
    EXPECT_EQ(vxtest::readFile(kept[0]), typed);
    EXPECT_NE(typed.find("; typed "), std::string::npos);
    GetProtocols()->newProtocol();
}

// What began while open-protocol's file dialog was open decides once the
// person has answered it: the window's close (as the desktop session's end
// closes it, the dialog still open) answered Yes, which stops the script and
// closes the window once it has ended, or SIGTERM served in the same turn of
// the window's events as the person's Open. Either way the chosen file is
// not loaded: the script, stopped, ends without it, and the person's typed
// text stays in the editor under its own name, for the close to ask about
// or the end to keep.
TEST_F(ScriptWindow, OpenProtocolLoadsNothingOnceAnEndBeganWhileItsFileDialogWasOpen) {
    namespace fs = std::filesystem;
    enum Meanwhile { closeAnsweredYes, signalWithTheAnswer };
    const struct {
        const char* name;
        Meanwhile meanwhile;
    } cases[] = {
        {"the close answered Yes", closeAnsweredYes},
        {"SIGTERM with the answer", signalWithTheAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window) SetUp();
        const std::string folder = dir->path() + "/open-while-ending";
        const std::string documents = folder + "/Documents";
        fs::create_directories(folder);
        const vxtest::AtScopeEnd gone([&] {
            GetProtocols()->newProtocol();
            fs::remove_all(folder);
        });
        vxtest::ScopedEnv documentsFolder("XDG_DOCUMENTS_DIR", documents);
        const std::string chosen = folder + "/chosen.p";
        const std::string mine = std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p";
        std::string typed;
        ASSERT_NO_FATAL_FAILURE(typeOverAProtocol(chosen, mine, typed));
        auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));

        // the person: at the file dialog the end begins; the close's question
        // is answered Yes, then the file is chosen in the dialog; a later
        // question about the typed text is answered Cancel (the window stays)
        QStringList seen;
        bool ended = false;
        QTimer person;
        QObject::connect(&person, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << box->text();
                const bool stop = box->text() == QStringLiteral("A script is running. Stop it and exit?");
                QAbstractButton* answer = box->button(stop ? QMessageBox::Yes : QMessageBox::Cancel);
                if (answer)
                    answer->click();
                else
                    box->reject();
                return;
            }
            auto* files = qobject_cast<QFileDialog*>(modal);
            if (!files) return;
            if (c.meanwhile == closeAnsweredYes && !ended) {
                ended = true;
                seen << QStringLiteral("file dialog");
                QTimer::singleShot(0, window.get(), [this] { window->close(); });
                return;
            }
            if (c.meanwhile == signalWithTheAnswer) seen << QStringLiteral("file dialog");
            files->setDirectory(QString::fromStdString(folder));
            files->selectFile(QString::fromStdString(chosen));
            static_cast<QDialog*>(files)->accept();
            if (c.meanwhile == signalWithTheAnswer) window->endBySignal(SIGTERM);
        });
        person.start(5);
        // the end stopped the script: it ends without the protocol
        EXPECT_NE(run("(open-protocol)"), "<timeout>");
        // the end the close or the signal began is served once the script
        // has ended
        if (c.meanwhile == signalWithTheAnswer)
            EXPECT_TRUE(vxtest::serveWindowUntil([&] { return window->endedBySignal(); }));
        else
            EXPECT_TRUE(vxtest::serveWindowUntil([&] { return seen.size() >= 3 || !window->isVisible(); }));
        person.stop();

        // nothing of the chosen file reached the editor
        EXPECT_EQ(GetProtocols()->fileName, mine);
        EXPECT_EQ(GetProtocols()->getSource(), typed);
        EXPECT_EQ(protocols->Editor->toPlainText().indexOf(QStringLiteral("; the chosen protocol")), -1);
        std::vector<std::string> kept;
        if (fs::is_directory(documents))
            for (const auto& e : fs::directory_iterator(documents)) kept.push_back(e.path().string());
        if (c.meanwhile == closeAnsweredYes) {
            // the typed text is the person's to save: the close asks again
            EXPECT_EQ(seen.join(" | ").toStdString(),
                      "file dialog | A script is running. Stop it and exit? | Save change to protocol?");
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(GetProtocols()->isModified());
            EXPECT_EQ(kept, std::vector<std::string>{}) << "a recovery file while the person could answer";
        } else {
            // nobody answers an end by signal: it keeps the typed text
            EXPECT_EQ(seen.join(" | ").toStdString(), "file dialog");
            EXPECT_FALSE(window->isVisible());
            ASSERT_EQ(kept.size(), 1u) << "the typed text was not kept";
            EXPECT_EQ(fs::path(kept[0]).filename().string().rfind("fvfm-recovered-", 0), 0u) << kept[0];
            EXPECT_EQ(vxtest::readFile(kept[0]), typed);
        }
        TearDown();
    }
}
