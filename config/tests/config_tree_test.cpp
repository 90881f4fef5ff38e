#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "base/sync.h"
#include "config/config_tree.h"
#include "config/typed_vars.h"
#include "test_env.h"

using vxtest::readFile;
using vxtest::writeFile;

class ConfigTree : public vxtest::ConfigEnv {
protected:
    void SetUp() override {
        ConfigEnv::SetUp();
        ko::initSync();
        var::createRoot();
    }
    void TearDown() override {
        cfg::done();
        cfg::free();
        var::destroyRoot();
        ko::doneSync();
        ConfigEnv::TearDown();
    }
    std::string installed() const { return programDir() + "/config/verdilux.config"; }
    std::string session() const { return dataDir() + "/config/verdilux.session"; }
    // A new start: the tree is freed (saving the session) and built again.
    void restart() {
        cfg::done();
        cfg::free();
        cfg::init();
    }
};

TEST_F(ConfigTree, EntriesBecomeTypedVariables) {
    writeFile(installed(),
              "# installed defaults\r\n"
              "a.size=1\r\na.label = x\r\n"
              "n.octal=010\nn.hex=0x10\nn.eight=08\nn.exp=1e5\nn.EXP=1E5\nn.float=1.5e3\nn.half=.5\n"
              "b.on=true\nb.TRUE=TRUE\n"
              "single\n"
              "1ignored=3\n ignored=4\n");
    cfg::init();
    EXPECT_TRUE(ko::hasVar(var::root(), "cfg"));
    EXPECT_EQ(ko::getIntValue("cfg.a.size"), 1);
    EXPECT_EQ(ko::getStringValue("cfg.a.label"), "x");
    EXPECT_EQ(ko::getIntValue("cfg.n.octal"), 8);
    EXPECT_EQ(ko::getIntValue("cfg.n.hex"), 16);
    EXPECT_EQ(ko::getIntValue("cfg.n.eight"), 0);
    // an exponent makes a real: never cut off at it
    EXPECT_EQ(ko::getDoubleValue("cfg.n.exp"), 1e5);
    EXPECT_EQ(ko::getDoubleValue("cfg.n.EXP"), 1e5);
    EXPECT_EQ(ko::getDoubleValue("cfg.n.float"), 1500.0);
    EXPECT_EQ(ko::getDoubleValue("cfg.n.half"), 0.5);
    EXPECT_TRUE(ko::getBoolValue("cfg.b.on"));
    EXPECT_EQ(ko::getStringValue("cfg.b.TRUE"), "TRUE");
    EXPECT_EQ(ko::getStringValue("cfg.single"), "");
    EXPECT_FALSE(ko::hasVar(var::root(), "cfg.1ignored"));
    EXPECT_FALSE(ko::hasVar(var::root(), "cfg.ignored"));
    auto* size = ko::getVar(var::root(), "cfg.a.size");
    EXPECT_TRUE(size->getEnabled());
    EXPECT_TRUE(ko::getVar(var::root(), "cfg.a")->getEnabled());
    EXPECT_EQ(size->getPath(), "root.cfg.a.size");
    EXPECT_FALSE(std::filesystem::exists(session()));  // nothing changed: nothing written
}

// Each message names the entry and the installed file with the line ("%s"
// below stands for the file).
TEST_F(ConfigTree, BadFilesStopTheBuildWithoutTouchingTheSession) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"a.size=1\na.width = 2 3\n", "This line is not valid: line 2 of %s\n a.width = 2 3"},
        {"# a comment\r\n\r\na.size=1\r\na.width 2 3\r\n", "This line is not valid: line 4 of %s\n a.width 2 3"},
        {"my.f03=\"abc\n", "This line is not valid: line 1 of %s\n my.f03=\"abc"},
        {"a.size=1\nport=5.x\n", "Unknown type value in config for:port (the entry 'port=5.x' in line 2 of %s)"},
        {"r=1e400\n", "Unknown type value in config for:r (the entry 'r=1e400' in line 1 of %s)"},
        {"n.big=040000000000\n", "Unknown type value in config for:big (the entry 'n.big=040000000000' in line 1 of %s)"},
        {"dev=/dev/ttyUSB0\n", "Unknown type value in config for:dev (the entry 'dev=/dev/ttyUSB0' in line 1 of %s)"},
        {"\n\nmy.dev=/dev/ttyUSB0\n",
         "Unknown type value in config for:dev (the entry 'my.dev=/dev/ttyUSB0' in line 3 of %s)"},
        // a group below a value: freeing the tree used a freed parent at every exit
        {"a=1\na.b.c=2\n", "Config entry a.b.c lies below the value a (line 2 of %s)"},
        {"x.a=1\nx.a.b=2\n", "Config entry x.a.b lies below the value x.a (line 2 of %s)"},
        {"a.b.c=2\na.b=1\n", "Config entry a.b.c lies below the value a.b (line 1 of %s)"},  // entries come in name order
        {"a..b=1\n", "Config entry a..b has a name with an empty part (line 1 of %s)"},
        {"a.=1\n", "Config entry a. has a name with an empty part (line 1 of %s)"},
    };
    for (const Case& c : cases) {
        writeFile(installed(), c.text);
        writeFile(session(), "kept=1\r\n");
        try {
            cfg::init();
            FAIL() << c.text;
        } catch (const ko::PersistException& e) {
            EXPECT_EQ(e.Message, types::format(c.message, installed().c_str()));
        }
        EXPECT_FALSE(ko::hasVar(var::root(), "cfg"));
        EXPECT_EQ(readFile(session()), "kept=1\r\n");
    }
}

