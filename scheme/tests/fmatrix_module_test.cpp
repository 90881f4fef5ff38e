/*
 * Runs image procedures from script text and compares the printed result or error with the
 * expected text. Two helper primitives, registered on the shared script before each test, carry
 * pixels in and out: one builds an image from a list, the other turns an image back into a list. A
 * last test works on the C++ wrappers themselves and checks their text forms and reference
 * counting.
 */
#include <gtest/gtest.h>

#include "scheme/fmatrix.h"
#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// (test-image w h (v ...)): an image of the values row by row;
// (test-pixels image): its values as a list.
void testImage(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    // popArg moves args on to the next argument, so width, height and values must be taken in this
    // order.
    int32_t w = int32_t(scm::asNumber(scm::popArg(args))->value);
    int32_t h = int32_t(scm::asNumber(scm::popArg(args))->value);
    scm::TScmBase* values = scm::popArg(args);
    auto* m = new ko::TFloatMatrix(w, h);
    // Exactly w * h values are read from the list; values beyond that are ignored.
    for (int64_t i = 0; i < m->count(); ++i) m->elements()[i] = float(scm::asNumber(scm::popArg(values))->value);
    core->pushResult(new scm::TScmFMatrix(m));
}

void testPixels(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    ko::TFloatMatrix* m = ko::checkedCast<scm::TScmFMatrix>(scm::car(args))->matrix();
    scm::TScmBase* list = nullptr;
    // cons puts values in front, so walking from the last pixel to the first gives the list in row
    // order.
    for (int64_t i = m->count() - 1; i >= 0; --i) list = scm::cons(new scm::TScmNumber(m->elements()[i]), list);
    // An image without pixels leaves list null, and the script's empty list is pushed in its
    // place.
    core->pushResult(list ? list : scm::scmNull);
}

class ScmFMatrixModule : public testing::Test {
protected:
    void SetUp() override {
        // The two numbers are the smallest and largest argument count; the final false lets the
        // callback run on the script's own thread.
        scmtest::script().addPrimitive("test-image", testImage, nullptr, 3, 3, false);
        scmtest::script().addPrimitive("test-pixels", testPixels, nullptr, 1, 1, false);
    }
};

