/*
 * Gives scripts their procedures for strings, buffers and vectors, listed in three tables that the
 * modules register on install. A procedure takes its arguments from a list, or from an Args object
 * where it has two forms, and converts them with helpers such as asString and toInt32. It ends by
 * pushing one result on the calling core, scmVoid if it has no value to give. Errors are raised
 * before that push, so a failed call adds no result.
 */
#include <cmath>
#include <set>

#include "base/logger.h"
#include "scheme/modules.h"
#include "scheme/vector.h"

namespace scm {

// Drops the fraction towards zero, so 2.9 gives 2 and -0.5 gives 0. The range is tested before the
// cast, because casting a double that does not fit an int32_t is undefined; 2147483647.5 still
// passes as 2147483647.
int32_t toInt32(TScmBase* value, const char* procedure, const char* argument) {
    TScmNumber* number = asNumber(value);
    const double t = std::trunc(number->value);
    // NaN fails both comparisons
    if (t >= -2147483648.0 && t <= 2147483647.0) return int32_t(t);
    ko::raiseError("%s: the %s %s is not an integer of 32 bits", procedure, argument, number->toString().c_str());
}

namespace {

void formatPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const std::string& text = asString(popArg(args))->text;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '~') {
            out += text[i];
            continue;
        }
        // Steps onto the letter after the ~, so a text ending in ~ is refused here instead of
        // being read past its end.
        if (++i >= text.size()) ko::raiseError("invalid format string");
        // "vioaltion": scripts and remote clients match the words as they have always been written
        if (!args) ko::raiseError("contract vioaltion, missing data");
        // Whatever letter follows, a ~ uses up one argument, but only ~a prints it: (format
        // "~a-~a" 1 2) gives 1-2. Arguments left over are ignored.
        TScmBase* datum = popArg(args);
        if (text[i] == 'a') out += datum ? datum->toString() : std::string();
    }
    core->pushResult(new TScmString(out));
}

void isStringPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    core->pushResult(scmBool(v && v->type == SCM_STRING));
}

void stringLengthPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(new TScmNumber(double(asString(car(args))->text.size())));
}

// Indexes are clamped into the string; an empty string has no position to
// clamp to.
size_t clampedIndex(const std::string& text, TScmBase* index, const char* procedure) {
    // The index is converted first, so a bad one is reported even for an empty string. For "abc",
    // -1 gives 0 and 7 gives 2.
    int32_t i = toInt32(index, procedure, "index");
    if (text.empty()) throw Exception("index out of range");
    // Negatives must be caught before the comparison below: as a size_t, -1 would be huge and end
    // up on the last character.
    if (i < 0) return 0;
    if (size_t(i) >= text.size()) return text.size() - 1;
    return size_t(i);
}

void stringRefPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmString* s = asString(car(args));
    core->pushResult(new TScmChar(s->text[clampedIndex(s->text, cadr(args), "string-ref")]));
}

void stringSetPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmString* s = asString(car(args));
    TScmBase* index = cadr(args);
    // Character and index are both checked before the write, so a failed call leaves the string as
    // it was. The write changes the string object itself, not a copy.
    char c = ko::checkedCast<TScmChar>(car(cddr(args)))->ch;
    s->text[clampedIndex(s->text, index, "string-set!")] = c;
    core->pushResult(scmVoid);
}

void stringToSymbolPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(new TScmSymbol(asString(car(args))->text));
}

// The numbers are the least and greatest argument counts, with -1 for no upper limit. The
// functions use car and cadr without counting, so a row must agree with what its function reads.
const TPrimitiveEntry kString[] = {
    {"format", formatPrim, 1, -1},
    {"string?", isStringPrim, 1, 1},
    {"string-length", stringLengthPrim, 1, 1},
    {"string-ref", stringRefPrim, 2, 2},
    {"string-set!", stringSetPrim, 3, 3},
    {"string->symbol", stringToSymbolPrim, 1, 1},
};

// ---- buffers ----------------------------------------------------------------

TScmBuffer* asBuffer(TScmBase* v) { return ko::checkedCast<TScmBuffer>(v); }

void makeBufferPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    int32_t n = args ? toInt32(car(args), "make-buffer", "size") : 0;
    if (n < 0) ko::raiseError("negative size %d", n);
    core->pushResult(new TScmBuffer(n));
}

void bufferLengthPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(new TScmNumber(asBuffer(car(args))->size()));
}

void bufferAddStringPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBuffer* b = asBuffer(car(args));
    b->addString(asString(cadr(args))->text);
    core->pushResult(new TScmNumber(b->size()));
}

void bufferAddU8Prim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBuffer* b = asBuffer(car(args));
    b->addU8(toInt32(cadr(args), "buffer-add-u8", "value"));
    core->pushResult(new TScmNumber(b->size()));
}

