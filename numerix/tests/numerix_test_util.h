// Helpers shared by the formula engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "numerix/numerix.h"

namespace nxtest {

// The message of the error the evaluation raises ("" when none).
inline std::string evaluationError(ko::TNumerix& engine, const std::string& term) {
    try {
        engine.evaluate(term);
    } catch (const Exception& e) {
        return e.Message;
    }
    return std::string();
}

// An engine with the standard table.
struct StdEngine : ko::TNumerix {
    StdEngine() { registerDefaults(*this); }

    // Evaluates the term and takes the one number it must leave.
    double value(const std::string& term) {
        const size_t before = stack().size();
        evaluate(term);
        EXPECT_EQ(stack().size(), before + 1) << term;
        ko::TDoubleVar* d = nullptr;
        if (!ko::popValue(stack(), d)) {
            ADD_FAILURE() << "no number left by " << term;
            return -999999;
        }
        const double v = d->value;
        d->release();
        return v;
    }

    std::string error(const std::string& term) { return evaluationError(*this, term); }
};

}  // namespace nxtest