// A session value that does not read whole as the kind of its installed
// default ("nan" is a text, "1e308" no integer, "2147483648" no integer of
// 32 bits, "abc" no number for a real setting) is refused, naming the entry,
// the session file and the value; the session stays as the user left it and
// nothing of it is taken. What the program writes for such entries reads
// back as their kind.
TEST_F(ConfigTree, SessionValuesKeepTheTypeOfTheirInstalledDefault) {
    writeFile(installed(), "options.measuring-mode=0\noptions.force=false\nlucam.exposure-delay=0.0\nolympus.port=COM1\n");
    const std::map<std::string, std::string> defaults = {
        {"options.measuring-mode", "0"}, {"options.force", "false"}, {"lucam.exposure-delay", "0.0"}};
    const struct {
        const char* entry;
        const char* value;
        const char* type;  // nullptr: taken
    } cases[] = {
        {"options.measuring-mode", "nan", "an integer"},
        {"options.measuring-mode", "inf", "an integer"},
        {"options.measuring-mode", "-inf", "an integer"},
        {"options.measuring-mode", "NaN", "an integer"},
        {"options.measuring-mode", "video", "an integer"},
        {"options.measuring-mode", "1.5", "an integer"},
        {"options.measuring-mode", "true", "an integer"},
        {"options.measuring-mode", "\"2\"", "an integer"},  // quoted: a text
        {"options.measuring-mode", "", "an integer"},
        {"options.measuring-mode", "-", "an integer"},  // not even a number
        // an exponent or a text after the digits: once read up to them
        {"options.measuring-mode", "1e308", "an integer"},  // once 1
        {"options.measuring-mode", "1e3", "an integer"},
        {"options.measuring-mode", "1E3", "an integer"},
        {"options.measuring-mode", "12abc", "an integer"},
        {"options.measuring-mode", "08", "an integer"},  // no octal digit: once 0
        {"options.measuring-mode", "0x", "an integer"},
        // beyond 32 bits: once held at the limit
        {"options.measuring-mode", "2147483648", "an integer of 32 bits"},
        {"options.measuring-mode", "99999999999", "an integer of 32 bits"},
        {"options.measuring-mode", "-2147483649", "an integer of 32 bits"},
        {"options.measuring-mode", "0x100000000", "an integer of 32 bits"},
        {"options.measuring-mode", "99999999999999999999999", "an integer of 32 bits"},
        {"options.force", "1", "true or false"},
        {"options.force", "TRUE", "true or false"},
        {"options.force", "nan", "true or false"},
        // a real setting: a finite number, written whole
        {"lucam.exposure-delay", "nan", "a finite number"},
        {"lucam.exposure-delay", "NAN", "a finite number"},
        {"lucam.exposure-delay", "inf", "a finite number"},
        {"lucam.exposure-delay", "-inf", "a finite number"},
        {"lucam.exposure-delay", "abc", "a finite number"},
        {"lucam.exposure-delay", "1e999", "a finite number"},  // beyond the double's range
        {"lucam.exposure-delay", "0x10", "a finite number"},
        {"lucam.exposure-delay", "1.2.3", "a finite number"},
        {"lucam.exposure-delay", "0.5ms", "a finite number"},
        {"lucam.exposure-delay", "1e", "a finite number"},
        {"lucam.exposure-delay", "\"0.5\"", "a finite number"},
        {"lucam.exposure-delay", "", "a finite number"},
        {"options.measuring-mode", "2", nullptr},
        {"options.measuring-mode", "-1", nullptr},
        {"options.measuring-mode", "0x2", nullptr},
        {"options.measuring-mode", "2147483647", nullptr},
        {"options.measuring-mode", "-2147483648", nullptr},
        {"options.force", "true", nullptr},
        // a text setting takes any text, kept so that it reads as a text
        // without its installed default too
        {"olympus.port", "3", nullptr},
        {"olympus.port", "/dev/ttyUSB0", nullptr},
        {"olympus.port", "\"/dev/ttyUSB0\"", nullptr},
        {"olympus.port", "true", nullptr},
        {"olympus.port", "ttyUSB0", nullptr},
        {"lucam.exposure-delay", "0.25", nullptr},
        {"lucam.exposure-delay", "2", nullptr},
        {"lucam.exposure-delay", "-1.5E3", nullptr},
        {"lucam.exposure-delay", "1e-3", nullptr},
        // an entry without an installed default takes the type it reads as
        {"options.unknown", "nan", nullptr},
    };
    // how the session keeps the text setting's (olympus.port) values that
    // read as another type on their own, and the real setting's
    // (lucam.exposure-delay) that read as integers on their own
    const std::map<std::pair<std::string, std::string>, std::string> rewritten = {
        {{"olympus.port", "3"}, "\"3\""},
        {{"olympus.port", "/dev/ttyUSB0"}, "\"/dev/ttyUSB0\""},
        {{"olympus.port", "true"}, "\"true\""},
        {{"lucam.exposure-delay", "2"}, "2.000000"}};
    for (const auto& c : cases) {
        const std::string text = std::string(c.entry) + "=" + c.value + "\r\n";
        writeFile(session(), text);
        if (c.type) {
            try {
                cfg::init();
                FAIL() << text;
            } catch (const ko::PersistException& e) {
                EXPECT_EQ(e.Message, "Config entry " + std::string(c.entry) + " in " + session() + ": the value '" +
                                         c.value + "' is not " + c.type + ", as its installed default " +
                                         defaults.at(c.entry) + " is");
            }
            EXPECT_FALSE(ko::hasVar(var::root(), "cfg")) << text;
            EXPECT_EQ(readFile(session()), text);
        } else {
            EXPECT_NO_THROW(cfg::init()) << text;
            EXPECT_TRUE(ko::hasVar(var::root(), std::string("cfg.") + c.entry)) << text;
            cfg::done();
            cfg::free();
            // the exit wrote every entry, this one as it was (a text that
            // reads as another type on its own: quoted; a real that reads
            // as an integer on its own: as a real)
            const auto form = rewritten.find({c.entry, c.value});
            const std::string kept = form == rewritten.end() ? text : std::string(c.entry) + "=" + form->second + "\r\n";
            EXPECT_NE(readFile(session()).find(kept), std::string::npos) << text << readFile(session());
        }
    }
    // the integer and the boolean as the program writes them
    writeFile(session(), "");
    cfg::init();
    ko::getIntVar("cfg.options.measuring-mode")->set(INT_MIN);
    ko::getBoolVar("cfg.options.force")->set(true);
    restart();
    EXPECT_EQ(ko::getIntValue("cfg.options.measuring-mode"), INT_MIN);
    EXPECT_TRUE(ko::getBoolValue("cfg.options.force"));
}

