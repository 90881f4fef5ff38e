// What the main window asks before a person's work goes (offscreen, the
// program's real start): the protocol and script editors' changed texts on
// New, Open, Exit and the close box and the protocol's on Experiment >
// Open, the wizards and Load From DB, an Open of a file larger than any
// source, and a Start whose
// protocol does not compile, which says where and asks nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/gui/main_form.h"
#include "app/gui/tab_form.h"
#include "app/gui/tests/window_program.h"
#include "app/gui/tests/window_suite.h"
#include "base/source_text.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "gui/sync_bridge.h"
#include "gui/tests/modal.h"
#include "protocol/protocol_manager.h"
#include "scripting/msgbus/remote_control.h"
#include "scripting/msgbus/vx_service.h"
#include "scripting/script_manager.h"

using namespace verdilux;
namespace fs = std::filesystem;

namespace {

class WindowQuestions : public vxtest::WindowSuite {};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The questions among the modal windows seen.
QStringList questionsIn(const QStringList& seen) { return seen.filter(QRegularExpression(QStringLiteral("^\\? "))); }

// What the person types into an editor, at its end.
constexpr const char* kTyped = "; typed";

}  // namespace

TEST_F(WindowQuestions, TheEditorsAskBeforeTheirChangedTextGoes) {
    auto window = started();
    GetExperiment()->newExperiment();
    auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));
    auto* scripts = dynamic_cast<TEditorTab*>(window->tab(pgScripts));
    ASSERT_NE(protocols, nullptr);
    ASSERT_NE(scripts, nullptr);
    const std::string home = dir->path() + "/editors";
    fs::create_directories(home);

    struct Editor {
        TEditorTab* tab;
        int page;
        const char* question;
        std::string first, second;  // the texts of its two files
        std::string extension;
        std::function<bool(const std::string&)> load;
        std::function<void()> makeNew;
        std::function<std::string()> fileName;
    };
    const std::string protocol = vxtest::readFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p");
    const Editor editors[] = {
        {protocols, pgProtocols, "Save change to protocol?", protocol, "; the second protocol\n" + protocol, ".p",
         [](const std::string& path) { return GetProtocols()->loadFromFile(path); },
         [] { GetProtocols()->newProtocol(); }, [] { return GetProtocols()->fileName; }},
        {scripts, pgScripts, "Save change to script?", "(display \"first\")\n", "(display \"second\")\n", ".scm",
         [](const std::string& path) { return GetScriptManager()->loadScript(path); },
         [] { GetScriptManager()->newScript(); }, [] { return GetScriptManager()->fileName; }},
    };
    const auto firstFile = [&](const Editor& e) { return home + "/first" + e.extension; };
    const auto secondFile = [&](const Editor& e) { return home + "/second" + e.extension; };
    const auto goneFile = [&](const Editor& e) { return home + "/gone/first" + e.extension; };
    const auto modified = [](const Editor& e) { return e.tab->Editor->document()->isModified(); };
    const auto click = [&](const Editor& e, const char* button) {
        window->setPage(e.page);
        auto* b = e.tab->findChild<QToolButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        b->click();
    };

    enum Kind { newText, openFile, exitProgram };
    struct Command {
        const char* name;
        int editor;
        Kind kind;
        std::function<void()> run;
    };
    const auto exitMenu = [&] { window->action("meExit")->trigger(); };
    const auto closeBox = [&] { window->close(); };
    const Command commands[] = {
        {"Protocols > New", 0, newText, [&] { window->action("meNewProt")->trigger(); }},
        {"New Protocol", 0, newText, [&] { click(editors[0], "sbNewProt"); }},
        {"Protocols > Open", 0, openFile, [&] { window->action("meOpenProt")->trigger(); }},
        {"Open Protocol", 0, openFile, [&] { click(editors[0], "sbOpenProt"); }},
        {"Exit", 0, exitProgram, exitMenu},
        {"close box", 0, exitProgram, closeBox},
        {"New Script", 1, newText, [&] { click(editors[1], "sbNewScript"); }},
        {"Open Script", 1, openFile, [&] { click(editors[1], "sbOpenScript"); }},
        {"Exit", 1, exitProgram, exitMenu},
        {"close box", 1, exitProgram, closeBox},
    };

    // where the edited text comes from
    enum From { aFile, untitled, aFolderGone };
    const struct {
        const char* name;
        bool typed;
        From from;
        QMessageBox::StandardButton answer;
        bool goesOn;
        bool saved;  // the file holds the typed text
        bool failureShown;
    } situations[] = {
        {"unchanged", false, aFile, QMessageBox::Cancel, true, false, false},
        {"Yes", true, aFile, QMessageBox::Yes, true, true, false},
        {"No", true, aFile, QMessageBox::No, true, false, false},
        {"Cancel", true, aFile, QMessageBox::Cancel, false, false, false},
        {"Yes, Save As cancelled", true, untitled, QMessageBox::Yes, false, false, false},
        {"Yes, the save fails", true, aFolderGone, QMessageBox::Yes, false, false, true},
    };

    for (const Command& c : commands) {
        const Editor& e = editors[c.editor];
        const Editor& other = editors[1 - c.editor];
        for (const auto& s : situations) {
            SCOPED_TRACE(std::string(c.name) + " (" + e.question + ") " + s.name);
            // both editors hold a file as it was opened
            for (const Editor* each : {&e, &other}) {
                writeText(firstFile(*each), each->first);
                writeText(secondFile(*each), each->second);
                ASSERT_TRUE(each->load(firstFile(*each)));
            }
            if (s.from == untitled) e.makeNew();
            if (s.from == aFolderGone) {
                fs::create_directories(home + "/gone");
                writeText(goneFile(e), e.first);
                ASSERT_TRUE(e.load(goneFile(e)));
                fs::remove_all(home + "/gone");
            }
            ASSERT_FALSE(modified(e));
            ASSERT_FALSE(modified(other));
            if (s.typed) {
                e.tab->Editor->moveCursor(QTextCursor::End);
                QTest::keyClicks(e.tab->Editor, QString::fromLatin1(kTyped));
                ASSERT_TRUE(modified(e));
            }
            const QString text = e.tab->Editor->toPlainText();
            const std::string file = e.fileName();

            ModalAnswers modals(s.answer, QString::fromStdString(secondFile(e)));
            c.run();

            EXPECT_EQ(questionsIn(modals.seen),
                      s.typed ? QStringList{QStringLiteral("? ") + QString::fromLatin1(e.question)} : QStringList())
                << modals.seen.join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(!modals.seen.filter(QRegularExpression(QStringLiteral("^! "))).isEmpty(), s.failureShown)
                << modals.seen.join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(vxtest::readFile(firstFile(e)).find(kTyped) != std::string::npos, s.saved);
            if (!s.goesOn) {
                EXPECT_EQ(e.tab->Editor->toPlainText(), text);
                EXPECT_EQ(e.fileName(), file);
                EXPECT_TRUE(modified(e));
                EXPECT_TRUE(window->isVisible());
                // nothing else was asked: no file dialog of the Open
                EXPECT_FALSE(modals.seen.contains(QStringLiteral("open")));
            } else if (c.kind == newText) {
                EXPECT_EQ(e.fileName(), "Untitled");
                EXPECT_FALSE(e.tab->Editor->toPlainText().contains(QString::fromLatin1(kTyped)));
                EXPECT_FALSE(modified(e));
                EXPECT_TRUE(window->isVisible());
            } else if (c.kind == openFile) {
                EXPECT_EQ(e.fileName(), secondFile(e));
                EXPECT_TRUE(e.tab->Editor->toPlainText().contains(QStringLiteral("second")));
                EXPECT_FALSE(modified(e));
            } else {
                EXPECT_FALSE(window->isVisible());
            }
            // the next case starts with the window shown, and without the
            // quit the last window's close posts
            if (!window->isVisible()) window->show();
            QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        }
    }
    // later windows start from unchanged editors
    for (const Editor& e : editors) e.makeNew();
    fs::remove_all(home);
}

