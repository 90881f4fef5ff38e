#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "base/serial.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "test_env.h"

using verdilux::TRegIniFile;
using vxtest::readFile;

class Registry : public vxtest::ConfigEnv {
protected:
    // Makes the store read the file again, as a new process would.
    void restart() {
        const char* keep = std::getenv("XDG_CONFIG_HOME");
        std::string saved = keep ? keep : "";
        ::setenv("XDG_CONFIG_HOME", (dir / "elsewhere").c_str(), 1);
        verdilux::TRegistry::instance().sections();
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    }
};

TEST_F(Registry, SectionsOfDifferentWritersSurviveEachOther) {
    TRegIniFile a, b;
    a.WriteString("Options", "URL", "http://example.invalid/list");
    b.WriteInteger("FishEye\\1392x1040", "Port", -5);
    a.WriteBool("Options", "US", true);
    b.WriteString("SMTP-Logger", "Password", "p=w d\\x\nline2");
    restart();
    TRegIniFile c;
    EXPECT_EQ(c.ReadString("Options", "URL", ""), "http://example.invalid/list");
    EXPECT_TRUE(c.ReadBool("Options", "US", false));
    EXPECT_EQ(c.ReadInteger("FishEye\\1392x1040", "Port", 0), -5);
    EXPECT_EQ(c.ReadString("SMTP-Logger", "Password", ""), "p=w d\\x\nline2");
    EXPECT_EQ(verdilux::TRegistry::instance().sections(),
              (std::vector<std::string>{"Options", "FishEye\\1392x1040", "SMTP-Logger"}));

    const std::string text = readFile(iniPath());
    EXPECT_NE(text.find("[Options]\nURL=http://example.invalid/list\nUS=1\n"), std::string::npos) << text;
    // private to the user: it may hold a password
    EXPECT_EQ(vxtest::fileMode(iniPath()), 0600);
    // written through a temporary file that is gone afterwards
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "xdg-config/OVU")) files += (void(e), 1);
    EXPECT_EQ(files, 1);
}

TEST_F(Registry, MissingOrMalformedValuesGiveDefaults) {
    vxtest::writeFile(iniPath(), "; hand-edited\r\n[Options]\r\nMode=abc\r\nResolution=7x\r\nUS=\r\nSpeed1=12\r\n");
    restart();
    TRegIniFile r;
    EXPECT_EQ(r.ReadInteger("Options", "Mode", 3), 3);
    EXPECT_EQ(r.ReadInteger("Options", "Resolution", 4), 4);
    EXPECT_TRUE(r.ReadBool("Options", "US", true));
    EXPECT_EQ(r.ReadInteger("Options", "Speed1", 0), 12);
    EXPECT_EQ(r.ReadString("Nowhere", "x", "def"), "def");
    EXPECT_FALSE(r.SectionExists("Nowhere"));
    EXPECT_TRUE(r.ValueExists("Options", "Mode"));
}

TEST_F(Registry, KeyPrefixesSections) {
    TRegIniFile fish("FishEye");
    fish.WriteString("640x480", "k1", "0.5");
    EXPECT_EQ(TRegIniFile().ReadString("FishEye\\640x480", "k1", ""), "0.5");
    fish.EraseSection("640x480");
    EXPECT_FALSE(TRegIniFile().SectionExists("FishEye\\640x480"));
}

