// Ports: script access to files and in-memory text through the base
// library's streams; and the opaque wrap through which other parts of the
// program hand their objects to scripts and take them back.
#pragma once

#include <string>

#include "base/stream.h"
#include "scheme/value.h"

namespace scm {

class TScmPort : public TScmBase {
public:
    TScmPort() : TScmBase(SCM_PORT) {}

    void eval(TScmCore* core, TScmEnv* env) override;

    virtual TScmBase* read(TScmCore* core) = 0;
    virtual TScmBase* getChar(TScmCore* core) = 0;
    virtual TScmBase* readAll(TScmCore* core) = 0;
    virtual TScmBase* charReady() = 0;
    virtual void write(TScmBase* value) = 0;
    virtual void putChar(TScmBase* value) = 0;
    virtual void close() = 0;

    bool input = false;
    bool output = false;
    ko::iptr<ko::TStream> stream;
};

class TScmFilePort : public TScmPort {
public:
    TScmFilePort(const std::string& path, const std::string& mode);
    TScmFilePort(ko::TStream* stream, const std::string& mode);

    TScmBase* read(TScmCore* core) override;
    TScmBase* getChar(TScmCore* core) override;
    TScmBase* readAll(TScmCore* core) override;
    TScmBase* charReady() override;
    void write(TScmBase* value) override;
    void putChar(TScmBase* value) override;
    void close() override;
    ko::TBase* clone() const override { return const_cast<TScmFilePort*>(this); }
    std::string toString() const override { return "<port>"; }

private:
    void setFlags(const std::string& mode);
};

class TScmWrap : public TScmBase {
public:
    explicit TScmWrap(ko::TBase* object) : TScmBase(SCM_WRAP), object(object) {}
    TScmWrap(const TScmWrap& o) : ko::TBase(), TScmBase(o), object(o.object) {}

    void eval(TScmCore* core, TScmEnv* env) override;
    ko::TBase* clone() const override { return new TScmWrap(*this); }
    std::string toString() const override;

    ko::iptr<ko::TBase> object;
};

}  // namespace scm