// What the session holds for a setting without an installed default never
// stops a start for its type: a text that reads as no value ("/dev/ttyUSB0"
// typed while the installed default was there, which a newer installation
// no longer has) is a text, and the session keeps it quoted, so it reads
// back as the same text, with or without the default.
TEST_F(ConfigTree, ASessionTextWhoseInstalledDefaultWentStaysAText) {
    const struct {
        const char* value;  // as a person typed it into the session
        const char* text;   // the variable's text
        const char* kept;   // as the session keeps it
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
        {"5.x", "5.x", "\"5.x\""},
        {"-", "-", "\"-\""},
        {"+", "+", "\"+\""},
        {"#1", "#1", "\"#1\""},
        {"1.2.3", "1.2.3", "\"1.2.3\""},
        {"\"/dev/ttyS0\"", "/dev/ttyS0", "\"/dev/ttyS0\""},
        {"ttyUSB0", "ttyUSB0", "ttyUSB0"},
    };
    for (const auto& c : cases) {
        for (const char* installedText : {"my.other=1\n", "my.path=COM1\n"}) {
            // the installed default is there at the first start, or already gone
            writeFile(installed(), installedText);
            writeFile(session(), std::string("my.path=") + c.value + "\r\n");
            ASSERT_NO_THROW(cfg::init()) << c.value << " " << installedText;
            EXPECT_EQ(ko::getStringValue("cfg.my.path"), c.text) << c.value;
            cfg::done();
            cfg::free();
            const std::string kept = std::string("my.path=") + c.kept + "\r\n";
            EXPECT_NE(readFile(session()).find(kept), std::string::npos) << c.value << "\n" << readFile(session());
            // a newer installation without the default, then one with it again
            for (const char* later : {"my.other=1\n", "my.path=COM1\n"}) {
                writeFile(installed(), later);
                ASSERT_NO_THROW(cfg::init()) << c.value << " " << later;
                EXPECT_EQ(ko::getStringValue("cfg.my.path"), c.text) << c.value << " " << later;
                cfg::done();
                cfg::free();
                EXPECT_NE(readFile(session()).find(kept), std::string::npos) << c.value << "\n" << readFile(session());
            }
        }
    }
}

