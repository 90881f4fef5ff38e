/*
 * Gives scripts their port operations: opening a file or a string as a port, reading, writing,
 * closing, and testing paths. Each callback takes its values from the argument list and, unless an
 * error is raised, pushes one result on the core, void where there is nothing to return. The
 * counts in the table let the callbacks take car and cadr without counting first. The state
 * between calls lives in the port: its stream position and its input and output flags.
 */
#include "base/logger.h"
#include "base/platform.h"
#include "scheme/modules.h"
#include "scheme/port.h"

namespace scm {

namespace {

TScmPort* asPort(TScmBase* v) { return ko::checkedCast<TScmPort>(v); }

void openInputPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(new TScmFilePort(asString(car(args))->text, "r"));
}

void openOutputPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(new TScmFilePort(asString(car(args))->text, "w"));
}

void openFilePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const std::string& path = asString(car(args))->text;
    // The mode goes to the stream as it is, and its letters also set the port's flags: "r" makes
    // it an input port, "a" an output port, "rw" both.
    core->pushResult(new TScmFilePort(path, asString(cadr(args))->text));
}

void charReadyPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { core->pushResult(asPort(car(args))->charReady()); }
void inputPortPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { core->pushResult(scmBool(asPort(car(args))->input)); }
void outputPortPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(scmBool(asPort(car(args))->output));
}

void closePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    asPort(car(args))->close();
    core->pushResult(scmVoid);
}

void readPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* datum = asPort(car(args))->read(core);
    // Null is the parser's sign for a close bracket with no open one, not a value; at the end of
    // the stream the eof object comes back instead and is pushed like any datum.
    if (!datum) ko::raiseError("Unexpected close bracket");
    core->pushResult(datum);
}

// At the end of an input stream getChar raises an error; eof comes back just for a port that is
// not open for input. A script therefore asks char-ready? before each character.
void readCharPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { core->pushResult(asPort(car(args))->getChar(core)); }

void writePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    // A port not open for output drops the value without an error, and the script gets void either
    // way.
    asPort(car(args))->write(cadr(args));
    core->pushResult(scmVoid);
}

void writeCharPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    asPort(car(args))->putChar(cadr(args));
    core->pushResult(scmVoid);
}

void portToStringPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    // Starts at the current position: after a read-char on "abc" the result is "bc".
    core->pushResult(asPort(car(args))->readAll(core));
}

void stringToPortPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const std::string& text = asString(car(args))->text;
    // The bytes belong to the script's string, which the collector may free while the port is
    // still in use, hence COPY.
    auto* stream = new ko::TMStream(text.data(), int32_t(text.size()), ko::TMStream::COPY);
    core->pushResult(new TScmFilePort(stream, "r"));
}

void pathExistsPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    // The type test must come before the static cast; a value that is no string gives false, not
    // an error.
    core->pushResult(scmBool(v && v->type == SCM_STRING && ko::dirExists(static_cast<TScmString*>(v)->text)));
}

void fileExistsPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    core->pushResult(scmBool(v && v->type == SCM_STRING && ko::fileExists(static_cast<TScmString*>(v)->text)));
}

// Name, callback, least and greatest argument count. The three close names share one callback,
// which ends both directions of the port.
const TPrimitiveEntry kPort[] = {
    {"open-input-file", openInputPrim, 1, 1},
    {"open-output-file", openOutputPrim, 1, 1},
    {"open-file", openFilePrim, 2, 2},
    {"char-ready?", charReadyPrim, 1, 1},
    {"input-port?", inputPortPrim, 1, 1},
    {"output-port?", outputPortPrim, 1, 1},
    {"close", closePrim, 1, 1},
    {"close-input-port", closePrim, 1, 1},
    {"close-output-port", closePrim, 1, 1},
    {"read", readPrim, 1, 1},
    {"read-char", readCharPrim, 1, 1},
    {"write", writePrim, 2, 2},
    {"write-char", writeCharPrim, 2, 2},
    {"port->string", portToStringPrim, 1, 1},
    {"string->port", stringToPortPrim, 1, 1},
    {"path-exists?", pathExistsPrim, 1, 1},
    {"path-exists", pathExistsPrim, 1, 1},
    {"file-exists?", fileExistsPrim, 1, 1},
};

}  // namespace

void TPortModule::install(TScmScript* script) { installTable(script, this, kPort, std::size(kPort)); }

}  // namespace scm