TEST_F(Registry, PythonConfigParserReadsTheFile) {
    TRegIniFile r;
    r.WriteString("Options", "URL", "http://h/x");
    r.WriteInteger("Axio", "Speed", 42);
    const std::string script = "import configparser,sys\n"
                               "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\n"
                               "c.read(sys.argv[1])\nprint(c['Options']['URL'], c['Axio']['Speed'])\n";
    vxtest::writeFile(dir / "read.py", script);
    const std::string cmd = "/usr/bin/python3 '" + (dir / "read.py") + "' '" + iniPath() + "' > '" + (dir / "out.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(readFile(dir / "out.txt"), "http://h/x 42\n");
}

TEST_F(Registry, UnwritableFolderThrowsAndKeepsValueInMemory) {
    vxtest::writeFile(dir / "xdg-config/OVU", "a file where the folder should be");
    TRegIniFile r;
    EXPECT_THROW(r.WriteString("Options", "URL", "x"), verdilux::ERegistryError);
    EXPECT_EQ(r.ReadString("Options", "URL", ""), "x");
}

// A program's settings while its start holds the changes: the file is
// written when the program flushes or ends, never once per value.
class HeldRegistry : public Registry {
protected:
    void TearDown() override {
        // the store is the process's: leave it saving at once again
        try {
            verdilux::TRegistry::instance().release();
        } catch (const Exception&) {
        }
        Registry::TearDown();
    }
    // The file as it is on disk, with the identity of the file behind the
    // name (a save renames a new file over it).
    std::pair<std::string, ino_t> onDisk() {
        struct stat st {};
        if (::stat(iniPath().c_str(), &st) != 0) return {"(none)", 0};
        return {readFile(iniPath()), st.st_ino};
    }
};

TEST_F(HeldRegistry, ChangesReachTheFileAtFlushAndReleaseOnly) {
    auto& store = verdilux::TRegistry::instance();
    TRegIniFile r;
    r.WriteString("Options", "URL", "before");
    const auto before = onDisk();
    store.holdWrites();
    EXPECT_TRUE(store.holding());
    for (int i = 0; i < 40; ++i) r.WriteInteger("Extra", "Value" + std::to_string(i % 10), i);
    r.WriteBool("Options", "US", true);
    TRegIniFile("FishEye").EraseSection("nothing");
    r.EraseSection("Options");
    EXPECT_EQ(onDisk(), before);  // not one save so far
    EXPECT_EQ(r.ReadInteger("Extra", "Value9", 0), 39);  // memory has them
    EXPECT_FALSE(r.SectionExists("Options"));

    store.flush();
    const auto flushed = onDisk();
    EXPECT_EQ(flushed.first, "[Extra]\nValue0=30\nValue1=31\nValue2=32\nValue3=33\nValue4=34\nValue5=35\n"
                             "Value6=36\nValue7=37\nValue8=38\nValue9=39\n");
    EXPECT_EQ(vxtest::fileMode(iniPath()), 0600);
    store.flush();  // nothing new: no save
    EXPECT_EQ(onDisk(), flushed);

    r.WriteString("Axio", "Port", "/dev/ttyUSB0");
    EXPECT_EQ(onDisk(), flushed);
    store.release();
    EXPECT_FALSE(store.holding());
    EXPECT_NE(readFile(iniPath()).find("[Axio]\nPort=/dev/ttyUSB0\n"), std::string::npos);
    // after the end each change is saved at once, as before the hold
    r.WriteString("Axio", "Port", "COM2");
    EXPECT_NE(readFile(iniPath()).find("[Axio]\nPort=COM2\n"), std::string::npos);
    restart();
    EXPECT_EQ(TRegIniFile().ReadString("Axio", "Port", ""), "COM2");
    EXPECT_EQ(TRegIniFile().ReadInteger("Extra", "Value0", 0), 30);
}

// Values written back unchanged (as a program does when it ends) leave the
// file alone: no new file renamed over it. A file whose bytes match but
// whose mode is not the settings' own is still written.
TEST_F(HeldRegistry, UnchangedValuesLeaveTheFileAsItIs) {
    auto& store = verdilux::TRegistry::instance();
    TRegIniFile r;
    r.WriteString("Options", "URL", "same");
    const auto saved = onDisk();
    store.holdWrites();
    r.WriteString("Options", "URL", "same");
    store.flush();
    EXPECT_EQ(onDisk(), saved);
    store.release();
    r.WriteString("Options", "URL", "same");  // saved at once again, unchanged
    EXPECT_EQ(onDisk(), saved);

    ASSERT_EQ(::chmod(iniPath().c_str(), 0644), 0);
    r.WriteString("Options", "URL", "same");
    EXPECT_EQ(readFile(iniPath()), "[Options]\nURL=same\n");
    EXPECT_EQ(vxtest::fileMode(iniPath()), 0600);
    r.WriteString("Options", "URL", "other");
    EXPECT_EQ(readFile(iniPath()), "[Options]\nURL=other\n");
}

TEST_F(HeldRegistry, AFlushThatCannotWriteKeepsTheChangesForTheNextOne) {
    auto& store = verdilux::TRegistry::instance();
    store.holdWrites();
    vxtest::writeFile(dir / "xdg-config/OVU", "a file where the folder should be");
    TRegIniFile r;
    EXPECT_NO_THROW(r.WriteString("Options", "URL", "kept"));  // only memory changes
    EXPECT_THROW(store.flush(), verdilux::ERegistryError);
    std::filesystem::remove(dir / "xdg-config/OVU");
    store.flush();
    EXPECT_EQ(readFile(iniPath()), "[Options]\nURL=kept\n");
}

// Held changes belong to the file they were made for: a store that moves to
// another file (another XDG_CONFIG_HOME) saves them there first.
TEST_F(HeldRegistry, ChangesForOneFileDoNotFollowTheStoreToAnother) {
    auto& store = verdilux::TRegistry::instance();
    store.holdWrites();
    TRegIniFile().WriteString("Options", "URL", "first");
    restart();
    EXPECT_EQ(readFile(iniPath()), "[Options]\nURL=first\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/OVU/Verdilux7.ini"));
}

