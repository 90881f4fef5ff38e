/*
 * Does arithmetic on float matrices in place, element by element when the other operand is a
 * number. The operand is resolved before the value's own matrix is looked at, so an unsuitable
 * operand raises an error even when there is no matrix to change. A value without a matrix is
 * otherwise left as it is.
 */
#include "scheme/fmatrix.h"

#include <cmath>

namespace scm {

namespace {

// The matrix of a float-matrix operand, or null for a number; anything else
// raises the operation's message.
ko::TFloatMatrix* operandMatrix(TScmBase* other, const char* op, float& number) {
    if (auto* m = dynamic_cast<TScmFMatrix*>(other)) return ko::checkedCast<ko::TFloatMatrix>(m->referent());
    if (other && other->type == SCM_NUMBER) {
        number = float(static_cast<TScmNumber*>(other)->value);
        return nullptr;
    }
    throw ko::PersistException("Operation %s for %s not defined", op, other ? other->toString().c_str() : "null");
}

// Single-precision quotient; 0 where the division would fault.
float safeDivide(float a, float b) {
    // A finite dividend never yields infinity or NaN: 3 / 0 gives 0, and so does 1e30 / 1e-30,
    // which overflows a float. An infinite or NaN dividend passes through unless the divisor is 0.
    if (b == 0) return 0;
    float q = a / b;
    return std::isfinite(q) || !std::isfinite(a) ? q : 0;
}

}  // namespace

ko::TBase* TScmFMatrix::clone() const {
    ko::TFloatMatrix* m = matrix();
    return new TScmFMatrix(m ? dynamic_cast<ko::TFloatMatrix*>(m->clone()) : nullptr);
}

void TScmFMatrix::add(TScmBase* other) {
    float n = 0;
    ko::TFloatMatrix* m = operandMatrix(other, "+", n);
    ko::TFloatMatrix* self = matrix();
    if (!self) return;
    if (m) {
        *self += *m;
        return;
    }
    float* e = self->elements();
    for (int64_t i = 0; i < self->count(); ++i) e[i] += n;
}

void TScmFMatrix::sub(TScmBase* other) {
    float n = 0;
    ko::TFloatMatrix* m = operandMatrix(other, "-", n);
    ko::TFloatMatrix* self = matrix();
    if (!self) return;
    if (m) {
        *self -= *m;
        return;
    }
    float* e = self->elements();
    for (int64_t i = 0; i < self->count(); ++i) e[i] -= n;
}

void TScmFMatrix::mul(TScmBase* other) {
    // The initial -1 is what negates the elements when there is no operand.
    float n = -1;
    ko::TFloatMatrix* m = other ? operandMatrix(other, "x", n) : nullptr;
    ko::TFloatMatrix* self = matrix();
    if (!self) return;
    if (m) {
        // A matrix of another size leaves this one unchanged.
        if (self->sameSize(*m)) self->multiply(*m);
        return;
    }
    float* e = self->elements();
    for (int64_t i = 0; i < self->count(); ++i) e[i] *= n;
}

void TScmFMatrix::div(TScmBase* other) {
    float n = 0;
    ko::TFloatMatrix* m = other ? operandMatrix(other, "/", n) : nullptr;
    ko::TFloatMatrix* self = matrix();
    if (!self) return;
    float* e = self->elements();
    // Must come before the number loop: without an operand, m is null and n is 0, so that loop
    // would set every element to 0.
    if (!other) {
        for (int64_t i = 0; i < self->count(); ++i) e[i] = safeDivide(1, e[i]);
        return;
    }
    if (m) {
        self->divideBy(*m);
        return;
    }
    for (int64_t i = 0; i < self->count(); ++i) e[i] = safeDivide(e[i], n);
}

}  // namespace scm