// A session line or entry that cannot be taken stops the start naming the
// session file and the line ("%s" below stands for the file); the session
// stays as the user left it.
TEST_F(ConfigTree, ASessionFaultNamesTheSessionFileAndLine) {
    const struct {
        const char* installed;
        std::string session;
        const char* message;
    } cases[] = {
        {"a=1\n", "kept=1\r\nmy.f03=\"abc\r\n", "This line is not valid: line 2 of %s\n my.f03=\"abc"},
        {"a=1\n", "kept=1\n\n\rmy.f03 = 1 2\n", "This line is not valid: line 4 of %s\n my.f03 = 1 2"},
        {"a=1\n", std::string("kept=1\rx=\"a\0b\x1b\" c\r", 17),
         "This line is not valid: line 2 of %s\n x=\"a\\x00b\\x1B\" c"},
        {"x=1\n", "kept=1\r\na..b=1\r\n", "Config entry a..b has a name with an empty part (line 2 of %s)"},
        {"a=1\n", "a.b=2\r\n", "Config entry a.b lies below the value a (line 1 of %s)"},
    };
    for (const auto& c : cases) {
        writeFile(installed(), c.installed);
        writeFile(session(), c.session);
        const std::string error = vxtest::errorOf([] { cfg::init(); });
        EXPECT_EQ(error, types::format(c.message, session().c_str())) << c.session;
        EXPECT_FALSE(ko::hasVar(var::root(), "cfg")) << c.session;
        EXPECT_EQ(readFile(session()), c.session);
    }
}

// An installed default in a form the "%i" rule reads up to its first
// character that is no digit ("08", "12abc"; "010" and "0x10" are read
// whole), or a real read up to a text ("1.5abc", "1e5abc"), or a real
// written as no real reads it ("0x100000000"): every start has the value
// the installed text reads as. The session keeps that value, not the text,
// and a session holding the installed text as it came (written before) is
// taken as the default is read. Any other text of such a form stays
// refused, as it is no value of the kind. An exponent makes a real ("1e5"
// is 100000, never 1), and so does a whole number beyond 32 bits.
TEST_F(ConfigTree, InstalledFormsKeepTheirValueAtEveryStart) {
    const struct {
        const char* entry;
        const char* installed;
        const char* stored;  // as the session keeps it
        double value;
        bool real;
    } forms[] = {{"n.zip", "08", "0", 0, false},
                 {"n.mix", "12abc", "12", 12, false},
                 {"n.octal", "010", "010", 8, false},
                 {"n.hex", "0x10", "0x10", 16, false},
                 {"n.gain", "1.5abc", "1.500000", 1.5, true},
                 // an exponent or a number beyond 32 bits: a real of its value
                 {"n.rate", "1e5", "1e5", 1e5, true},
                 {"n.RATE", "1E5", "1E5", 1e5, true},
                 {"n.big", "99999999999", "99999999999", 99999999999.0, true},
                 {"n.wide", "0x100000000", "4294967296.000000", 4294967296.0, true},
                 {"n.up", "1e5abc", "100000.000000", 1e5, true}};
    std::string installedText, asTheyCame;
    for (const auto& f : forms) {
        installedText += std::string(f.entry) + "=" + f.installed + "\n";
        asTheyCame += std::string(f.entry) + "=" + f.installed + "\r\n";
    }
    writeFile(installed(), installedText);
    auto expectValues = [&](const std::string& when) {
        for (const auto& f : forms) {
            const std::string name = std::string("cfg.") + f.entry;
            if (f.real)
                EXPECT_EQ(ko::getDoubleValue(name), f.value) << f.entry << " " << when;
            else
                EXPECT_EQ(ko::getIntValue(name), int(f.value)) << f.entry << " " << when;
        }
    };
    auto expectSession = [&](const std::string& when) {
        const std::string text = readFile(session());
        for (const auto& f : forms)
            EXPECT_NE(text.find(std::string(f.entry) + "=" + f.stored + "\r\n"), std::string::npos)
                << f.entry << " " << when << "\n" << text;
    };
    cfg::init();
    expectValues("first start");
    restart();
    expectSession("after the first start");
    expectValues("second start");
    cfg::done();
    cfg::free();
    expectSession("after the second start");
    writeFile(session(), asTheyCame);
    cfg::init();
    expectValues("the installed texts in the session");
    cfg::done();
    cfg::free();
    expectSession("after the start with the installed texts");

    for (const auto& typed : {std::pair<const char*, const char*>{"n.mix", "13abc"}, {"n.zip", "09"}, {"n.rate", "1e999"},
                              {"n.gain", "2.5abc"}, {"n.gain", "nan"}}) {
        const std::string text = std::string(typed.first) + "=" + typed.second + "\r\n";
        writeFile(session(), text);
        const std::string error = vxtest::errorOf([] { cfg::init(); });
        EXPECT_NE(error.find(std::string("Config entry ") + typed.first + " in " + session() + ": the value '" +
                             typed.second + "' is not "),
                  std::string::npos)
            << error;
        EXPECT_FALSE(ko::hasVar(var::root(), "cfg")) << text;
        EXPECT_EQ(readFile(session()), text);
    }
}

