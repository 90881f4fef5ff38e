// The experiment's script primitives: the current experiment as a script
// value, its frame times, corrected frames and check points, its analysis
// constants, the stepwise analysis and the result pictures. The handlers run
// on the script's own thread; what they raise ends the script with the
// interpreter's error.
#include <cmath>
#include <vector>

#include "base/matrix.h"
#include "base/text.h"
#include "numerix/fmtx_numerix.h"
#include "numerix/map_var.h"
#include "scheme/vector.h"
#include "experiment/experiment.h"
#include "scheme/core.h"
#include "scheme/env.h"
#include "scheme/fmatrix.h"
#include "scheme/modules.h"
#include "scheme/script.h"

namespace verdilux {

namespace {

using TExpValue = scm::TScmRefData<TExpData>;

// Turns a script argument into the document the handlers work on. The object pointer is tested
// here, so every handler that goes through this call can use the reference without a null test of
// its own.
TExpData& documentOf(scm::TScmBase* value) {
    TExpData* d = ko::checkedCast<TExpValue>(value)->object();
    if (!d) throw Exception("The experiment value holds no experiment");
    return *d;
}

// Scripts see times a thousand times coarser than the stored integer: a value of 2500 becomes 2.5.
// Scaling in double keeps the fraction.
double milliseconds(ko::TIME t) { return double(t.value) * 0.001; }

// The values as a list in their order; () for none.
scm::TScmBase* listOf(const std::vector<scm::TScmBase*>& items) {
    // The loop below starts from a null pointer, so without this return an empty vector would hand
    // the script a null pointer instead of its empty list.
    if (items.empty()) return scm::scmNull;
    scm::TScmBase* list = nullptr;
    // Goes from back to front because cons puts an item before the list built so far: for a, b, c
    // it adds c, then b, then a, giving (a b c).
    for (auto it = items.rbegin(); it != items.rend(); ++it) list = scm::cons(*it, list);
    return list;
}

// The script value is made around the matrix first and the frame is then written through the same
// pointer, so the value shows the filled matrix. The index is not tested here: callers pass 0 to
// count - 1.
scm::TScmBase* correctedFrame(TExpData& d, int32_t i) {
    auto* m = new ko::TFloatMatrix;
    auto* value = new scm::TScmFMatrix(m);
    d.Frames.getCorrectedFrame(i, *m);
    return value;
}

// `user` is the TExperiment that install() registers with the primitive, and the cast relies on
// that. The value refers to the live document by address, so a script sees later changes to it.
void currentPrim(void* user, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase*) {
    core->pushResult(new TExpValue(&static_cast<TExperiment*>(user)->document));
}

// Tests the type only and answers false for a value of another kind, so a script can ask before it
// calls a primitive that needs an experiment.
void isExperimentPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    core->pushResult(scm::scmBool(dynamic_cast<TExpValue*>(scm::car(args)) != nullptr));
}

// One number per frame in frame order, so an entry's position in the list, from 0, is the index
// experiment-images-get takes.
void timesPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::car(args));
    std::vector<scm::TScmBase*> items;
    for (int32_t i = 0; i < d.Frames.count(); ++i) items.push_back(new scm::TScmNumber(milliseconds(d.Frames.getTime(i))));
    core->pushResult(listOf(items));
}

// Scripts arrive over the network too: an index outside the frames is the
// script's error, not a read outside the frame list.
void imageGetPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    // Each popArg takes the next argument, so these statements must stay in the order in which the
    // script passes them.
    TExpData& d = documentOf(scm::popArg(args));
    // Fractions are cut towards zero: 2.9 asks for image 2.
    const double index = std::trunc(scm::asNumber(scm::popArg(args))->value);
    const int32_t n = d.Frames.count();
    // Compared as doubles before the conversion to int32_t, so a huge number is refused rather
    // than overflowing. The negated form also refuses NaN, for which both comparisons are false.
    if (!(index >= 0 && index < double(n)))
        throw Exception(types::format("experiment-images-get -> image %s does not exist (%d images)",
                                      ko::formatGeneral(index, 15).c_str(), n));
    core->pushResult(correctedFrame(d, int32_t(index)));
}

