// The program runner: reads and evaluates the top-level data of a text one
// by one, re-pushing itself after each.
#pragma once

#include <string>

#include "scheme/func.h"
#include "scheme/reader.h"

namespace scm {

class TScmProgram : public TScmFunc {
public:
    explicit TScmProgram(const std::string& text) : TScmFunc(SCM_PRIMITIVE, 0, -1), reader(text) {}

    void apply(TScmCore*, TScmEnv*, TScmBase*) override {}
    void finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    ko::TBase* clone() const override { return const_cast<TScmProgram*>(this); }
    std::string toString() const override { return "<program>"; }

    TStringReader reader;
    TScmParser parser;
};

}  // namespace scm