// A zero byte inside a session value ends nothing: the value is refused as
// other text after the digits is, and the message shows the byte.
TEST_F(ConfigTree, AZeroByteInASessionValueIsNoEndOfIt) {
    writeFile(installed(), "options.measuring-mode=0\nlucam.exposure-delay=0.0\n");
    for (const std::string& text : {std::string("options.measuring-mode=1") + '\0' + "abc\r\n",
                                    std::string("lucam.exposure-delay=0.5") + '\0' + "x\r\n"}) {
        writeFile(session(), text);
        const std::string error = vxtest::errorOf([] { cfg::init(); });
        const std::string entry = text.substr(0, text.find('='));
        EXPECT_NE(error.find("Config entry " + entry + " in " + session() + ": the value '"), std::string::npos)
            << error;
        EXPECT_NE(error.find("\\x00"), std::string::npos) << error;
        EXPECT_FALSE(ko::hasVar(var::root(), "cfg"));
        EXPECT_EQ(readFile(session()), text);
    }
}

// A session value is taken as the kind of its installed default, not as
// the type its own text looks like: "2" for a real setting is the real 2,
// "3" for a text setting the text "3", so their readers find the variable
// they ask for.
TEST_F(ConfigTree, ASessionValueBecomesAVariableOfItsSettingsKind) {
    writeFile(installed(), "options.measuring-mode=0\nlucam.exposure-delay=0.0\nolympus.port=COM1\n");
    writeFile(session(), "lucam.exposure-delay=2\r\noptions.measuring-mode=-2147483648\r\nolympus.port=3\r\n"
                         "numerix.constant.k=1.5E3\r\n");
    cfg::init();
    EXPECT_EQ(ko::getDoubleValue("cfg.lucam.exposure-delay"), 2.0);
    EXPECT_EQ(ko::getIntValue("cfg.options.measuring-mode"), INT_MIN);
    EXPECT_EQ(ko::getStringValue("cfg.olympus.port"), "3");
    EXPECT_EQ(ko::getDoubleValue("cfg.numerix.constant.k"), 1500.0);
    // what a change writes reads back as the same kind
    dynamic_cast<ko::TFloatVar*>(ko::getVar(var::root(), "cfg.lucam.exposure-delay"))->set(1e-9);
    restart();
    EXPECT_EQ(ko::getDoubleValue("cfg.lucam.exposure-delay"), 1e-9);
}

// A real setting set to no finite number (a script's 0/0) is not written:
// the next start would refuse it. The session keeps the last value it can
// read, and the program starts again with it.
TEST_F(ConfigTree, ARealSettingThatIsNoFiniteNumberIsNotWritten) {
    writeFile(installed(), "lucam.exposure-delay=0.0\nlucam.strobe-delay=0.0\n");
    cfg::init();
    auto* delay = dynamic_cast<ko::TFloatVar*>(ko::getVar(var::root(), "cfg.lucam.exposure-delay"));
    delay->set(0.5);
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        delay->set(bad);
        dynamic_cast<ko::TFloatVar*>(ko::getVar(var::root(), "cfg.lucam.strobe-delay"))->set(bad == HUGE_VAL ? 1 : 2);
        EXPECT_EQ(readFile(session()).find("lucam.exposure-delay=0.500000\r\n"), 0u) << bad;
    }
    restart();
    EXPECT_EQ(ko::getDoubleValue("cfg.lucam.exposure-delay"), 0.5);
}