// Gives a list of (image . time) pairs for the frames from t1 to t2, both ends included. The
// bounds may come in either order.
void imageTakePrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::popArg(args));
    double t1 = scm::asNumber(scm::popArg(args))->value;
    double t2 = scm::asNumber(scm::popArg(args))->value;
    if (t1 > t2) std::swap(t1, t2);
    const int32_t n = d.Frames.count();
    int32_t first = -1, last = -1;
    // Finds the first frame at or after t1 and the last at or before t2. With frames at 0, 40, 80
    // and 120, the interval 30 to 90 gives 1 and 2. The frames between the two indexes all lie in
    // the interval only if frame times never decrease.
    for (int32_t i = 0; i < n; ++i) {
        const double t = milliseconds(d.Frames.getTime(i));
        if (first < 0 && t >= t1) first = i;
        if (t <= t2) last = i;
    }
    // An interval that falls between two frames leaves the indexes crossed: with the same frames,
    // 50 to 70 gives first 2 and last 1. A bound beyond all frames leaves one index at -1.
    if (first < 0 || last < 0 || last < first) throw Exception("Time interval does not contain any images");
    std::vector<scm::TScmBase*> items;
    for (int32_t i = first; i <= last; ++i)
        items.push_back(scm::cons(correctedFrame(d, i), new scm::TScmNumber(milliseconds(d.Frames.getTime(i)))));
    core->pushResult(listOf(items));
}

// Gives (name . time) pairs in check point order, with times in the same unit as the frame times,
// so the two can be compared directly.
void checkpointsPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::car(args));
    std::vector<scm::TScmBase*> items;
    for (int32_t i = 0; i < d.Checkpoints.count(); ++i)
        items.push_back(scm::cons(new scm::TScmString(d.Checkpoints.getName(i)),
                                  new scm::TScmNumber(milliseconds(d.Checkpoints.getTime(i)))));
    core->pushResult(listOf(items));
}

void checkpointsImportPrim(void*, scm::TScmCore* core, scm::TScmEnv* env, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::car(args));
    // Each check point becomes a variable in the environment the primitive was called with, named
    // after the check point and holding its time.
    for (int32_t i = 0; i < d.Checkpoints.count(); ++i)
        env->define(d.Checkpoints.getName(i), new scm::TScmNumber(milliseconds(d.Checkpoints.getTime(i))));
    core->pushResult(scm::scmVoid);
}

// A constant as a script value: a number, a copy of a matrix, or a vector
// of a series' entries in time order.
scm::TScmBase* scriptValueOf(ko::TNumerixVar* value) {
    if (auto* d = dynamic_cast<ko::TDoubleVar*>(value)) return new scm::TScmNumber(d->value);
    if (auto* m = dynamic_cast<ko::TFloatMtxVar*>(value)) {
        ko::TFloatMatrix* source = m->getMatrix();
        // The script gets its own matrix, so changing it leaves the document's constant alone. A
        // constant without a matrix becomes a newly constructed one.
        auto* copy = source ? new ko::TFloatMatrix(*source) : new ko::TFloatMatrix;
        return new scm::TScmFMatrix(copy);
    }
    if (auto* series = dynamic_cast<ko::TMapVar*>(value)) {
        auto* v = new scm::TScmVector;
        // Entries are converted by the same rules, so a series may hold matrices or further
        // series. One entry that cannot be converted fails the whole series.
        for (const auto& entry : series->entries()) v->add(scriptValueOf(entry.second));
        return v;
    }
    // A null value ends up here too, since each dynamic_cast of null gives null; hence the test
    // before className().
    throw ko::PersistException("can not convert %s", value ? value->className() : "NULL");
}

void constListPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    const TConstList& constants = documentOf(scm::car(args)).Numerix.constants;
    // the last constant first
    std::vector<scm::TScmBase*> items;
    for (int32_t i = constants.count() - 1; i >= 0; --i)
        items.push_back(scm::cons(new scm::TScmString(constants.getName(i)), scriptValueOf(constants.get(i))));
    core->pushResult(listOf(items));
}

void constImportPrim(void*, scm::TScmCore* core, scm::TScmEnv* env, scm::TScmBase* args) {
    const TConstList& constants = documentOf(scm::car(args)).Numerix.constants;
    // The value is converted before its name is defined. If a constant cannot be converted, those
    // before it stay defined and the rest are not.
    for (int32_t i = 0; i < constants.count(); ++i) env->define(constants.getName(i), scriptValueOf(constants.get(i)));
    core->pushResult(scm::scmVoid);
}

