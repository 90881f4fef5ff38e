#include <gtest/gtest.h>

#include <filesystem>

#include "config/registry.h"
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