TEST_F(ConfigTree, SessionWinsAndEveryChangeRewritesIt) {
    writeFile(installed(), "experiment.numerix-file=default.num\nanalyse.mode=2\nlucam.exposure-delay=0.5\n"
                           "fish-eye.enabled=false\n");
    writeFile(session(), "analyse.mode=3\r\n");
    cfg::init();
    EXPECT_EQ(ko::getIntValue("cfg.analyse.mode"), 3);

    ko::getStringVar("cfg.experiment.numerix-file")->set("mine.num");
    EXPECT_EQ(readFile(session()),
              "analyse.mode=3\r\n"
              "experiment.numerix-file=mine.num\r\n"
              "fish-eye.enabled=false\r\n"
              "lucam.exposure-delay=0.5\r\n");  // entries not changed keep their text
    dynamic_cast<ko::TFloatVar*>(ko::getVar(var::root(), "cfg.lucam.exposure-delay"))->set(0.1);
    ko::getBoolVar("cfg.fish-eye.enabled")->set(true);
    ko::getIntVar("cfg.analyse.mode")->set(-4);
    EXPECT_EQ(readFile(session()),
              "analyse.mode=-4\r\n"
              "experiment.numerix-file=mine.num\r\n"
              "fish-eye.enabled=true\r\n"
              "lucam.exposure-delay=0.100000\r\n");
    // written whole through a new file each time: nothing else in the folder
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dataDir() + "/config")) files += (void(e), 1);
    EXPECT_EQ(files, 1);
}

// Texts that the name-and-value form could not hold plainly, and small
// floats, survive a restart with their type and value.
TEST_F(ConfigTree, ValuesSurviveARestart) {
    writeFile(installed(), "olympus.port=COM1\nexperiment.default-numerix-file=a\nlucam.strobe-delay=1.0\n"
                           "ovu-router.port=x\nexperiment.numerix-file=b\n");
    cfg::init();
    const char* texts[] = {"my data file", "a=b", "/dev/ttyUSB0", "3", "true"};
    ko::getStringVar("cfg.olympus.port")->set("/dev/ttyUSB0");
    ko::getStringVar("cfg.experiment.default-numerix-file")->set("my data file");
    ko::getStringVar("cfg.ovu-router.port")->set("3");
    ko::getStringVar("cfg.experiment.numerix-file")->set("true");
    dynamic_cast<ko::TFloatVar*>(ko::getVar(var::root(), "cfg.lucam.strobe-delay"))->set(2.5e-7);
    const std::string before = readFile(session());
    restart();
    EXPECT_EQ(ko::getStringValue("cfg.olympus.port"), "/dev/ttyUSB0");
    EXPECT_EQ(ko::getStringValue("cfg.experiment.default-numerix-file"), "my data file");
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), "3");
    EXPECT_EQ(ko::getStringValue("cfg.experiment.numerix-file"), "true");
    EXPECT_EQ(ko::getDoubleValue("cfg.lucam.strobe-delay"), 2.5e-7);
    EXPECT_EQ(readFile(session()), before);  // the exit wrote the same again
    (void)texts;
}

TEST_F(ConfigTree, WorkerChangeIsWrittenByTheMainThread) {
    writeFile(installed(), "live.size-circle=10\n");
    cfg::init();
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        ko::getIntVar("cfg.live.size-circle")->set(42);
        finished = true;
    });
    while (!finished) ko::pumpSyncRequests(10);
    worker.join();
    EXPECT_EQ(readFile(session()), "live.size-circle=42\r\n");
}

TEST_F(ConfigTree, FilesWithoutSpecialValuesStayByteIdentical) {
    const std::string text = "a.b=x\r\nc=1\r\nd=0.250000\r\ne=true\r\nf=\r\n";
    writeFile(session(), text);
    cfg::init();
    ko::getIntVar("cfg.c")->set(1);  // no change: nothing written
    restart();
    EXPECT_EQ(readFile(session()), text);
}

TEST_F(ConfigTree, UnwritableSessionIsLoggedNotThrown) {
    writeFile(installed(), "a=1\n");
    cfg::init();
    // the data folder's "config" is a file: the session cannot be written
    std::filesystem::create_directories(dataDir());
    writeFile(dataDir() + "/config", "not a folder");
    EXPECT_NO_THROW(ko::getIntVar("cfg.a")->set(2));
    EXPECT_EQ(ko::getIntValue("cfg.a"), 2);
    EXPECT_NO_THROW(cfg::free());
}

TEST_F(ConfigTree, ValueNamedLikeAnExistingGroupIsRefused) {
    writeFile(installed(), "a.b=1\n");
    cfg::TConfigVar* tree = cfg::config();
    try {
        tree->generate(tree, "a", "2");
        FAIL();
    } catch (const ko::PersistException& e) {
        EXPECT_EQ(e.Message, "Config entry a is also a group of entries");
    }
}