TEST(IniFile, ReadsHandWrittenFiles) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir / "f.ini", "[1392x1040]\r\nbarrel = -0.2\r\nk1=abc\r\n\r\n[640x480]\nk2=3.5\n");
    verdilux::TIniFile ini(dir / "f.ini");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"1392x1040", "640x480"}));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("1392x1040", "barrel", 0), -0.2);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("1392x1040", "k1", 7), 7);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("640x480", "k2", 0), 3.5);
    EXPECT_TRUE(verdilux::TIniFile(dir / "missing.ini").ReadSections().empty());
}

// A settings file an editor saved with a UTF-8 byte-order mark keeps its
// first section: the mark is read as nothing, and the next save of the
// store writes the section without it.
TEST_F(Registry, AByteOrderMarkBeforeTheFirstSectionIsReadAsNothing) {
    vxtest::writeFile(iniPath(), "\xEF\xBB\xBF[Options]\r\nURL=first\r\n[Live]\r\nZoom=2\r\n");
    restart();
    TRegIniFile r;
    EXPECT_EQ(r.ReadString("Options", "URL", "none"), "first");
    EXPECT_EQ(r.ReadInteger("Live", "Zoom", 0), 2);
    r.WriteInteger("Live", "Zoom", 3);
    EXPECT_EQ(readFile(iniPath()), "[Options]\nURL=first\n\n[Live]\nZoom=3\n");
    vxtest::TempDir other;
    vxtest::writeFile(other / "def-fish.ini", "\xEF\xBB\xBF[1392x1040]\r\nbarrel=-0.2\r\n");
    const verdilux::TIniFile ini(other / "def-fish.ini");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"1392x1040"}));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("1392x1040", "barrel", 0), -0.2);
}

TEST(DoubleText, ShortestExactForm) {
    for (double v : {0.1, 2.9, -0.12, 0.0012, 1e-7, 1.0 / 3.0, 123456789.125, 0.0}) {
        double back = -1;
        ASSERT_TRUE(verdilux::textToDouble(verdilux::doubleToText(v), back)) << v;
        EXPECT_EQ(back, v);
    }
    EXPECT_EQ(verdilux::doubleToText(0.1), "0.1");
    double v;
    for (const char* bad : {"", " 1", "1x", "x", "nan", "1e999"}) EXPECT_FALSE(verdilux::textToDouble(bad, v)) << bad;
}

namespace {

// With the configuration's classes registered, "COMn" names go through the
// "Ports" settings; a port without a setting keeps the serial default.
TEST_F(Registry, PortNamesResolveThroughThePortsSettings) {
    verdilux::registerConfigClasses();
    TRegIniFile().WriteString("Ports", "3", "/dev/pts/42");
    EXPECT_EQ(ko::TSerial::devicePath("COM3"), "/dev/pts/42");
    EXPECT_EQ(ko::TSerial::devicePath("\\\\.\\COM3"), "/dev/pts/42");
    EXPECT_EQ(ko::TSerial::devicePath("COM4"), "/dev/ttyS3");
    EXPECT_EQ(ko::TSerial::devicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    TRegIniFile().EraseSection("Ports");
    EXPECT_EQ(ko::TSerial::devicePath("COM3"), "/dev/ttyS2");
    ko::TSerial::setPortLookup(nullptr);
}

}  // namespace
