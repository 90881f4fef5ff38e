#include "scheme/port.h"

#include "base/logger.h"
#include "base/text_io.h"
#include "scheme/core.h"
#include "scheme/reader.h"

namespace scm {

namespace {

// Reads the stream byte by byte; the byte looked at past the end of a datum
// is given back to the stream afterwards, so that the next read starts
// there ("12(a b)" reads as two data).
class TPortReader : public ko::TTextReader {
public:
    explicit TPortReader(ko::TStream* stream) : m_stream(stream) {}
    ~TPortReader() override = default;

    int read() override {
        if (m_hasAhead) {
            m_hasAhead = false;
            return m_ahead;
        }
        unsigned char c;
        return m_stream->read(&c, 1) == 1 ? c : -1;
    }
    int peek() override {
        if (!m_hasAhead) {
            unsigned char c;
            if (m_stream->read(&c, 1) != 1) return -1;
            m_ahead = c;
            m_hasAhead = true;
        }
        return m_ahead;
    }
    bool eof() override { return !m_hasAhead && m_stream->eof(); }
    void giveBack() {
        if (m_hasAhead) m_stream->seek(-1, 1);
        m_hasAhead = false;
    }

private:
    ko::TStream* m_stream;
    bool m_hasAhead = false;
    int m_ahead = 0;
};

}  // namespace

void TScmPort::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }

TScmFilePort::TScmFilePort(const std::string& path, const std::string& mode) {
    stream = new ko::TFStream(path, mode.c_str());
    setFlags(mode);
}

TScmFilePort::TScmFilePort(ko::TStream* s, const std::string& mode) {
    stream = s;
    setFlags(mode);
}

// Append and update modes write too: a port opened with "a" that silently
// dropped its writes would lose the script's data.
void TScmFilePort::setFlags(const std::string& mode) {
    input = mode.find('r') != std::string::npos;
    output = mode.find('w') != std::string::npos || mode.find('a') != std::string::npos;
}

TScmBase* TScmFilePort::read(TScmCore*) {
    if (!input || !stream) return scmEof;
    TPortReader reader(stream.get());
    TScmParser parser;
    TScmBase* datum = nullptr;
    try {
        datum = parser.read(reader);
    } catch (...) {
        reader.giveBack();
        throw;
    }
    reader.giveBack();
    return datum;
}

TScmBase* TScmFilePort::getChar(TScmCore*) {
    if (!input || !stream) return scmEof;
    char c;
    if (stream->read(&c, 1) != 1) ko::raiseError("TScmFilePort::getChar -> stream error");
    return new TScmChar(c);
}

// Only the bytes the stream still has: no padding after earlier reads.
TScmBase* TScmFilePort::readAll(TScmCore*) {
    if (!stream) return new TScmString("");
    int32_t size = stream->size();
    int32_t left = size - stream->position();
    std::string text(size_t(left > 0 ? left : 0), '\0');
    int32_t got = text.empty() ? 0 : stream->read(text.data(), int32_t(text.size()));
    text.resize(size_t(got > 0 ? got : 0));
    return new TScmString(text);
}

TScmBase* TScmFilePort::charReady() {
    if (!input || !stream) return scmFalse;
    return scmBool(!stream->eof());
}

void TScmFilePort::write(TScmBase* value) {
    if (!output || !stream) return;
    std::string text = value ? value->toString() : std::string();
    if (!text.empty()) stream->write(text.data(), int32_t(text.size()));
}

void TScmFilePort::putChar(TScmBase* value) {
    if (!output || !stream) return;
    char c = ko::checkedCast<TScmChar>(value)->ch;
    stream->write(&c, 1);
}

void TScmFilePort::close() {
    input = output = false;
    if (stream) stream->close();
}

void TScmWrap::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }

std::string TScmWrap::toString() const {
    return "object: " + (object ? ko::TBase::shortClassName(object.get()) : std::string("NULL"));
}

}  // namespace scm