namespace {

// The kind and the value of a configuration variable, as one text: "int 5",
// "real 100000", "text 1e400".
std::string kindAndValue(const std::string& name) {
    ko::TDynVar* v = ko::getVar(var::root(), name);
    if (auto* i = dynamic_cast<ko::TIntVar*>(v)) return "int " + std::to_string(i->getValue());
    if (auto* f = dynamic_cast<ko::TFloatVar*>(v)) return "real " + verdilux::encodeFloat(f->getValue());
    if (auto* s = dynamic_cast<ko::TStringVar*>(v)) return "text " + s->getValue();
    if (auto* b = dynamic_cast<ko::TBoolVar*>(v)) return b->getValue() ? "bool true" : "bool false";
    return "none";
}

std::string real(double v) { return "real " + verdilux::encodeFloat(v); }

}  // namespace

// A number in the session of an entry without an installed default reads
// as its value, never cut off at an exponent or held at 32 bits; what the
// exit writes of it reads back as the same kind and value at the next start.
TEST_F(ConfigTree, ASessionNumberWithoutItsDefaultReadsBackAsTheSameValue) {
    const struct {
        const char* value;  // as a person typed it
        std::string read;   // the variable
        const char* kept;   // as the exit writes it
    } cases[] = {
        {"1e5", real(1e5), "1e5"},
        {"1E5", real(1e5), "1E5"},
        {"1e+5", real(1e5), "1e+5"},
        {"-1.5e-3", real(-1.5e-3), "-1.5e-3"},
        {"2.", real(2), "2."},
        {"-2.", real(-2), "-2."},
        {".5", real(0.5), ".5"},
        {"5.e3", real(5000), "5.e3"},
        {"-0.0", real(0), "-0.0"},  // the same value as 0
        {"-7", "int -7", "-7"},
        {"+1", "int 1", "+1"},
        {"-0", "int 0", "-0"},
        {"0x10", "int 16", "0x10"},
        {"0X1E5", "int 485", "0X1E5"},  // hexadecimal digits, no exponent
        {"010", "int 8", "010"},
        {"2147483647", "int 2147483647", "2147483647"},
        {"-2147483648", "int -2147483648", "-2147483648"},
        // beyond 32 bits: a real of the value, once held at the limit
        {"2147483648", real(2147483648.0), "2147483648"},
        {"-2147483649", real(-2147483649.0), "-2147483649"},
        {"99999999999", real(99999999999.0), "99999999999"},
        {"99999999999999999999999", real(1e23), "99999999999999999999999"},
        {"0x100000000", real(4294967296.0), "4294967296.000000"},
        // read up to a text, as the original reads them
        {"12abc", "int 12", "12"},
        {"08", "int 0", "0"},
        {"1e5abc", real(1e5), "100000.000000"},
        {"1.5abc", real(1.5), "1.500000"},
        {"0x1.8", real(1.5), "1.500000"},
        // no value a number setting holds: the text, kept quoted
        {"1e400", "text 1e400", "\"1e400\""},
        {"-1e400", "text -1e400", "\"-1e400\""},
        {"1.5e400", "text 1.5e400", "\"1.5e400\""},
        {"040000000000", "text 040000000000", "\"040000000000\""},
        {"-inf", "text -inf", "\"-inf\""},
        {"5.x", "text 5.x", "\"5.x\""},
        {"nan", "text nan", "nan"},
        {"inf", "text inf", "inf"},
    };
    writeFile(installed(), "my.other=1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        writeFile(session(), std::string("my.x=") + c.value + "\r\n");
        for (int start = 1; start <= 2; ++start) {
            ASSERT_NO_THROW(cfg::init()) << start;
            EXPECT_EQ(kindAndValue("cfg.my.x"), c.read) << start;
            cfg::done();
            cfg::free();
            EXPECT_NE(readFile(session()).find(std::string("my.x=") + c.kept + "\r\n"), std::string::npos)
                << start << "\n" << readFile(session());
        }
    }
}

