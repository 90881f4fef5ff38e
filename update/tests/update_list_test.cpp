// The update-list check against a real web server on the loopback
// interface: the list's URL, the comparison with the installed list, and
// the failures that raise or answer false.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/xml/xml_tree.h"
#include "config/folders.h"
#include "packages/tests/repo_server.h"
#include "update/update.h"

namespace fs = std::filesystem;

namespace {

class UpdateList : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::useUserFoldersBelow(m_home.path());
        fs::create_directories(m_program);
        fs::create_directories(m_served);
        verdilux::setProgramDir(m_program);
        ASSERT_EQ(m_server.start(m_served), "");
        m_update.serverUrl = m_server.url("/");
        m_update.downloadDir = m_home / "ovutemp/update";
        m_update.projectName = "Verdilux7";
        m_update.programPath = m_program + "/Verdilux7";
        m_update.priority = 1;
    }
    void TearDown() override { verdilux::setProgramDir(""); }

    static std::string items(const std::string& xml) { return "<UPDATE>" + xml + "</UPDATE>"; }
    void serve(const std::string& remote) { pkgtest::write(m_served + "/Verdilux7.update", remote); }
    void installed(const std::string& list) { pkgtest::write(m_program + "/Verdilux7.update", list); }

    vxtest::TempDir m_home;
    const std::string m_program = m_home / "program";
    const std::string m_served = m_home / "served";
    pkgtest::TRepoServer m_server;
    update::TUpdate m_update;
};

}  // namespace

TEST_F(UpdateList, ComparesWithTheInstalledList) {
    struct Case {
        const char* remote;
        const char* installed;  // null: no installed list
        bool newer;
    } cases[] = {
        {R"(<i name="a" priority="5" version="1.0.0.0"/>)", nullptr, true},
        {R"(<i name="a" priority="1" version="1.2.0.1"/>)", R"(<i name="a" version="1.2.0.0"/>)", true},
        {R"(<i name="a" priority="1" version="1.2.0.0"/>)", R"(<i name="a" version="1.2.0.0"/>)", false},
        {R"(<i name="a" priority="2" version="1.2.0.1"/>)", R"(<i name="a" version="1.2.0.0"/>)", false},
        {R"(<i name="b" priority="0" version="0.0.0.1"/>)", R"(<i name="a" version="9.0.0.0"/>)", true},
        {R"(<i name="b" priority="0" version="0.0.0.0"/>)", R"(<i name="a" version="9.0.0.0"/>)", false},
        {R"(<i name="Main" priority="1" version="1.0.0.0"/>)", R"(<i name="main" version="2.0.0.0"/>)", true},
        {R"(<i name="a" priority="1" version="200.0.0.0"/>)", R"(<i name="a" version="1.0.0.0"/>)", true},
    };
    for (const Case& c : cases) {
        serve(items(c.remote));
        fs::remove(m_program + "/Verdilux7.update");
        if (c.installed) installed(items(c.installed));
        EXPECT_EQ(m_update.check(), c.newer) << c.remote << " / " << (c.installed ? c.installed : "none");
    }
    // the kept items carry where to install and what to run
    serve(items(R"(<i name="a" priority="1" version="1.2.0.1"/><i name="b" priority="9" version="5.0.0.0"/>)"));
    installed(items(R"(<i name="a" version="1.2.0.0"/>)"));
    ASSERT_TRUE(m_update.check());
    ko::TXmlNode& list = *(*m_update.list)["UPDATE"];
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.attributes()["project"]->asString(), "Verdilux7");
    EXPECT_EQ(list.attributes()["run"]->asString(), m_program + "/Verdilux7");
    EXPECT_EQ(list.attributes()["path"]->asString(), m_program + "/");
}

TEST_F(UpdateList, TheListUrlCarriesAQueryNumber) {
    serve(items(""));
    EXPECT_FALSE(m_update.check());
    EXPECT_FALSE(m_update.check());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& r : requests) {
        const std::string head = "/Verdilux7.update?a=";
        ASSERT_EQ(r.rfind(head, 0), 0u) << r;
        const std::string number = r.substr(head.size());
        ASSERT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << r;
        EXPECT_LE(std::stol(number), 65535);
    }
    EXPECT_EQ(m_update.listUrl(65535), m_server.url("/") + "Verdilux7.update?a=65535");
}