TEST_F(WindowQuestions, AStartWhoseProtocolDoesNotCompileSaysWhereAndAsksNothing) {
    auto window = started();
    auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));
    ASSERT_NE(protocols, nullptr);
    // a person's unsaved work: an archive the command-line programs measured
    const std::string home = dir->path() + "/start";
    const std::string archive = home + "/exp.tar";
    const std::string bin = VX_BUNDLE_DIR;
    ASSERT_EQ(vxtest::shellRun(bin + "/vx-framegen " + home + "/frames >/dev/null && " + bin + "/vx-measure --frames " +
                               home + "/frames " + bin + "/protocols/fvfm.p " + archive + " >/dev/null"),
              "");
    ASSERT_TRUE(GetExperiment()->openFile(archive));
    for (int i = 0; i < 20; ++i) {
        ko::pumpSyncRequests(5);
        QApplication::processEvents();
    }
    const int32_t frames = GetExpData()->Frames.count();
    ASSERT_GT(frames, 0);
    window->updateControls();
    ASSERT_TRUE(window->action("btRun")->isEnabled());

    // the example protocol with a line the compiler does not know, from a
    // file and typed into a new one
    const std::string broken = home + "/broken.p";
    writeText(broken, vxtest::readFile(bin + "/protocols/fvfm.p") + "<3s>=>noSuchEvent\n");
    const struct {
        const char* name;  // as the messages name the protocol
        std::function<void()> open;
    } cases[] = {
        {"file", [&] { ASSERT_TRUE(GetProtocols()->loadFromFile(broken)); }},
        {"Untitled",
         [&] {
             GetProtocols()->newProtocol();
             protocols->Editor->appendPlainText(QStringLiteral("<3s>=>noSuchEvent"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        const std::string name = std::string(c.name) == "file" ? broken : "Untitled";
        // the line of the unknown event, counted from 1
        const QStringList lines = protocols->Editor->toPlainText().split(QLatin1Char('\n'));
        const int line = int(lines.indexOf(QStringLiteral("<3s>=>noSuchEvent"))) + 1;
        ASSERT_GT(line, 0);
        window->setPage(pgResult);
        GetExpData()->setModified(true);

        vxtest::LogCapture log;
        ModalAnswers modals(QMessageBox::Cancel);
        window->action("btRun")->trigger();

        // one box, no question: the compiler's first message with the
        // protocol's name and line
        ASSERT_EQ(modals.seen.size(), 1) << modals.seen.join(QStringLiteral(" | ")).toStdString();
        const std::string shown = modals.seen[0].toStdString();
        const std::string where = "! Protocol is Wrong: " + name + ":" + std::to_string(line) + ": error: ";
        EXPECT_EQ(shown.rfind(where, 0), 0u) << shown;
        EXPECT_NE(shown.find("noSuchEvent"), std::string::npos) << shown;
        EXPECT_EQ(log.count("TfmMain", "btRunClick -> " + shown.substr(2), ko::LOG_ERROR), 1);
        // the compiler's run names its temporary file; no message points into it
        for (const std::string& l : log.texts()) EXPECT_EQ(l.find("$$$code.$$$:"), std::string::npos) << l;
        // the Protocols page shows the messages; the experiment is as it was
        EXPECT_EQ(window->activePage(), pgProtocols);
        EXPECT_TRUE(protocols->Messages->toPlainText().contains(
            QString::fromStdString(name + ":" + std::to_string(line) + ": error: ")));
        EXPECT_EQ(GetExperiment()->getFileName(), archive);
        EXPECT_EQ(GetExpData()->Frames.count(), frames);
        EXPECT_TRUE(GetExpData()->isModified());
    }
    GetExpData()->setModified(false);
    GetExperiment()->newExperiment();
    GetProtocols()->newProtocol();
    fs::remove_all(home);
}

// Experiment > Open puts the archive's protocol into the editor. A changed
// text is asked about first (after the experiment, as closing asks), Cancel
// keeps everything and opens nothing; the archive's protocol then stands as
// "Untitled", so that a later Save asks where instead of writing it over the
// person's own file.
TEST_F(WindowQuestions, AnExperimentsOpenAsksAboutTheChangedProtocolAndHoldsItsProtocolUntitled) {
    auto window = started();
    auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));
    ASSERT_NE(protocols, nullptr);
    const std::string home = dir->path() + "/archive-protocol";
    const std::string archive = home + "/exp.tar";
    const std::string bin = VX_BUNDLE_DIR;
    // an archive measured with the example protocol
    ASSERT_EQ(vxtest::shellRun(bin + "/vx-framegen " + home + "/frames >/dev/null && " + bin + "/vx-measure --frames " +
                               home + "/frames " + bin + "/protocols/fvfm.p " + archive + " >/dev/null"),
              "");
    const QString archived = QStringLiteral("; Maximum quantum yield of photosystem II");
    // the person's own protocol file
    const std::string own = home + "/other.p";
    const std::string ownText = "; my own protocol\nTS=20ms\n<0s>=>mflash\n";
    const QString experimentQuestion = QStringLiteral("? Save change to experiment?");
    const QString protocolQuestion = QStringLiteral("? Save change to protocol?");

    const struct {
        const char* name;
        bool experimentModified;
        bool typed;
        QMessageBox::StandardButton answer;
        QStringList questions;
        bool opened;
        bool saved;  // the own file holds the typed text
    } cases[] = {
        {"unchanged", false, false, QMessageBox::Cancel, {}, true, false},
        {"Cancel", false, true, QMessageBox::Cancel, {protocolQuestion}, false, false},
        {"No", false, true, QMessageBox::No, {protocolQuestion}, true, false},
        {"Yes", false, true, QMessageBox::Yes, {protocolQuestion}, true, true},
        {"the experiment too, No", true, true, QMessageBox::No, {experimentQuestion, protocolQuestion}, true, false},
        {"the experiment too, Cancel", true, true, QMessageBox::Cancel, {experimentQuestion}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetExperiment()->newExperiment();
        if (c.experimentModified) {
            ASSERT_TRUE(GetExperiment()->openFile(archive));
            GetExpData()->setModified(true);
        }
        const std::string experiment = GetExperiment()->getFileName();
        writeText(own, ownText);
        ASSERT_TRUE(GetProtocols()->loadFromFile(own));
        if (c.typed) {
            protocols->Editor->moveCursor(QTextCursor::End);
            QTest::keyClicks(protocols->Editor, QString::fromLatin1(kTyped));
        }
        ASSERT_EQ(protocols->Editor->document()->isModified(), c.typed);
        const QString text = protocols->Editor->toPlainText();

        {
            ModalAnswers modals(c.answer, QString::fromStdString(archive));
            window->action("meOpenTar")->trigger();
            EXPECT_EQ(questionsIn(modals.seen), c.questions) << modals.seen.join(QStringLiteral(" | ")).toStdString();
            // the file dialog comes after the questions, only when they let it
            EXPECT_EQ(modals.seen.contains(QStringLiteral("open")), c.opened)
                << modals.seen.join(QStringLiteral(" | ")).toStdString();
        }
        EXPECT_EQ(vxtest::readFile(own).find(kTyped) != std::string::npos, c.saved);
        if (!c.opened) {
            EXPECT_EQ(protocols->Editor->toPlainText(), text);
            EXPECT_EQ(GetProtocols()->fileName, own);
            EXPECT_TRUE(protocols->Editor->document()->isModified());
            EXPECT_EQ(GetExperiment()->getFileName(), experiment);
            continue;
        }
        vxtest::serveWindowUntil([&] { return protocols->Editor->toPlainText().startsWith(archived); });
        EXPECT_EQ(GetExperiment()->getFileName(), archive);
        EXPECT_TRUE(protocols->Editor->toPlainText().startsWith(archived))
            << protocols->Editor->toPlainText().left(200).toStdString();
        EXPECT_EQ(GetProtocols()->fileName, "Untitled");
        EXPECT_FALSE(protocols->Editor->document()->isModified());
        // as the page's status line says
        auto* page = dynamic_cast<TProtocolTab*>(protocols);
        ASSERT_NE(page, nullptr);
        page->updateStatus();
        EXPECT_EQ(page->statusText(3), QStringLiteral("File: Untitled"));
        EXPECT_EQ(page->statusText(1), QString());

        // Save asks where; the own file stays as it was
        const std::string kept = vxtest::readFile(own);
        ModalAnswers modals(QMessageBox::Cancel);
        window->action("meSaveProt")->trigger();
        EXPECT_EQ(modals.seen, QStringList{QStringLiteral("save")});
        EXPECT_EQ(vxtest::readFile(own), kept);
    }
    GetExpData()->setModified(false);
    GetExperiment()->newExperiment();
    GetProtocols()->newProtocol();
    fs::remove_all(home);
}

// A file larger than any protocol or script may be, opened in its editor, is
// refused with the size in the error box, read no further; the editor keeps
// its text, its file name and its changes.
// The wizards and Protocols > Load From DB put another program's protocol
// into the editor. A changed text is asked about first, as Protocols > Open
// asks: Cancel runs no program and keeps the text and its file name; No lets
// the program's protocol in.
TEST_F(WindowQuestions, TheWizardsAndLoadFromDbAskBeforeTheirProtocolReplacesAChangedText) {
    auto window = started();
    auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));
    ASSERT_NE(protocols, nullptr);
    const std::string home = dir->path() + "/wizards";
    // a program folder whose protocol programs note that they ran
    const std::string programs = home + "/programs";
    fs::create_directories(programs + "/utils");
    const auto program = [&](const std::string& name, const std::string& output) {
        const std::string path = programs + "/" + name;
        writeText(path, "#!/bin/sh\necho ran >> '" + home + "/ran'\nprintf '" + output + "'\n");
        fs::permissions(path, fs::perms::owner_all);
    };
    program("Stepsmith", "; from the wizard\\nTS=20ms\\n\\000");
    program("DbStepsmith", "Stored\\n; from the database wizard\\nTS=20ms\\n");
    program("utils/DbFetchsmith", "Fetched\\n; from the database\\nTS=20ms\\n");
    const std::string bundle = getProgramDir();
    setProgramDir(programs);
    const std::string own = home + "/own.p";
    // the database commands are offered with the database wizard on
    ko::getBoolVar("cfg.options.db-wizard")->set(true);
    window->updateControls();
    vxtest::AtScopeEnd restore([&] {
        setProgramDir(bundle);
        ko::getBoolVar("cfg.options.db-wizard")->set(false);
        window->updateControls();
        GetProtocols()->newProtocol();
        fs::remove_all(home);
    });

    const auto click = [&](const char* name) {
        window->setPage(pgProtocols);
        auto* b = protocols->findChild<QToolButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    };
    const struct {
        const char* name;
        std::function<void()> run;
        const char* comment;  // the first line the program's protocol has
    } commands[] = {
        {"Protocols > Wizard", [&] { window->action("meWizard")->trigger(); }, "; from the wizard"},
        {"Run Wizard", [&] { click("sbWizard"); }, "; from the wizard"},
        {"Protocol and Menu Wizard", [&] { window->action("btWizard")->trigger(); }, "; from the wizard"},
        {"the database wizard", [&] { window->getCommands().btGrWizardClick(); }, "; from the database wizard"},
        {"Protocols > Load From DB", [&] { window->action("meLoadFromDB")->trigger(); }, "; from the database"},
    };
    for (const auto& c : commands) {
        for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::No}) {
            SCOPED_TRACE(std::string(c.name) + (answer == QMessageBox::No ? ", No" : ", Cancel"));
            fs::remove(home + "/ran");
            window->setPage(pgProtocols);
            writeText(own, "; my own protocol\nTS=20ms\n<0s>=>mflash\n");
            ASSERT_TRUE(GetProtocols()->loadFromFile(own));
            protocols->Editor->moveCursor(QTextCursor::End);
            QTest::keyClicks(protocols->Editor, QString::fromLatin1(kTyped));
            const QString typed = protocols->Editor->toPlainText();
            {
                ModalAnswers modals(answer);
                c.run();
                EXPECT_EQ(questionsIn(modals.seen), QStringList{QStringLiteral("? Save change to protocol?")})
                    << modals.seen.join(QStringLiteral(" | ")).toStdString();
            }
            if (answer == QMessageBox::Cancel) {
                EXPECT_FALSE(fs::exists(home + "/ran")) << "the program ran";
                EXPECT_EQ(protocols->Editor->toPlainText(), typed);
                EXPECT_EQ(GetProtocols()->fileName, own);
                EXPECT_TRUE(protocols->Editor->document()->isModified());
            } else {
                EXPECT_EQ(vxtest::readFile(home + "/ran"), "ran\n");
                EXPECT_TRUE(protocols->Editor->toPlainText().startsWith(QString::fromLatin1(c.comment)))
                    << protocols->Editor->toPlainText().toStdString();
                EXPECT_NE(GetProtocols()->fileName, own);
            }
            EXPECT_EQ(vxtest::readFile(own), "; my own protocol\nTS=20ms\n<0s>=>mflash\n");
        }
    }
}