// A session number of a setting with an installed default is read as that
// default's kind; what the exit writes of it reads back as the same kind and
// value once the default is gone (a real setting's "1e5" stays 100000, its
// "2." stays a real, its "2" becomes "2.000000", which reads as a real too).
TEST_F(ConfigTree, ASessionNumberReadsBackTheSameOnceItsInstalledDefaultIsGone) {
    const struct {
        const char* installed;
        const char* value;
        std::string read;
        const char* kept;
    } cases[] = {
        {"1.5", "1e5", real(1e5), "1e5"},
        {"1.5", "2.", real(2), "2."},
        {"1.5", "2", real(2), "2.000000"},
        {"1.5", "-0", real(0), "-0.000000"},
        {"1.5", "012", real(12), "12.000000"},  // on its own "%i" would read 10
        {"1.5", "+3", real(3), "3.000000"},
        {"1.5", "99999999999", real(99999999999.0), "99999999999"},
        {"1.5", "1e-3", real(1e-3), "1e-3"},
        {"1.5", "5.e3", real(5000), "5.e3"},
        {"1e5", "1e5", real(1e5), "1e5"},
        {"1e5abc", "1e5abc", real(1e5), "100000.000000"},
        {"0", "-7", "int -7", "-7"},
        {"0", "+1", "int 1", "+1"},
        {"0", "-0", "int 0", "-0"},
        {"0", "0x10", "int 16", "0x10"},
        {"0", "010", "int 8", "010"},
        {"08", "08", "int 0", "0"},
        {"COM1", "1e5", "text 1e5", "\"1e5\""},
        {"COM1", "2.", "text 2.", "\"2.\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " " + c.value);
        writeFile(installed(), std::string("my.other=1\nmy.x=") + c.installed + "\n");
        writeFile(session(), std::string("my.x=") + c.value + "\r\n");
        ASSERT_NO_THROW(cfg::init());
        EXPECT_EQ(kindAndValue("cfg.my.x"), c.read);
        cfg::done();
        cfg::free();
        const std::string kept = std::string("my.x=") + c.kept + "\r\n";
        EXPECT_NE(readFile(session()).find(kept), std::string::npos) << readFile(session());
        // a newer installation without the default
        writeFile(installed(), "my.other=1\n");
        ASSERT_NO_THROW(cfg::init());
        EXPECT_EQ(kindAndValue("cfg.my.x"), c.read) << "without the default";
        cfg::done();
        cfg::free();
        EXPECT_NE(readFile(session()).find(kept), std::string::npos) << readFile(session());
    }
}

// An entry of the installed file below a value the session gives ("analyse=1"
// over the installed "analyse.mode=0"): the start is refused naming the
// session's line, which the person wrote, then the installed entry's.
TEST_F(ConfigTree, AnInstalledEntryBelowASessionValueNamesTheSessionsLine) {
    writeFile(installed(), "# installed\n\nanalyse.mode=0\nanalyse.separate=false\n");
    writeFile(session(), "\r\nanalyse=1\r\n");
    EXPECT_EQ(vxtest::errorOf([] { cfg::init(); }),
              "Config entry analyse.mode lies below the value analyse (the value in line 2 of " + session() +
                  ", the entry in line 3 of " + installed() + ")");
    EXPECT_FALSE(ko::hasVar(var::root(), "cfg"));
    EXPECT_EQ(readFile(session()), "\r\nanalyse=1\r\n");
    // both of the installed file, or the entry of the session: its own line
    writeFile(installed(), "a=1\na.b=2\n");
    writeFile(session(), "");
    EXPECT_EQ(vxtest::errorOf([] { cfg::init(); }),
              "Config entry a.b lies below the value a (line 2 of " + installed() + ")");
    writeFile(session(), "a=3\r\n");
    EXPECT_EQ(vxtest::errorOf([] { cfg::init(); }),
              "Config entry a.b lies below the value a (the value in line 1 of " + session() + ", the entry in line 2 of " +
                  installed() + ")");
    writeFile(installed(), "a=1\n");
    writeFile(session(), "x=1\r\na.b=2\r\n");
    EXPECT_EQ(vxtest::errorOf([] { cfg::init(); }),
              "Config entry a.b lies below the value a (line 2 of " + session() + ")");
}

// A session that begins with a UTF-8 byte-order mark keeps its first
// setting, and a bad value there is refused as on any other line.
TEST_F(ConfigTree, ASessionLedByAByteOrderMarkKeepsItsFirstSetting) {
    writeFile(installed(), "analyse.avg-mode=false\noptions.measuring-mode=0\n");
    writeFile(session(), "\xEF\xBB\xBF" "analyse.avg-mode=true\r\noptions.measuring-mode=1\r\n");
    cfg::init();
    EXPECT_TRUE(ko::getBoolValue("cfg.analyse.avg-mode"));
    EXPECT_EQ(ko::getIntValue("cfg.options.measuring-mode"), 1);
    cfg::done();
    cfg::free();
    EXPECT_EQ(readFile(session()), "analyse.avg-mode=true\r\noptions.measuring-mode=1\r\n");
    const std::string bad = "\xEF\xBB\xBF" "options.measuring-mode=nan\r\n";
    writeFile(session(), bad);
    EXPECT_EQ(vxtest::errorOf([] { cfg::init(); }),
              "Config entry options.measuring-mode in " + session() +
                  ": the value 'nan' is not an integer, as its installed default 0 is");
    EXPECT_EQ(readFile(session()), bad);
}