TEST_F(UpdateList, ABrokenListAnswersFalseWithAnErrorLine) {
    // an item without "priority", a list without "UPDATE", no XML at all
    for (const char* remote : {R"(<UPDATE><i name="a" version="1.0.0.1"/></UPDATE>)", "<OTHER/>", "<UPDATE><i"}) {
        serve(remote);
        installed(items(R"(<i name="a" version="1.0.0.0"/>)"));
        vxtest::LogCapture log;
        EXPECT_FALSE(m_update.check()) << remote;
        EXPECT_EQ(log.count("TUpdate", "Compare FileList  ... Failed", ko::LOG_ERROR), 1) << remote;
    }
    // an installed list without its element fails once an item passes
    serve(items(R"(<i name="a" priority="0" version="1.0.0.1"/>)"));
    installed("<NOTHING/>");
    EXPECT_FALSE(m_update.check());
}

TEST_F(UpdateList, FailuresToDownloadRaiseAndAnEmptyUrlAsksNobody) {
    // nothing served
    EXPECT_EQ(vxtest::errorOf([&] { m_update.check(); }), "Can not download description");
    m_update.serverUrl = "http://example.invalid/";
    vxtest::LogCapture log;
    EXPECT_EQ(vxtest::errorOf([&] { m_update.check(); }), "Can not download description");
    bool refused = false;
    for (const auto& l : log.lines()) refused = refused || l.message.rfind("Refused to fetch 'http://example.invalid/", 0) == 0;
    EXPECT_TRUE(refused);
    const size_t before = m_server.requests().size();
    m_update.serverUrl.clear();
    EXPECT_FALSE(m_update.check());
    EXPECT_EQ(m_server.requests().size(), before);
}

// A server address with format directives in it (a %20 of a real address
// as well): the refusal's line holds it as written.
TEST_F(UpdateList, AFailedDownloadLogsTheAddressAsWritten) {
    m_update.serverUrl = "http://example.invalid/%s%s%n%20/";
    vxtest::LogCapture log;
    EXPECT_EQ(vxtest::errorOf([&] { m_update.check(); }), "Can not download description");
    int told = 0;
    for (const auto& l : log.lines())
        told += l.level == ko::LOG_ERROR &&
                l.message.rfind("Refused to fetch 'http://example.invalid/%s%s%n%20/Verdilux7.update", 0) == 0;
    EXPECT_EQ(told, 1) << testing::PrintToString(log.texts());
}

// A list URL with a user and password: neither the log nor the check's
// progress texts show them, while the host and the reason are said.
TEST_F(UpdateList, AFailedDownloadShowsNoPassword) {
    m_update.serverUrl = "https://user:secret@127.0.0.1:" + std::to_string(m_server.port()) + "/";
    std::string reported;
    update::UPDATE_CALLBACK listener;
    listener.text = [&](int, const std::string& text) { reported += text; };
    m_update.listeners.push_back(&listener);
    vxtest::LogCapture log;
    EXPECT_EQ(vxtest::errorOf([&] { m_update.check(); }), "Can not download description");
    m_update.listeners.clear();
    std::string logged;
    for (const auto& l : log.lines()) logged += l.message + "\n";
    EXPECT_NE(logged.find("InternetOpenUrl fail with error: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("https://***@127.0.0.1:" + std::to_string(m_server.port()) + "/Verdilux7.update"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    EXPECT_NE(reported.find("Download \"https://***@127.0.0.1:"), std::string::npos) << reported;
    EXPECT_EQ(reported.find("secret"), std::string::npos) << reported;
}

TEST_F(UpdateList, EachCheckStartsFromAnEmptyFolder) {
    serve(items(""));
    pkgtest::write(m_update.downloadDir + "/old/leftover", "x");
    EXPECT_FALSE(m_update.check());
    EXPECT_FALSE(fs::exists(m_update.downloadDir + "/old"));
    EXPECT_TRUE(fs::exists(m_update.downloadDir + "/Verdilux7.update"));
    EXPECT_EQ(fs::status(m_update.downloadDir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(update::deleteFolder(m_home / "none"), "");
    EXPECT_EQ(update::deleteFolder(m_update.downloadDir), "");
    EXPECT_FALSE(fs::exists(m_update.downloadDir));
}