TEST_F(WindowQuestions, AnOpenOfAFileLargerThanAnySourceIsToldAndKeepsTheEditor) {
    auto window = started();
    GetExperiment()->newExperiment();
    const std::string home = dir->path() + "/huge-sources";
    fs::create_directories(home);
    const struct {
        const char* what;
        int page;
        const char* file;
        const char* kind;
        std::function<bool(const std::string&)> load;
        std::function<std::string()> fileName;
        std::function<void()> open;
    } cases[] = {
        {"Protocols > Open", pgProtocols, "huge.p", "Protocol",
         [](const std::string& path) { return GetProtocols()->loadFromFile(path); },
         [] { return GetProtocols()->fileName; }, [&] { window->action("meOpenProt")->trigger(); }},
        {"Open Script", pgScripts, "huge.scm", "Script",
         [](const std::string& path) { return GetScriptManager()->loadScript(path); },
         [] { return GetScriptManager()->fileName; },
         [&] {
             auto* b = window->tab(pgScripts)->findChild<QToolButton*>("sbOpenScript");
             ASSERT_NE(b, nullptr);
             b->click();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* tab = dynamic_cast<TEditorTab*>(window->tab(c.page));
        ASSERT_NE(tab, nullptr);
        window->setPage(c.page);
        const std::string own = home + "/own" + fs::path(c.file).extension().string();
        writeText(own, "; own text\n");
        ASSERT_TRUE(c.load(own));
        tab->Editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(tab->Editor, QString::fromLatin1(kTyped));
        const QString text = tab->Editor->toPlainText();
        // larger than the cap, without writing its bytes
        const std::string huge = home + "/" + c.file;
        writeText(huge, "; huge\n");
        ASSERT_EQ(::truncate(huge.c_str(), off_t(ko::kMaxSourceSize) + 1), 0);

        // No lets the Open go on to its file, which changes nothing
        ModalAnswers modals(QMessageBox::No, QString::fromStdString(huge));
        c.open();
        const QString refusal = QString::fromStdString(std::string(c.kind) + " file '" + huge +
                                                       "' is larger than 16777216 bytes");
        const QStringList boxes = modals.seen.filter(QRegularExpression(QStringLiteral("^! ")));
        ASSERT_EQ(boxes.size(), 1) << modals.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(boxes.front().contains(refusal)) << boxes.front().toStdString();
        EXPECT_EQ(tab->Editor->toPlainText(), text);
        EXPECT_EQ(c.fileName(), own);
        EXPECT_TRUE(tab->Editor->document()->isModified());
    }
    GetProtocols()->newProtocol();
    GetScriptManager()->newScript();
    fs::remove_all(home);
}

namespace {

// The Python client's requests for work with the protocol file (remote_client.py
// "work"): its answers, a line "COMMAND RESULT TEXT" each.
std::string askForWork(int port, const std::string& protocol) {
    const std::string script = (fs::path(VX_TEST_DATA).parent_path() / "remote_client.py").string();
    return vxtest::shellRun("timeout 120 /usr/bin/python3 '" + script + "' " + std::to_string(port) + " work '" +
                            protocol + "' 2>&1");
}

// Remote control on, its server on a port the kernel picks, for the windows
// started while it lives; the settings go with it, also when the case
// fails. The server's calls on the main thread come through the
// application's loop, as in the program: the questions' loops serve them.
class RemoteControlOn {
public:
    RemoteControlOn() {
        TRegIniFile().WriteBool("Startup", "RemoteControl", true);
        TRegIniFile().WriteInteger("MsgServer", "Port", 0);
    }
    ~RemoteControlOn() {
        TRegIniFile().EraseSection("Startup");
        TRegIniFile().EraseSection("MsgServer");
    }
    RemoteControlOn(const RemoteControlOn&) = delete;
    RemoteControlOn& operator=(const RemoteControlOn&) = delete;
    // the port the window's server listens on, 0 when it does not
    static int port(TfmMain& window) {
        if (!window.getServer().isActive()) return 0;
        return static_cast<server::MsgServer&>(window.getServer()).messageServer().localPort();
    }

private:
    ko::TQtSyncBridge m_bridge;
};

// What the client hears for each request of askForWork while the window
// asks a person: a property's set is refused with 0, a call with the busy
// code.
std::string refusedWhileAsked() {
    const std::string busy = " Verdilux is Busy: a question is open in the window\n";
    std::string refused = "6 0" + busy;
    for (const int command : {52, 50, 100, 101, 54, 55}) refused += std::to_string(command) + " -100" + busy;
    return refused + "failures: 0\n";
}

}  // namespace

// A remote client that asks for work while a person is asked (the file
// dialog of Experiment > Open, the question of Start over an unsaved
// experiment): each request that would start, load, save or drop work is
// refused with the reason, nothing of the client's reaches the editor or
// the experiment, and the person's answer then goes on with the person's
// own work: Open keeps the experiment, Start measures the protocol on
// screen.
TEST_F(WindowQuestions, AClientsWorkIsRefusedWhileAPersonIsAsked) {
    const RemoteControlOn remote;
    auto window = started();
    const int port = RemoteControlOn::port(*window);
    ASSERT_GT(port, 0) << "the window's server does not listen";
    const std::string home = dir->path() + "/client-during-question";
    fs::create_directories(home);
    const std::string archive = vxtest::openUnsavedWork(*window, home);
    ASSERT_FALSE(archive.empty());
    const int32_t frames = GetExpData()->Frames.count();
    const std::string mine = home + "/mine.p";
    writeText(mine, std::string("; the person's protocol\n") + vxtest::kLongRunProtocol);
    ASSERT_TRUE(GetProtocols()->loadFromFile(mine));
    const std::string onScreen = GetProtocols()->getSource();
    const std::string theirs = std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p";
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    const std::string refused = refusedWhileAsked();

    for (const char* command : {"meOpenTar", "btRun"}) {
        SCOPED_TRACE(command);
        const bool start = std::string(command) == "btRun";
        std::string answers;
        std::atomic<bool> done{false};
        std::jthread client;
        QStringList seen;
        // the person: No to the experiment's question; at the question of
        // Start or the file dialog of Open the client asks meanwhile, and
        // the person answers once the client has had its answers
        QTimer person;
        QObject::connect(&person, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            auto* box = qobject_cast<QMessageBox*>(modal);
            const bool asking = start ? box != nullptr : qobject_cast<QFileDialog*>(modal) != nullptr;
            if (!asking) {
                if (box) {
                    seen << box->text();
                    box->button(QMessageBox::No)->click();
                }
                return;
            }
            if (!client.joinable()) {
                seen << (box ? box->text() : QStringLiteral("file dialog"));
                client = std::jthread([&] {
                    answers = askForWork(port, theirs);
                    done = true;
                });
                return;
            }
            if (!done) return;
            if (box)
                box->button(QMessageBox::No)->click();
            else
                static_cast<QDialog*>(modal)->reject();
        });
        person.start(5);
        window->action(command)->trigger();
        person.stop();
        if (client.joinable()) client.join();
        EXPECT_EQ(answers, refused);
        const QStringList asked = start ? QStringList{QStringLiteral("Save change to experiment?")}
                                        : QStringList{QStringLiteral("Save change to experiment?"),
                                                      QStringLiteral("file dialog")};
        EXPECT_EQ(seen, asked) << seen.join(" | ").toStdString();
        // nothing of the client's stays
        EXPECT_EQ(GetProtocols()->getSource(), onScreen);
        EXPECT_EQ(GetProtocols()->fileName, mine);
        EXPECT_FALSE(fs::exists(msgbus::TVxService::programDocumentsDir() + "/work.tar"));
        if (!start) {
            EXPECT_EQ(GetExpData()->Frames.count(), frames);
            EXPECT_TRUE(GetExpData()->isModified());
            continue;
        }
        // the person's No started the person's protocol
        ASSERT_TRUE(vxtest::serveWindowUntil([&] { return camera->getState() == 2; })) << "no run started";
        EXPECT_EQ(GetExpData()->Protocol.getProtocol(), onScreen);
        window->action("btStop")->trigger();
        EXPECT_TRUE(vxtest::serveWindowUntil([&] { return window->action("btRun")->isEnabled(); }));
    }
    window.reset();
    GetExperiment()->newExperiment();
}

// The close's own questions are asked as a window command's are: a remote
// client that asks for work while the close asks about the unsaved
// experiment, or asks "A measurement is running. Stop it and exit?", is
// refused with the reason for each request, and nothing of the client's
// reaches the editor, the experiment or the run; the person's Cancel (No)
// keeps the window, its work and the run.
TEST_F(WindowQuestions, AClientsWorkIsRefusedWhileTheCloseAsks) {
    const RemoteControlOn remote;
    auto window = started();
    const int port = RemoteControlOn::port(*window);
    ASSERT_GT(port, 0) << "the window's server does not listen";
    const std::string home = dir->path() + "/client-during-close";
    fs::create_directories(home);
    const vxtest::AtScopeEnd cleared([&] {
        GetExpData()->setModified(false);
        GetExperiment()->newExperiment();
        GetProtocols()->newProtocol();
        fs::remove_all(home);
    });
    const std::string mine = home + "/mine.p";
    writeText(mine, std::string("; the person's protocol\n") + vxtest::kLongRunProtocol);
    const std::string theirs = std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p";
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);

    const struct {
        const char* question;
        QMessageBox::StandardButton answer;
        bool measuring;  // a measurement of the person's protocol runs
    } cases[] = {
        {"Save change to experiment?", QMessageBox::Cancel, false},
        {"A measurement is running. Stop it and exit?", QMessageBox::No, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        int32_t frames = 0;
        GetExpData()->setModified(false);
        GetExperiment()->newExperiment();
        if (!c.measuring) {
            ASSERT_FALSE(vxtest::openUnsavedWork(*window, home).empty());
            frames = GetExpData()->Frames.count();
        }
        const std::string experiment = GetExperiment()->getFileName();
        ASSERT_TRUE(GetProtocols()->loadFromFile(mine));
        const std::string onScreen = GetProtocols()->getSource();
        std::string refused = refusedWhileAsked();
        if (c.measuring) {
            window->action("btRun")->trigger();
            ASSERT_TRUE(vxtest::serveWindowUntil([&] { return camera->getState() == 2; })) << "no run started";
            // a script's start hears of the run before the window is asked
            const std::string asked = "101 -100 Verdilux is Busy: a question is open in the window\n";
            refused.replace(refused.find(asked), asked.size(), "101 -100 Verdilux is Busy\n");
        }
        std::string answers;
        std::atomic<bool> done{false};
        std::jthread client;
        QStringList seen;
        // the person: at the close's question the client asks meanwhile,
        // and the person answers once the client has had its answers
        QTimer person;
        QObject::connect(&person, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            if (box->text() != QString::fromLatin1(c.question)) {
                seen << box->text();
                box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click() : box->reject();
                return;
            }
            if (!client.joinable()) {
                seen << box->text();
                client = std::jthread([&] {
                    answers = askForWork(port, theirs);
                    done = true;
                });
                return;
            }
            if (done) box->button(c.answer)->click();
        });
        person.start(5);
        window->close();
        person.stop();
        if (client.joinable()) client.join();
        EXPECT_EQ(answers, refused);
        EXPECT_EQ(seen, QStringList{QString::fromLatin1(c.question)}) << seen.join(" | ").toStdString();
        EXPECT_TRUE(window->isVisible());
        // nothing of the client's stays
        EXPECT_EQ(GetProtocols()->getSource(), onScreen);
        EXPECT_EQ(GetProtocols()->fileName, mine);
        EXPECT_FALSE(fs::exists(msgbus::TVxService::programDocumentsDir() + "/work.tar"));
        EXPECT_EQ(GetExperiment()->getFileName(), experiment);
        if (!c.measuring) {
            EXPECT_EQ(GetExpData()->Frames.count(), frames);
            EXPECT_TRUE(GetExpData()->isModified());
            continue;
        }
        // the person's run goes on, with the person's protocol
        EXPECT_EQ(camera->getState(), 2);
        EXPECT_EQ(GetExpData()->Protocol.getProtocol(), onScreen);
        window->action("btStop")->trigger();
        EXPECT_TRUE(vxtest::serveWindowUntil([&] { return window->action("btRun")->isEnabled(); }));
    }
}
