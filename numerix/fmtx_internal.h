// Helpers shared by the implementations of the float-matrix table.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/time.h"
#include "numerix/fmtx_numerix.h"
#include "numerix/numerix_args.h"

namespace ko::fmtx {

// Truncates toward zero, keeping the low 32 bits as the original's
// conversions did; NaN and infinities give 0.
inline int32_t toInt32(double x) {
    if (!std::isfinite(x)) return 0;
    const double t = std::trunc(x);
    if (t >= -2147483648.0 && t <= 2147483647.0) return static_cast<int32_t>(t);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(std::fmod(t, 4294967296.0)))));
}

[[noreturn]] void raiseSizeMismatch(const char* operation, const TFloatMatrix& a, const TFloatMatrix& b);
[[noreturn]] void raiseSizeMismatch(const char* operation, int32_t aWidth, int32_t aHeight, int32_t bWidth,
                                    int32_t bHeight);

inline void requireSameSize(const char* operation, const TFloatMatrix& a, const TFloatMatrix& b) {
    if (!a.sameSize(b)) raiseSizeMismatch(operation, a, b);
}

// The matrix of a value; raises for a value that holds none and cannot load
// one, naming the operation.
TFloatMatrix& matrixOf(TFloatMtxVar* value, const char* operation);

// A float-matrix element of a series, with a reference for the caller;
// another kind of element raises the checked cast's error.
TFloatMtxVar* frameAt(const TMapVar& series, int32_t index);

void pushMatrix(TVarStack& stack, TFloatMatrix* matrix);

// One step of a chain of element-wise operators, in postfix order: a load
// pushes an operand's pixels, an operator takes one or two and pushes its
// result. Each operator computes exactly what its own pass over an image
// computed, so a chain run in one pass gives the same pixels to the bit.
struct TPixelStep {
    enum Kind : uint8_t {
        Load,
        Add,        // a + b
        Sub,        // a - b
        Mul,        // a * b
        Div,        // a / b, 0 where the division faults
        AddNumber,  // a + number in double precision, rounded to float
        SubNumber,  // a - number, likewise
        NumberSub,  // number - a, likewise
        MulNumber,  // a * factor (the number rounded to float)
        DivNumber,  // a / factor, 0 where the division faults
        NumberDiv,  // factor / a, likewise
    };
    Kind kind = Load;
    float factor = 0;
    double number = 0;
    const float* source = nullptr;  // Load: the operand's first pixel
};

// A chain waiting to run, with a reference on every value whose pixels it
// reads; the values are not changed while it waits (the table runs every
// chain before any other function and at the end of a term).
struct TPixelExpr {
    TPixelExpr(int32_t w, int32_t h);
    ~TPixelExpr();
    TPixelExpr(const TPixelExpr&) = delete;
    TPixelExpr& operator=(const TPixelExpr&) = delete;

    // Computes every pixel into out (width x height floats), block by block.
    void run(float* out) const;

    int32_t width;
    int32_t height;
    std::vector<TPixelStep> steps;
    std::vector<TFloatMtxVar*> held;
};

// Chains alive in the process; none means there is nothing to run.
int64_t pendingChains();

// The functions that join a chain instead of running it first.
bool joinsChain(TNumerix::TFunction function);

void registerElementWise(TNumerix& engine);
void registerReductions(TNumerix& engine);
void registerUnits(TNumerix& engine);

}  // namespace ko::fmtx
