/*
 * Gives scripts primitives that create, measure, filter and combine float images. A primitive
 * takes its operands from the evaluated argument list and pushes one value on the core's result
 * stack. The filters and folds write to a new matrix or a clone, so the images passed in keep
 * their pixels. The table at the end ties the script names to the callbacks.
 */
#include <cmath>

#include "base/logger.h"
#include "base/text.h"
#include "numerix/fmtx_numerix.h"
#include "scheme/fmatrix.h"
#include "scheme/modules.h"

namespace scm {

namespace {

// Throws for a value that holds no matrix, so callers can dereference the result without a test.
ko::TFloatMatrix* imageOf(TScmBase* value) {
    TScmFMatrix* v = ko::checkedCast<TScmFMatrix>(value);
    ko::TFloatMatrix* m = v->matrix();
    if (!m) throw Exception("Image has no matrix");
    return m;
}

// The empty list is the constant "()" or the list end.
bool isEmptyList(TScmBase* list) { return !list || list == scmNull; }

// Moves the caller's list on by one, so callers test isEmptyList before each call.
TScmBase* nextElement(TScmBase*& list) {
    TScmPair* p = ko::checkedCast<TScmPair>(list);
    list = p->cdr;
    return p->car;
}

void createPrim(void*, TScmCore* core, TScmEnv*, TScmBase*) {
    core->pushResult(new TScmFMatrix(new ko::TFloatMatrix()));
}

void isFMatrixPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(scmBool(dynamic_cast<TScmFMatrix*>(car(args)) != nullptr));
}

void sizePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    ko::TFloatMatrix* m = imageOf(car(args));
    core->pushResult(cons(new TScmNumber(m->width()), cons(new TScmNumber(m->height()), nullptr)));
}

void gaussPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    ko::TFloatMatrix* m = imageOf(popArg(args));
    // The detour through float rounds sigma to single precision: 0.1 reaches the filter as about
    // 0.1000000015.
    double sigma = double(float(asNumber(popArg(args))->value));
    auto* out = new ko::TFloatMatrix();
    // The new matrix is wrapped before the filter fills it, so it already has an owner if the
    // filter throws.
    TScmFMatrix* value = new TScmFMatrix(out);
    ko::TFMtxNumerix::gauss(*m, *out, sigma);
    core->pushResult(value);
}

void medianPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    ko::TFloatMatrix* m = imageOf(popArg(args));
    int32_t window = toInt32(popArg(args), "fmatrix-median", "window");
    auto* out = new ko::TFloatMatrix();
    TScmFMatrix* value = new TScmFMatrix(out);
    ko::TFMtxNumerix::median(*m, *out, window);
    core->pushResult(value);
}

void averagePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* list = car(args);
    if (isEmptyList(list)) throw Exception("List does not contain any images");
    // The sum starts as a clone because += would otherwise change the first image of the caller's
    // list. Pixels 2, 4 and 9 add up to 15 and are divided by 3, giving 5.
    auto* sum = dynamic_cast<ko::TFloatMatrix*>(imageOf(nextElement(list))->clone());
    TScmFMatrix* value = new TScmFMatrix(sum);
    float count = 1;
    while (!isEmptyList(list)) {
        *sum += *imageOf(nextElement(list));
        count += 1;
    }
    *sum /= count;
    core->pushResult(value);
}

int32_t listCount(TScmBase* list) {
    int32_t n = 0;
    while (!isEmptyList(list)) {
        nextElement(list);
        // The limit of 16777216 items also ends the walk over a list that loops back on itself.
        // The list pointer is a copy, so the caller's position does not move.
        if (++n > (1 << 24)) throw Exception("List is too long");
    }
    return n;
}

// Images of another size than the first are refused: walking them over the
// first one's element count would read past their pixels.
void imageMaxPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* images = car(args);
    TScmBase* times = cadr(args);
    if (isEmptyList(images)) throw Exception("List of image does not contain any images");
    if (isEmptyList(times)) throw Exception("List of time does not contain any time value");
    if (listCount(images) != listCount(times))
        throw Exception("List of images and  time doues not contain same number items");
    ko::TFloatMatrix* first = imageOf(nextElement(images));
    float t0 = float(asNumber(nextElement(times))->value);
    auto* max = dynamic_cast<ko::TFloatMatrix*>(first->clone());
    TScmFMatrix* maxValue = new TScmFMatrix(max);
    auto* time = new ko::TFloatMatrix(max->width(), max->height());
    TScmFMatrix* timeValue = new TScmFMatrix(time);
    time->fill(t0);
    const int64_t n = max->count();
    // Testing only the images is enough, since both lists were found to be equally long and are
    // advanced together.
    while (!isEmptyList(images)) {
        ko::TFloatMatrix* image = imageOf(nextElement(images));
        float t = float(asNumber(nextElement(times))->value);
        if (!image->sameSize(*max))
            throw Exception(types::format("image-max: image of %d x %d where %d x %d is expected", image->width(),
                                          image->height(), max->width(), max->height()));
        float* m = max->elements();
        float* tm = time->elements();
        const float* e = image->elements();
        for (int64_t i = 0; i < n; ++i) {
            // An equal pixel keeps its earlier time: values 3, 7, 7 at times 0, 1, 2 give maximum
            // 7 at time 1. The negated test is also true when either side is NaN, so a NaN in the
            // running maximum is replaced by the next image's pixel.
            if (!(m[i] >= e[i])) {
                m[i] = e[i];
                tm[i] = t;
            }
        }
    }
    // The result is one pair with the time image directly as its cdr, not a two-element list like
    // that of fmatrix-size.
    core->pushResult(cons(maxValue, timeValue));
}

const TPrimitiveEntry kFMatrix[] = {
    {"fmatrix-create", createPrim, 0, 0},
    {"fmatrix?", isFMatrixPrim, 1, 1},
    {"fmatrix-size", sizePrim, 1, 1},
    {"fmatrix-gauss", gaussPrim, 2, 2},
    {"fmatrix-median", medianPrim, 2, 2},
    {"fmatrix-average", averagePrim, 1, 1},
    {"image-max", imageMaxPrim, 2, 2},
};

}  // namespace

void TFMatrixModule::install(TScmScript* script) { installTable(script, this, kFMatrix, std::size(kFMatrix)); }

}  // namespace scm
