/*
 * Runs scripts that call the string, buffer and vector procedures and compares the printed values
 * or trimmed errors with tables. There is a table for each of the three kinds of object, and a
 * last one that cuts across them to check integer arguments at the limits of 32 bits. Each script
 * makes the objects it works on, because definitions end with the run that made them.
 */
#include <gtest/gtest.h>

#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// In format, ~a inserts the printed form, so a string keeps its quotes. Too few arguments are an
// error, while surplus ones are ignored. string-ref moves an index outside the text to the nearest
// end: 10 in "abc" gives c and -3 gives a, so only an empty string is out of range. A fraction is
// cut off, 1.9 becoming 1. string-set! changes the string in place, which is why s prints as
// "cbc".
const Case kStrings[] = {
    {"(format \"x=~a,y=~a\" 1 2)", "\"x=1,y=2\""},
    {"(format \"~a\" \"s\")", "\"\"s\"\""},
    {"(format \"~a\")", "error: contract vioaltion, missing data"},
    {"(format \"ab~\" 1)", "error: invalid format string"},
    {"(format \"~s\" 1)", "\"\""},
    {"(format \"~~\" 1)", "\"\""},
    {"(format \"plain\" 1 2)", "\"plain\""},
    {"(format 1)", "error: Can not cast from: TScmNumber to: scm::TScmString"},
    {"(string? \"a\")", "#t"},
    {"(string? (quote a))", "#f"},
    {"(string-length \"abc\")", "3"},
    {"(string-length \"\")", "0"},
    {"(char-numeric? (string-ref \"abc\" 10))", "#f"},
    {"(equal? (string-ref \"abc\" 10) (string-ref \"c\" 0))", "#t"},
    {"(equal? (string-ref \"abc\" -3) (string-ref \"a\" 0))", "#t"},
    {"(equal? (string-ref \"abc\" 1.9) (string-ref \"b\" 0))", "#t"},
    {"(char-numeric? (string-ref \"a1\" 1))", "#t"},
    {"(string-ref \"\" 0)", "error: index out of range"},
    {"(string-set! \"\" 0 (string-ref \"a\" 0))", "error: index out of range"},
    {"(define s \"abc\") (string-set! s 0 (string-ref s 2)) s", "\"cbc\""},
    {"(string-set! \"abc\" 0 \"x\")", "error: Can not cast from: TScmString to: scm::TScmChar"},
    {"(string->symbol \"abc\")", "abc"},
    {"(symbol? (string->symbol \"abc\"))", "#t"},
};

