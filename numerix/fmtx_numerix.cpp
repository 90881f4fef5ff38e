/*
 * Implements image values and the operator table that computes with them. A value gets its pixels
 * from a matrix it owns, from a waiting chain of element-wise steps, or from a loader, and
 * getMatrix turns the last two into the first on demand. The table lets such chains grow on the
 * evaluation stack and runs them before a function that cannot join one and at the end of a term.
 */
#include "numerix/fmtx_numerix.h"

#include <atomic>

#include "base/logger.h"
#include "base/text.h"
#include "numerix/fmtx_internal.h"

namespace ko {

// ---- TFloatMtxVar -----------------------------------------------------------

TFloatMtxVar::TFloatMtxVar(int32_t index, TLoader loader)
    : TNumerixVar("FloatMatrix"), m_index(index), m_loader(std::move(loader)) {}

TFloatMtxVar::TFloatMtxVar(TFloatMatrix* matrix) : TNumerixVar("FloatMatrix"), m_matrix(matrix) {
    if (!m_matrix) m_matrix = new TFloatMatrix;
}

// Without a loader and with index -1 the chain is the only source of pixels, so unload never drops
// the computed result.
TFloatMtxVar::TFloatMtxVar(std::unique_ptr<fmtx::TPixelExpr> pending)
    : TNumerixVar("FloatMatrix"), m_pending(std::move(pending)) {}

TFloatMtxVar::TFloatMtxVar(const TFloatMtxVar& other)
    : TBase(), TNumerixVar("FloatMatrix"), m_index(other.m_index), m_loader(other.m_loader) {
    // The chain itself is not copied, so it must run before the matrix is tested; otherwise the
    // copy would have neither pixels nor a loader.
    if (other.m_pending) const_cast<TFloatMtxVar&>(other).settle();
    if (other.m_matrix) m_matrix = checkedCast<TFloatMatrix>(other.m_matrix->clone());
}

TFloatMtxVar::~TFloatMtxVar() { delete m_matrix; }

std::unique_ptr<fmtx::TPixelExpr> TFloatMtxVar::takePending() { return std::move(m_pending); }

void TFloatMtxVar::settle() {
    if (!m_pending) return;
    // The chain runs into a separate matrix, so if the allocation or the run throws, the value
    // keeps its old matrix and its chain.
    auto matrix = std::make_unique<TFloatMatrix>(m_pending->width, m_pending->height);
    m_pending->run(matrix->elements());
    delete m_matrix;
    m_matrix = matrix.release();
    m_pending.reset();  // lets go of the operands
}

TFloatMatrix* TFloatMtxVar::getMatrix() {
    if (m_pending) settle();
    if (!m_matrix && isLoadable()) {
        // Stored before the loader runs: a loader that fails leaves the value
        // loaded with what it managed, until it is unloaded.
        m_matrix = new TFloatMatrix;
        m_loader(m_index, *m_matrix);
    }
    return m_matrix;
}

void TFloatMtxVar::unload() {
    // A computed matrix stays, since nothing could bring it back. For a loadable value, pointers
    // obtained earlier from getMatrix dangle after this.
    if (m_matrix && isLoadable()) {
        delete m_matrix;
        m_matrix = nullptr;
    }
}

// ---- shared helpers -----------------------------------------------------------

namespace fmtx {

void raiseSizeMismatch(const char* operation, const TFloatMatrix& a, const TFloatMatrix& b) {
    raiseSizeMismatch(operation, a.width(), a.height(), b.width(), b.height());
}

void raiseSizeMismatch(const char* operation, int32_t aWidth, int32_t aHeight, int32_t bWidth, int32_t bHeight) {
    raiseError("TFMtxNumerix::%s -> images of different size: %d x %d and %d x %d", operation, aWidth, aHeight,
               bWidth, bHeight);
}

TFloatMatrix& matrixOf(TFloatMtxVar* value, const char* operation) {
    // This may run a chain or load a frame, so it can take time or throw. The value keeps
    // ownership of the matrix.
    TFloatMatrix* m = value->getMatrix();
    if (!m) raiseError("TFMtxNumerix::%s -> value holds no image", operation);
    return *m;
}

TFloatMtxVar* frameAt(const TMapVar& series, int32_t index) {
    TNumerixVar* v = series.byIndex(index);
    try {
        return checkedCast<TFloatMtxVar>(v);
    } catch (...) {
        v->release();
        throw;
    }
}

// Takes ownership of the matrix even when creating the value fails.
void pushMatrix(TVarStack& stack, TFloatMatrix* matrix) {
    TFloatMtxVar* v = nullptr;
    try {
        v = new TFloatMtxVar(matrix);
    } catch (...) {
        delete matrix;
        throw;
    }
    // Outside the try, because the value now owns the matrix and the handler's delete would free
    // it a second time.
    pushValue(stack, v);
}

}  // namespace fmtx

// ---- the table ------------------------------------------------------------------

TFMtxNumerix::TFMtxNumerix() {
    // A higher priority binds tighter: in a + b * c, the 40 of * wins over the 30 of +.
    static const struct {
        const char* name;
        int32_t priority;
        int32_t argCount;
    } operators[] = {
        {"+", 30, 2},           {"-", 30, 2},           {"=", 5, 2},           {"*", 40, 2},
        {"/", 40, 2},           {"{", 100, 2},          {"[", 100, 2},         {"average", 100, 3},
        {"max", 100, 3},        {"maxt", 100, 3},       {"integral", 100, 3},  {"max_gauss", 100, 4},
        {"maxt_gauss", 100, 4}, {"max_median", 100, 4}, {"maxt_median", 100, 4}, {"max_average", 100, 4},
        {"maxt_average", 100, 4}, {"us", 60, 1},        {"ms", 60, 1},         {"s", 60, 1},
        {"log", 100, 1},        {"log10", 100, 1},
        // The filters are implemented in the table; without entries of their
        // own no term could reach them.
        {"gauss", 100, 2},      {"median", 100, 2},
    };
    for (const auto& op : operators) addOperator(op.name, op.priority, op.argCount);

    fmtx::registerElementWise(*this);
    fmtx::registerReductions(*this);
    fmtx::registerUnits(*this);
}

namespace {
// Process-wide: the formulas' functions see only their stack. Read on every
// call of "max" and "maxt", so a value passed in applies to the next
// computation.
std::atomic<int32_t> g_sigmaHundredths{100};
}  // namespace

void TFMtxNumerix::setSigmaSetting(int32_t hundredths) { g_sigmaHundredths = hundredths; }

void TFMtxNumerix::beforeFunction(TFunction function) {
    if (!fmtx::joinsChain(function)) settleStack();
}

void TFMtxNumerix::afterWalk() { settleStack(); }

void TFMtxNumerix::settleStack() {
    // The count covers the whole process, so zero safely skips the walk, while a nonzero count may
    // belong to another engine's stack.
    if (fmtx::pendingChains() == 0) return;
    for (TNumerixVar* v : stack()) {
        // Values of other kinds give null here and are passed over.
        auto* m = dynamic_cast<TFloatMtxVar*>(v);
        if (m && m->pending()) m->settle();
    }
}

double TFMtxNumerix::sigmaSetting() {
    const double sigma = g_sigmaHundredths.load() * 0.01;
    // A setting of 250 gives 2.5, while 5 gives 0.05 and is raised to 0.1. The floor also catches
    // zero and negative settings; a sigma of 0 would make gauss use its box weights.
    return sigma < 0.1 ? 0.1 : sigma;
}

}  // namespace ko
