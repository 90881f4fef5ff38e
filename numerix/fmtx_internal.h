// Helpers shared by the implementations of the float-matrix table.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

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

inline void requireSameSize(const char* operation, const TFloatMatrix& a, const TFloatMatrix& b) {
    if (!a.sameSize(b)) raiseSizeMismatch(operation, a, b);
}

// The matrix of a value; raises for a value that holds none and cannot load
// one, naming the operation.
TFloatMatrix& matrixOf(TFloatMtxVar* value, const char* operation);

// A float-matrix element of a series, with a reference for the caller;
// another kind of element raises the checked cast's error.
TFloatMtxVar* frameAt(const TMapVar& series, int32_t index);

bool pushNumber(TVarStack& stack, double value);
void pushMatrix(TVarStack& stack, TFloatMatrix* matrix);

void registerElementWise(TNumerix& engine);
void registerReductions(TNumerix& engine);
void registerUnits(TNumerix& engine);

}  // namespace ko::fmtx
