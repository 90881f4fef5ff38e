/*
 * Tests reading, writing and querying files through script ports. Each test gets a temporary
 * folder, prepares files in it, runs a script whose "@" marks stand for that folder, and checks
 * the printed result or the file content afterwards. The folder is removed when the test ends.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "base/platform.h"
#include "scheme/port.h"
#include "scheme_test_util.h"

using scmtest::run;

namespace {

namespace fs = std::filesystem;

class ScmPortModule : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time out of each
        // other's files.
        dir = fs::temp_directory_path() / ("scm_ports_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a script opens the file.
    void writeFile(const char* name, const std::string& text) const { std::ofstream(path(name)) << text; }
    std::string readFile(const char* name) const { return ko::fileToString(path(name)); }
    // Replaces every "@" of the script by the test folder.
    std::string in(std::string script) const {
        // The search starts from the beginning each time, so the folder's own path must not
        // contain an "@".
        for (size_t p; (p = script.find('@')) != std::string::npos;) script.replace(p, 1, dir.string());
        return run(script);
    }

    fs::path dir;
};

// String literals hold neither white space nor brackets: texts with them
// come from files.

TEST_F(ScmPortModule, ReadsDataOneByOne) {
    writeFile("data.scm", "12 (a b)");
    // The third read finds nothing more and gives the eof object instead of an error.
    EXPECT_EQ(in("(define p (open-input-file \"@/data.scm\")) (list (read p) (read p) (eof-object? (read p)))"),
              "(12 (a b) #t)");
    // A datum directly followed by the next one loses no character.
    writeFile("tight.scm", "12(a b)x");
    // The bracket that ends the number 12 belongs to the next datum, so reading the number must
    // leave it in the stream.
    EXPECT_EQ(in("(define p (open-input-file \"@/tight.scm\")) (list (read p) (read p) (read p))"), "(12 (a b) x)");
    // The text goes through a string and back into a port, which gives a string port with blanks
    // and brackets in it.
    EXPECT_EQ(in("(define p (string->port (port->string (open-input-file \"@/data.scm\"))))"
                 " (list (read p) (read p) (eof-object? (read p)))"),
              "(12 (a b) #t)");
}

TEST_F(ScmPortModule, ReadCharAndCharReady) {
    writeFile("ab.txt", "ab");
    // char-ready? turns false as soon as the last character has been read, without a failed read
    // before it.
    EXPECT_EQ(in("(define p (open-input-file \"@/ab.txt\")) (list (char-ready? p) (read-char p) (read-char p)"
                 " (char-ready? p))"),
              "(#t #\\a #\\b #f)");
    // Unlike read, read-char past the end of a file is an error.
    EXPECT_EQ(in("(define p (open-input-file \"@/ab.txt\")) (read-char p) (read-char p) (read-char p)"),
              "error: TScmFilePort::getChar -> stream error");
}

TEST_F(ScmPortModule, WritesWithoutSeparator) {
    // write puts strings out with their quotes, write-char the bare character. Closing the port
    // before the file is read ensures that the text has arrived.
    EXPECT_EQ(in("(define p (open-output-file \"@/out.txt\")) (write p \"s\") (write p 12)"
                 " (write-char p (string-ref \"!\" 0)) (close p)"),
              "void");
    EXPECT_EQ(readFile("out.txt"), "\"s\"12!");
    // Append mode adds to the file.
    EXPECT_EQ(in("(define p (open-file \"@/out.txt\" \"a\")) (write p 3) (close p) p"), "<port>");
    EXPECT_EQ(readFile("out.txt"), "\"s\"12!3");
}

TEST_F(ScmPortModule, FlagsFollowTheMode) {
    writeFile("f.txt", "x");
    // Reading from a port opened for output gives eof and raises no error.
    EXPECT_EQ(in("(define p (open-output-file \"@/o.txt\")) (list (input-port? p) (output-port? p) (read p)"
                 " (read-char p))"),
              "(#f #t eof eof)");
    // Writing to an input port is ignored, as the unchanged file shows below.
    EXPECT_EQ(in("(define p (open-input-file \"@/f.txt\")) (write p 5) (list (input-port? p) (output-port? p))"),
              "(#t #f)");
    EXPECT_EQ(readFile("f.txt"), "x");
    EXPECT_EQ(in("(define p (open-file \"@/f.txt\" \"rb\")) (list (input-port? p) (output-port? p))"), "(#t #f)");
    // A closed port is neither an input nor an output port, and reading from it gives eof.
    EXPECT_EQ(in("(define p (open-input-file \"@/f.txt\")) (close-input-port p)"
                 " (list (input-port? p) (output-port? p) (read p))"),
              "(#f #f eof)");
    EXPECT_EQ(in("(input-port? 1)"), "error: Can not cast from: TScmNumber to: scm::TScmPort");
    EXPECT_EQ(in("(port? (string->port \"a\"))"), "#t");
}

TEST_F(ScmPortModule, PortToStringGivesTheRestOnly) {
    writeFile("data.scm", "12 (a b)");
    EXPECT_EQ(in("(port->string (open-input-file \"@/data.scm\"))"), "\"12 (a b)\"");
    // Reading 12 stops right behind the number, so the rest begins with the blank.
    EXPECT_EQ(in("(define p (open-input-file \"@/data.scm\")) (read p) (port->string p)"), "\" (a b)\"");
    EXPECT_EQ(in("(port->string (string->port \"abc\"))"), "\"abc\"");
}

TEST_F(ScmPortModule, OpenFailsWithTheStreamsMessage) {
    // The system's own text for a missing file is used, so the expectation does not depend on its
    // wording.
    EXPECT_EQ(in("(open-input-file \"@/missing.txt\")"),
              "error: TFStream::open -> Cannot open file '" + path("missing.txt") + "' mode=r: " +
                  std::strerror(ENOENT));
}

TEST_F(ScmPortModule, PathQueries) {
    writeFile("f.txt", "x");
    // A folder counts as an existing path but not as an existing file, and an argument that is not
    // a string gives false instead of a cast error.
    EXPECT_EQ(in("(list (path-exists? \"@\") (path-exists \"@/f.txt\") (path-exists? 1))"), "(#t #f #f)");
    EXPECT_EQ(in("(list (file-exists? \"@/f.txt\") (file-exists? \"@\") (file-exists? 1))"), "(#t #f #f)");
}

TEST(ScmWrap, TextFormNamesTheObject) {
    scm::TScmWrap empty(nullptr);
    EXPECT_EQ(empty.toString(), "object: NULL");
    // The outer wrapper names the class of the object it holds, not that object's own text, which
    // would be "object: NULL".
    scm::TScmWrap wrap(new scm::TScmWrap(nullptr));
    EXPECT_EQ(wrap.toString(), "object: TScmWrap");
}

}  // namespace