// Opens a stepwise analysis: old results are cleared and listeners told before the three sections
// compute. The end is not announced here, so the script must call analyse-end itself, after
// analyse-numerix-start and any steps of its own.
void analyseBeginPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::car(args));
    d.clearAnalysis();
    d.work.startWork(acANALYSE, "");
    d.Areas.compute();
    d.Chlorophyl.compute();
    d.AvgKinetics.compute();
    core->pushResult(scm::scmVoid);
}

// Computes nothing; it only sends listeners the end that matches the start sent by analyse-begin.
void analyseEndPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::car(args));
    d.work.endWork(acANALYSE, 0);
    core->pushResult(scm::scmVoid);
}

// Runs the Numerix step alone, without clearing results or notifying listeners, which leaves both
// to the calls around it.
void numerixStartPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    documentOf(scm::car(args)).Numerix.compute();
    core->pushResult(scm::scmVoid);
}

void imagesCountPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    core->pushResult(new scm::TScmNumber(documentOf(scm::car(args)).Pictures.count()));
}

void imagesExistsPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::popArg(args));
    const std::string& name = scm::asString(scm::popArg(args))->text;
    core->pushResult(scm::scmBool(d.Pictures.indexOf(name) >= 0));
}

// Looks a result picture up by name, where experiment-images-get takes a frame number. The picture
// is written into a new matrix made for the script.
void imagesGetPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::popArg(args));
    const std::string& name = scm::asString(scm::popArg(args))->text;
    const int32_t k = d.Pictures.indexOf(name);
    // "Parametr ... exists": the texts scripts have always seen
    if (k < 0) throw ko::PersistException("Parametr %s does not exists", name.c_str());
    auto* m = new ko::TFloatMatrix;
    auto* value = new scm::TScmFMatrix(m);
    d.Pictures.getMatrix(k, *m);
    core->pushResult(value);
}

void imagesAddPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    TExpData& d = documentOf(scm::popArg(args));
    const std::string name = scm::asString(scm::popArg(args))->text;
    const int32_t group = scm::toInt32(scm::popArg(args), "analyse-images-add", "group");
    auto* source = ko::checkedCast<scm::TScmFMatrix>(scm::popArg(args));
    // Both checks come before the list is touched, so a refused call leaves no entry without a
    // picture behind.
    if (d.Pictures.indexOf(name) >= 0) throw ko::PersistException("Parametr %s already exists", name.c_str());
    if (!source->matrix()) throw Exception("analyse-images-add -> the image holds no matrix");
    ko::TSubPicList& list = d.Scripts.pictures();
    list.add(name, name, group, true, 2);
    // The matrix is stored under the index of the entry just added, the last one, so this must
    // directly follow the add.
    d.Areas.storePicture(list, list.count() - 1, *source->matrix());
    core->pushResult(scm::scmVoid);
}

}  // namespace

// Each row gives a script name, its handler and the least and most arguments. The handlers take
// their arguments without counting them, so the counts must match what each one reads. `this` goes
// along as `user`, so the experiment must outlive the script's use of experiment-current.
void TExperiment::install(scm::TScmScript* script) {
    static const scm::TPrimitiveEntry kPrimitives[] = {
        {"experiment-current", currentPrim, 0, 0},
        {"experiment?", isExperimentPrim, 1, 1},
        {"experiment-images-time->list", timesPrim, 1, 1},
        {"experiment-images-get", imageGetPrim, 2, 2},
        {"experiment-images-take", imageTakePrim, 3, 3},
        {"experiment-checkpoints->list", checkpointsPrim, 1, 1},
        {"experiment-checkpoints-import", checkpointsImportPrim, 1, 1},
        {"experiment-const->list", constListPrim, 1, 1},
        {"experiment-const-import", constImportPrim, 1, 1},
        {"analyse-begin", analyseBeginPrim, 1, 1},
        {"analyse-end", analyseEndPrim, 1, 1},
        {"analyse-numerix-start", numerixStartPrim, 1, 1},
        {"analyse-images-count", imagesCountPrim, 1, 1},
        {"analyse-images-exists?", imagesExistsPrim, 2, 2},
        {"analyse-images-get", imagesGetPrim, 2, 2},
        {"analyse-images-add", imagesAddPrim, 4, 4},
    };
    for (const auto& p : kPrimitives) script->addPrimitive(p.name, p.callback, this, p.min, p.max, false);
}

}  // namespace verdilux
