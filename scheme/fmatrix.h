// Script values that refer to counted program objects, and the float-matrix
// value: images that scripts pass around, filter and compute with.
#pragma once

#include <string>

#include "base/matrix.h"
#include "scheme/core.h"
#include "scheme/value.h"

namespace scm {

template <class T>
class TScmRefData : public TScmBase {
public:
    explicit TScmRefData(ko::TBase* referent) : TScmBase(SCM_REFDATA), m_referent(referent) {}
    TScmRefData(const TScmRefData& o) : ko::TBase(), TScmBase(o), m_referent(o.m_referent) {}

    void eval(TScmCore* core, TScmEnv*) override { core->pushResult(this); }
    ko::TBase* clone() const override { return new TScmRefData(*this); }
    std::string toString() const override {
        return "object: " + (m_referent ? ko::TBase::shortClassName(m_referent.get()) : std::string("NULL"));
    }

    ko::TBase* referent() const { return m_referent.get(); }
    T* object() const { return ko::checkedCast<T>(m_referent.get()); }

private:
    ko::iptr<ko::TBase> m_referent;
};

class TScmFMatrix : public TScmRefData<ko::TFloatMatrix>, public IArithmetic {
public:
    explicit TScmFMatrix(ko::TFloatMatrix* matrix) : ko::TBase(), TScmRefData(matrix) {}

    // A copy has its own matrix, so arithmetic on the copy (the folds of
    // "+" and the like) leaves the original image alone.
    ko::TBase* clone() const override;
    std::string toString() const override { return "<FloatMatrix>"; }

    void add(TScmBase* other) override;
    void sub(TScmBase* other) override;
    void mul(TScmBase* other) override;  // null: negate
    void div(TScmBase* other) override;  // null: reciprocal

    ko::TFloatMatrix* matrix() const { return dynamic_cast<ko::TFloatMatrix*>(referent()); }
};

}  // namespace scm