void bufferAddU16Prim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBuffer* b = asBuffer(car(args));
    // Value and flag are both read before the append, so an error in either leaves the buffer
    // unchanged.
    int32_t v = toInt32(cadr(args), "buffer-add-u16", "value");
    bool big = asBool(car(cddr(args)))->value;
    b->addU16(v, big);
    core->pushResult(new TScmNumber(b->size()));
}

const TPrimitiveEntry kBuffer[] = {
    {"make-buffer", makeBufferPrim, 0, 1},
    {"buffer-length", bufferLengthPrim, 1, 1},
    {"buffer-add-string", bufferAddStringPrim, 2, 2},
    {"buffer-add-u8", bufferAddU8Prim, 2, 2},
    {"buffer-add-u16", bufferAddU16Prim, 3, 3},
};

// ---- vectors ----------------------------------------------------------------

TScmVector* asVector(TScmBase* v) {
    // The type tag settles the usual case without a checked cast; everything else, null included,
    // goes to checkedCast.
    if (v && v->type == SCM_VECTOR) return static_cast<TScmVector*>(v);
    return ko::checkedCast<TScmVector>(v);
}

void vectorCreatePrim(void*, TScmCore* core, TScmEnv*, TScmBase*) { core->pushResult(new TScmVector()); }

void isVectorPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    core->pushResult(scmBool(v && v->type == SCM_VECTOR));
}

void vectorLengthPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(new TScmNumber(asVector(car(args))->size()));
}

void vectorResizePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmVector* v = asVector(car(args));
    int32_t n = toInt32(cadr(args), "vector-resize!", "size");
    if (n < 0) ko::raiseError("negative size %d", n);
    v->resize(n);
    core->pushResult(scmVoid);
}

// Written once for both ways of calling: Args wraps either the argument list or an array of
// values, and bothForms makes the table entry from this one body.
struct VectorRef {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        TScmVector* v = asVector(args.first());
        core->pushResult(v->get(toInt32(args.second(), "vector-ref", "index")));
    }
};

struct VectorSet {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        TScmVector* v = asVector(args.first());
        v->set(toInt32(args.second(), "vector-set!", "index"), args.third());
        core->pushResult(scmVoid);
    }
};

void vectorAddPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    asVector(car(args))->add(cadr(args));
    core->pushResult(scmVoid);
}

void vectorInsertPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmVector* v = asVector(car(args));
    v->insert(toInt32(cadr(args), "vector-insert!", "index"), car(cddr(args)));
    core->pushResult(scmVoid);
}

void vectorRemovePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmVector* v = asVector(car(args));
    core->pushResult(v->remove(toInt32(cadr(args), "vector-remove!", "index")));
}

void vectorToListPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(asVector(car(args))->toList());
}

// The constant "()" is taken as the empty list, as "list?" does.
void listToVectorPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmVector* v = new TScmVector();
    TScmBase* list = car(args);
    if (list == scmNull) list = nullptr;
    // "vioaltion": scripts and remote clients match the words as they have always been written
    if (list && list->type != SCM_PAIR)
        throw Exception("contract vioaltion, expected list? given: " + list->toString());
    // Holds the pairs already visited, by address, so a circular list ends in an error instead of
    // growing the vector without end.
    std::set<TScmBase*> seen;
    while (list) {
        if (!seen.insert(list).second) throw Exception("contract vioaltion, expected list? given: ...");
        // A proper list ends in a null pointer, which stops the loop. The tail of (1 . 2) is no
        // pair and is left to checkedCast.
        TScmPair* p = ko::checkedCast<TScmPair>(list);
        v->add(p->car);
        list = p->cdr;
    }
    core->pushResult(v);
}

const TPrimitiveEntry kVector[] = {
    {"vector-create", vectorCreatePrim, 0, 0},
    {"vector?", isVectorPrim, 1, 1},
    {"vector-length", vectorLengthPrim, 1, 1},
    {"vector-resize!", vectorResizePrim, 2, 2},
    bothForms<VectorRef>("vector-ref", 2, 2),
    bothForms<VectorSet>("vector-set!", 3, 3),
    {"vector-add!", vectorAddPrim, 2, 2},
    {"vector-insert!", vectorInsertPrim, 3, 3},
    {"vector-remove!", vectorRemovePrim, 2, 2},
    {"vector->list", vectorToListPrim, 1, 1},
    {"list->vector", listToVectorPrim, 1, 1},
};

}  // namespace

void TStringModule::install(TScmScript* script) { installTable(script, this, kString, std::size(kString)); }
void TBufferModule::install(TScmScript* script) { installTable(script, this, kBuffer, std::size(kBuffer)); }
void TVectorModule::install(TScmScript* script) { installTable(script, this, kVector, std::size(kVector)); }

}  // namespace scm