// Dividing by zero gives 0, and subtracting an image of another size leaves the pixels as they
// were. In the average, an image of another size adds nothing but still counts: (2 4) with a 1 x 1
// image gives (1 2). For image-max the second pixel has 5, 5 and 4 at times 10, 20 and 30; the tie
// keeps the earlier time 10. The median case reads list element 4, the centre of the 3 x 3 image,
// where 9 among eight ones becomes 1. The window 65536 * 65536 + 3 would be 3 if cut to 32 bits,
// so it must be refused.
const Case kImages[] = {
    {"(fmatrix-size (fmatrix-create))", "(0 0)"},
    {"(fmatrix? 5)", "#f"},
    {"(fmatrix? (fmatrix-create))", "#t"},
    {"(fmatrix-create)", "<FloatMatrix>"},
    {"(fmatrix-size (test-image 3 2 (list 1 2 3 4 5 6)))", "(3 2)"},
    {"(fmatrix-size 5)", "error: Can not cast from: TScmNumber to: scm::TScmFMatrix"},
    // arithmetic works on a copy; the operands keep their pixels
    {"(define a (test-image 2 1 (list 1 2))) (test-pixels (+ a 1.5))", "(2.5 3.5)"},
    {"(define a (test-image 2 1 (list 1 2))) (+ a 1) (test-pixels a)", "(1 2)"},
    {"(define a (test-image 2 1 (list 1 2))) (test-pixels (* a a))", "(1 4)"},
    {"(define a (test-image 2 1 (list 1 2))) (test-pixels (/ a 0))", "(0 0)"},
    {"(define a (test-image 2 1 (list 1 2))) (test-pixels (- a))", "(-1 -2)"},
    {"(define a (test-image 2 1 (list 2 0))) (test-pixels (/ a))", "(0.5 0)"},
    {"(define a (test-image 2 1 (list 1 2))) (test-pixels (- a (test-image 1 1 (list 5))))", "(1 2)"},
    {"(+ (fmatrix-create) \"s\")", "error: Operation + for \"s\" not defined"},
    {"(* (fmatrix-create) \"s\")", "error: Operation x for \"s\" not defined"},
    // average
    {"(fmatrix-average (quote ()))", "error: List does not contain any images"},
    {"(test-pixels (fmatrix-average (list (test-image 2 1 (list 1 2)))))", "(1 2)"},
    {"(test-pixels (fmatrix-average (list (test-image 2 1 (list 1 2)) (test-image 2 1 (list 3 6)))))", "(2 4)"},
    {"(test-pixels (fmatrix-average (list (test-image 2 1 (list 2 4)) (test-image 1 1 (list 9)))))", "(1 2)"},
    {"(fmatrix-average 5)", "error: Can not cast from: TScmNumber to: scm::TScmPair"},
    // per-pixel maximum and its time
    {"(define r (image-max (list (test-image 2 1 (list 1 5))) (list 7)))"
     " (list (test-pixels (car r)) (test-pixels (cdr r)))",
     "((1 5) (7 7))"},
    {"(define r (image-max (list (test-image 2 1 (list 1 5)) (test-image 2 1 (list 3 5)) (test-image 2 1 (list 2 4)))"
     " (list 10 20 30))) (list (test-pixels (car r)) (test-pixels (cdr r)))",
     "((3 5) (20 10))"},
    {"(pair? (image-max (list (fmatrix-create)) (list 1)))", "#t"},
    {"(image-max (quote ()) (list 1))", "error: List of image does not contain any images"},
    {"(image-max (list (fmatrix-create)) (quote ()))", "error: List of time does not contain any time value"},
    {"(image-max (list (fmatrix-create) (fmatrix-create) (fmatrix-create)) (list 1 2))",
     "error: List of images and  time doues not contain same number items"},
    {"(image-max (list (test-image 2 2 (list 1 2 3 4)) (test-image 1 1 (list 1))) (list 1 2))",
     "error: image-max: image of 1 x 1 where 2 x 2 is expected"},
    // filters
    {"(define px (test-pixels (fmatrix-median (test-image 3 3 (list 1 1 1 1 9 1 1 1 1)) 3.7)))"
     " (car (cdr (cdr (cdr (cdr px)))))",
     "1"},
    {"(fmatrix-median (fmatrix-create) 0)", "error: TFMtxNumerix::median -> window 0 is below 1"},
    {"(fmatrix-median (fmatrix-create) (+ (* 65536 65536) 3))",
     "error: fmatrix-median: the window 4294967299 is not an integer of 32 bits"},
    {"(fmatrix-size (fmatrix-gauss (test-image 3 2 (list 1 1 1 1 1 1)) 0.1))", "(3 2)"},
    {"(fmatrix-gauss (fmatrix-create) \"a\")", "error: Can not cast from: TScmString to: scm::TScmNumber"},
};

TEST_F(ScmFMatrixModule, ProceduresOnSmallImages) {
    // The script is added to the failure message, since all cases share this one line.
    for (const Case& c : kImages) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

TEST(ScmFMatrixValue, TextFormsAndSharedMatrix) {
    scm::TScmFMatrix empty(nullptr);
    EXPECT_EQ(empty.toString(), "<FloatMatrix>");
    // The generic wrapper prints the class name of its object and so needs a text for null, while
    // the image wrapper above prints the same text with or without a matrix.
    scm::TScmRefData<ko::TFloatMatrix> none(nullptr);
    EXPECT_EQ(none.toString(), "object: NULL");
    auto* m = new ko::TFloatMatrix(1, 1);
    // This reference keeps the matrix alive after the wrapper below has gone, so that the count
    // can still be read.
    ko::iptr<ko::TBase> keep(m);
    {
        scm::TScmRefData<ko::TFloatMatrix> ref(m);
        EXPECT_EQ(ref.toString(), "object: TFloatMatrix");
        EXPECT_EQ(ref.object(), m);
    }
    // The wrapper took a reference of its own and gave it back at the end of its scope, which
    // leaves the one held by keep.
    EXPECT_EQ(keep->refCount(), 1);
}

}  // namespace