TEST(ScmStringModule, ProceduresGiveTheirValuesAndErrors) {
    // The script is added to the failure message because the loop would otherwise not tell which
    // row failed; EXPECT_EQ lets the remaining rows run.
    for (const Case& c : kStrings) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

// The flag of buffer-add-u16 picks the byte order. 258 is 1*256 + 2, so #t appends 1,2 with the
// high byte first and #f appends 2,1. buffer-add-u8 keeps the low eight bits, so 257 is stored as
// 1. The adding procedures return the new length of the buffer, not the count of bytes added: one
// byte plus "AB" gives 3.
const Case kBuffers[] = {
    {"(buffer-length (make-buffer))", "0"},
    {"(make-buffer 3)", "[0,0,0]"},
    {"(make-buffer -1)", "error: negative size -1"},
    {"(define b (make-buffer)) (buffer-add-u16 b 258 #t)", "2"},
    {"(define b (make-buffer)) (buffer-add-u16 b 258 #t) (buffer-add-u16 b 258 #f) b", "[1,2,2,1]"},
    {"(define b (make-buffer)) (buffer-add-u8 b 257) b", "[1]"},
    {"(define b (make-buffer 1)) (buffer-add-string b \"AB\")", "3"},
    {"(define b (make-buffer)) (buffer-add-string b \"AB\") b", "[65,66]"},
    {"(buffer-add-u16 (make-buffer) 1 1)", "error: Can not cast from: TScmNumber to: scm::TScmBool"},
    {"(buffer-length 1)", "error: Can not cast from: TScmNumber to: scm::TScmBuffer"},
};

TEST(ScmBufferModule, ProceduresGiveTheirValuesAndErrors) {
    for (const Case& c : kBuffers) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

// Unlike string-ref, the vector procedures refuse an index outside the elements instead of moving
// it to an end; even an insert at 0 fails on an empty vector. Growing fills the new places with
// (), and shrinking drops elements from the end. list->vector has two errors: 5 is no list at all,
// while (cons 1 2) fails on the way, when the cdr 2 turns out not to be a pair.
const Case kVectors[] = {
    {"(vector-create)", "[]"},
    {"(vector? (vector-create))", "#t"},
    {"(vector? (list 1))", "#f"},
    {"(define v (vector-create)) (vector-add! v 1) (vector-add! v 2) v", "[1,2]"},
    {"(define v (vector-create)) (vector-insert! v 0 1)", "error: index out of range"},
    {"(define v (vector-create)) (vector-add! v 7) (vector-remove! v 0)", "7"},
    {"(define v (vector-create)) (vector-add! v 7) (vector-remove! v 0) (vector-length v)", "0"},
    {"(define v (list->vector (list 1 2 3))) (vector-insert! v 1 9) v", "[1,9,2,3]"},
    {"(define v (list->vector (list 1 2))) (vector-set! v 1 5) (vector-ref v 1)", "5"},
    {"(vector-ref (list->vector (list 1 2)) 2)", "error: index out of range"},
    {"(vector-ref (list->vector (list 1 2)) -1)", "error: index out of range"},
    {"(define v (vector-create)) (vector-resize! v 2) v", "[(),()]"},
    {"(define v (list->vector (list 1 2 3))) (vector-resize! v 1) v", "[1]"},
    {"(vector-resize! (vector-create) -1)", "error: negative size -1"},
    {"(vector->list (vector-create))", "()"},
    {"(vector->list (list->vector (list 1 2)))", "(1 2)"},
    {"(vector-length (list->vector (list 1 2)))", "2"},
    {"(list->vector 5)", "error: contract vioaltion, expected list? given: 5"},
    {"(list->vector (cons 1 2))", "error: Can not cast from: TScmNumber to: scm::TScmPair"},
    {"(vector-length (list->vector (quote ())))", "0"},
    {"(vector-length 1)", "error: Can not cast from: TScmNumber to: scm::TScmVector"},
};

TEST(ScmVectorModule, ProceduresGiveTheirValuesAndErrors) {
    for (const Case& c : kVectors) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

// An integer argument beyond 32 bits, or not a number, once wrapped (2^32 + 1
// read as 1) or read as 0; it is refused, naming the procedure, the argument
// and the value. The edges of 32 bits themselves are whole numbers.
const Case kIntegerArguments[] = {
    {"(define big (* 65536 65536)) (vector-ref (list->vector (list 7 8)) (+ big 1))",
     "error: vector-ref: the index 4294967297 is not an integer of 32 bits"},
    {"(vector-ref (list->vector (list 7 8)) (/ 0 0))", "error: vector-ref: the index NAN is not an integer of 32 bits"},
    {"(vector-set! (list->vector (list 7 8)) (/ 1 0) 1)",
     "error: vector-set!: the index INF is not an integer of 32 bits"},
    {"(vector-insert! (vector-create) (/ -1 0) 1)",
     "error: vector-insert!: the index -INF is not an integer of 32 bits"},
    {"(vector-remove! (list->vector (list 1)) (* 65536 65536 65536 65536 65536))",
     "error: vector-remove!: the index 1.20892581961463E24 is not an integer of 32 bits"},
    {"(vector-resize! (vector-create) (* 65536 65536))",
     "error: vector-resize!: the size 4294967296 is not an integer of 32 bits"},
    {"(string-ref \"abc\" (- 0 (* 65536 65536) 1))",
     "error: string-ref: the index -4294967297 is not an integer of 32 bits"},
    {"(string-set! \"abc\" (/ 0 0) (string-ref \"a\" 0))",
     "error: string-set!: the index NAN is not an integer of 32 bits"},
    {"(make-buffer (+ (* 65536 65536) 2))", "error: make-buffer: the size 4294967298 is not an integer of 32 bits"},
    {"(buffer-add-u8 (make-buffer) (+ (* 65536 65536) 65))",
     "error: buffer-add-u8: the value 4294967361 is not an integer of 32 bits"},
    {"(buffer-add-u16 (make-buffer) (/ 0 0) #t)", "error: buffer-add-u16: the value NAN is not an integer of 32 bits"},
    // literals are read in single precision: the edges of 32 bits are sums
    {"(vector-ref (list->vector (list 7 8)) (* 65536 32768))",
     "error: vector-ref: the index 2147483648 is not an integer of 32 bits"},
    {"(vector-ref (list->vector (list 7 8)) (- 0 (* 65536 32768) 1))",
     "error: vector-ref: the index -2147483649 is not an integer of 32 bits"},
    // the edges and what truncates into them are taken
    {"(vector-ref (list->vector (list 7 8)) (- (* 65536 32768) 1))", "error: index out of range"},
    {"(vector-ref (list->vector (list 7 8)) (- 0 (* 65536 32768)))", "error: index out of range"},
    {"(vector-ref (list->vector (list 7 8)) (- (* 65536 32768) 0.5))", "error: index out of range"},
    {"(vector-ref (list->vector (list 7 8)) (- 0.5 (* 65536 32768) 1))", "error: index out of range"},
    {"(vector-ref (list->vector (list 7 8)) 1.9)", "8"},
    {"(vector-ref (list->vector (list 7 8)) -0.9)", "7"},
    {"(equal? (string-ref \"abc\" (- (* 65536 32768) 1)) (string-ref \"c\" 0))", "#t"},
    {"(define b (make-buffer)) (buffer-add-u8 b (- (* 65536 32768) 1)) b", "[255]"},
    {"(define b (make-buffer)) (buffer-add-u16 b (- 0 (* 65536 32768)) #t) b", "[0,0]"},
};

// Two checks follow each other, and the error text tells which one refused. 2147483648 fails the
// 32-bit check, but 2147483647.5 is cut to 2147483647, passes it and then fails as "index out of
// range" in a vector of two elements. At the lower edge, -2147483648.5 is likewise cut to
// -2147483648. Where no bounds check follows, the value is used: string-ref moves 2147483647 to
// the last character, and buffer-add-u8 stores its low byte, 255.
TEST(ScmIntegerArguments, BeyondThirtyTwoBitsAreRefusedNamingTheArgument) {
    // The whole message is compared, so the procedure's name, the word for the argument and the
    // printed value, including NAN and INF, are all fixed by these rows.
    for (const Case& c : kIntegerArguments) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

}  // namespace
