// The protocol compiler: translates a measurement protocol source into the
// binary record stream the measurement program reads (protocol_compiler.h).
// docs/protocol-language.md describes the language.
#include "protocol/compiler/lib/protocol_compiler.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/visible_text.h"

namespace protocolc {

namespace {

// The tokenizer never stores END; peek returns it for a position past the last token, so the
// parser can look ahead without checking the length. OP stands for operators of one and of two
// characters, told apart by their text.
enum Kind { END, NAME, NUMBER, STRING, OP };

// The number is set for NUMBER tokens only, and a STRING's text comes without its quotes. File and
// line travel with each token, so a message about an included file or an action body names the
// place where the token was written.
struct Token {
    Kind kind = END;
    std::string text;
    double number = 0;
    int file = 0;
    int line = 0;
};

// Used inside the compiler, with the file as an index into the list of file names. compileWith
// turns it into the public TCompileError with the name filled in.
struct CompileError {
    std::string message;
    int file, line;
};

// A piece of the source in a message, in quotes: its control bytes visible
// and its length bounded (a word or a text may run for megabytes).
std::string quoted(const std::string& text) { return "'" + ko::quotedText(text) + "'"; }

// The cast matters: isalpha is undefined for negative values, which a signed char gives for bytes
// from 128 on.
bool isNameStart(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool isNameChar(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// Splits one file into tokens. Numbers carry their unit: "20ms" is 0.02 and
// "1.5s" is 1.5 (seconds); a bare number stays as written.
std::vector<Token> tokenize(const std::string& text, int file) {
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    // Captures the line by reference, so a message carries the line reached at the time of the
    // failure.
    auto fail = [&](const std::string& m) { throw CompileError{m, file, line}; };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if ((unsigned char)c <= 32 || (unsigned char)c >= 128) {
            // Control bytes, blanks and bytes from 128 on all separate tokens, so a non-ASCII
            // letter inside a name splits it into two names.
            ++i;
        } else if (c == ';') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (isNameStart(c)) {
            size_t j = i;
            while (j < text.size() && isNameChar(text[j])) ++j;
            out.push_back({NAME, text.substr(i, j - i), 0, file, line});
            i = j;
        } else if (std::isdigit((unsigned char)c)) {
            size_t j = i;
            double value = 0;
            if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
                // Hexadecimal numbers take no unit: 0x10ms becomes the number 16 followed by the
                // name ms.
                j = i + 2;
                while (j < text.size() && std::isxdigit((unsigned char)text[j])) ++j;
                if (j == i + 2) fail("hexadecimal number without digits");
                // strtoull sets errno only when it fails, so an old value has to be cleared before
                // the check.
                errno = 0;
                value = double(std::strtoull(text.substr(i + 2, j - i - 2).c_str(), nullptr, 16));
                if (errno == ERANGE) fail("hexadecimal number beyond 64 bits");
            } else {
                while (j < text.size() && std::isdigit((unsigned char)text[j])) ++j;
                // The point belongs to the number only if a digit follows. That keeps ranges
                // readable: 0..5 becomes 0, the operator .. and 5.
                if (j + 1 < text.size() && text[j] == '.' && std::isdigit((unsigned char)text[j + 1])) {
                    ++j;
                    while (j < text.size() && std::isdigit((unsigned char)text[j])) ++j;
                }
                value = std::strtod(text.substr(i, j - i).c_str(), nullptr);
                if (!std::isfinite(value)) fail("number too large");
                // Takes the whole word after the digits as the unit, so 20msx is refused rather
                // than read as 20ms and x. There is no exponent form either: 1e5 fails with the
                // unit e5.
                size_t k = j;
                while (k < text.size() && isNameChar(text[k])) ++k;
                const std::string unit = text.substr(j, k - j);
                if (unit == "ms")
                    value /= 1000;
                else if (unit == "s" || unit.empty())
                    ;
                else
                    fail("unknown unit " + quoted(unit) + " (ms or s)");
                j = k;
            }
            out.push_back({NUMBER, text.substr(i, j - i), value, file, line});
            i = j;
        } else if (c == '"' || c == '\'') {
            // The text ends at the same kind of quote that opened it, so the other kind may stand
            // inside. There are no escapes.
            size_t j = i + 1;
            while (j < text.size() && text[j] != c && text[j] != '\n') ++j;
            if (j >= text.size() || text[j] != c) fail("text not closed on its line");
            out.push_back({STRING, text.substr(i + 1, j - i - 1), 0, file, line});
            i = j + 1;
        } else {
            // The pair >= is left out on purpose of the time syntax: in <0>=> the > must close the
            // list before => is read. condition() puts > and = together itself; adding the pair
            // here would break such lines.
            static const char* const pairs[] = {"=>", "..", "<=", "==", "!="};
            std::string op(1, c);
            for (const char* p : pairs)
                if (text.compare(i, 2, p) == 0) op = p;
            // A zero byte would match the terminator strchr also searches, but control bytes were
            // already skipped above.
            if (std::strchr("<>=,(){}+-*/.!", c) == nullptr) fail("unexpected character " + quoted(std::string(1, c)));
            out.push_back({OP, op, 0, file, line});
            i += op.size();
        }
    }
    return out;
}

// The mask is sent when the action starts and the reset when it ends, the duration in seconds
// later or at the end of a time range.
struct PrimAction {
    uint32_t mask = 0, reset = 0;
    double duration = 0;
};

// The body is kept as unparsed tokens, so its mistakes show up at a call, not at the definition.
struct Action {
    std::vector<std::string> params;
    std::vector<Token> body;
};

// The arguments are values, computed when the call list was parsed; a repeated statement passes
// the same ones each time. Of several quoted arguments the last one stays.
struct Call {
    std::string name;
    std::vector<double> args;
    std::string text;  // a quoted argument (check-point names)
    int file = 0, line = 0;
};

// Deepest nesting of expressions and of if statements: the parser recurses
// on the machine stack.
constexpr int kMaxNesting = 256;

// Parses and evaluates in one pass without building a tree: expressions yield their value at once,
// and timed statements append their records to m_timed as they are read. A variable must therefore
// be set before the line that uses it, and a later change does not touch records already made.
class Compiler {
public:
    Compiler(std::string includeDir, Clock::time_point deadline)
        : m_includeDir(std::move(includeDir)), m_deadline(deadline) {}

    void compile(const std::string& text, const std::string& name) {
        // The name is registered before the text is split, so the main source is file 0 and even a
        // tokenizer error can name it. Definitions and records are not cleared here, so each
        // source needs a Compiler of its own.
        m_tokens = tokenize(text, addFile(name));
        m_pos = 0;
        while (peek().kind != END) statement(true, 0, nullptr);
    }
    std::string readFile(const std::string& path, int file, int line) {
        errno = 0;
        // Binary mode hands the bytes over unchanged; a carriage return is later skipped like a
        // blank.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            // the system's reason, where the open left one
            const int err = errno;
            throw CompileError{
                "cannot read " + quoted(path) + (err ? std::string(": ") + std::strerror(err) : ""), file, line};
        }
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The fallback serves errors raised before any file was registered, as when the main source
    // cannot be read.
    const std::string& fileName(int file, const std::string& otherwise) const {
        return file >= 0 && size_t(file) < m_fileNames.size() ? m_fileNames[size_t(file)] : otherwise;
    }

    // Variables come first, then sequences, then the timed records. Each name appears once, at the
    // place of its first definition but with its last value: x=1, y=2, x=3 gives x=3, then y=2.
    std::string records() const {
        std::string out;
        for (const std::string& name : m_varOrder) {
            out += char(7);
            putString(out, name);
            putDouble(out, m_vars.at(name));
        }
        for (const std::string& name : m_seqOrder) {
            const std::vector<double>& values = m_seqs.at(name);
            out += char(10);
            putString(out, name);
            putInt(out, int32_t(values.size()));
            for (double d : values) putDouble(out, d);
        }
        return out + m_timed;
    }

private:
    using Locals = std::map<std::string, double>;

    static void putString(std::string& out, const std::string& s) { out += s, out += '\0'; }
    static void putDouble(std::string& out, double d) {
        char b[8];
        std::memcpy(b, &d, 8);  // the build hosts are little-endian
        out.append(b, 8);
    }
    // Writes the low byte first whatever the host's byte order: 0x10000 becomes 00 00 01 00.
    static void putInt(std::string& out, int32_t v) {
        for (int i = 0; i < 4; ++i) out += char(uint32_t(v) >> (8 * i) & 0xFF);
    }

    int addFile(const std::string& path) {
        m_fileNames.push_back(path);
        return int(m_fileNames.size()) - 1;
    }

    // Ends a compile that runs past its deadline; the clock is read once in
    // a thousand steps.
    void tick() {
        // Both statement() and run() count here, so a long repetition is caught as well as a long
        // source.
        if (++m_ticks % 1024 == 0 && Clock::now() > m_deadline) fail("the compile took longer than allowed");
    }
    // Counts one level of nesting for the rest of the scope.
    class Nest {
    public:
        explicit Nest(Compiler& c) : m_c(c) {
            // If this throws, the destructor does not run and the count stays raised, which no
            // longer matters because the error ends the compile.
            if (++m_c.m_nesting > kMaxNesting) m_c.fail("nested more than " + std::to_string(kMaxNesting) + " deep");
        }
        ~Nest() { --m_c.m_nesting; }
        // A copy would lower the count a second time.
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Compiler& m_c;
    };

    const Token& peek(size_t ahead = 0) const {
        static const Token end;
        return m_pos + ahead < m_tokens.size() ? m_tokens[m_pos + ahead] : end;
    }
    // At the end it returns the END token and stays put. The reference points into m_tokens, so it
    // must not be used after include() has inserted tokens there.
    const Token& next() {
        const Token& t = peek();
        if (m_pos < m_tokens.size()) ++m_pos;
        return t;
    }
    [[noreturn]] void fail(const std::string& message) const {
        // Past the last token the message takes the last token's place, so an unexpected end still
        // names a real line.
        const Token& t = m_pos < m_tokens.size() ? m_tokens[m_pos] : (m_tokens.empty() ? peek() : m_tokens.back());
        throw CompileError{message, t.file, t.line};
    }
    bool isOp(const char* op, size_t ahead = 0) const { return peek(ahead).kind == OP && peek(ahead).text == op; }
    bool isWord(const char* w) const { return peek().kind == NAME && peek().text == w; }
    void expectOp(const char* op) {
        if (!isOp(op)) fail(std::string("'") + op + "' expected" + near());
        next();
    }
    void expectWord(const char* w) {
        if (!isWord(w)) fail(std::string("'") + w + "' expected" + near());
        next();
    }
    std::string near() const {
        return peek().kind == END ? " at the end of the file" : ", found " + quoted(peek().text);
    }
    std::string name() {
        if (peek().kind != NAME) fail("name expected" + near());
        return next().text;
    }

    // One statement. `exec` false parses without effect (the branch an if
    // does not take); `base` is the time an action body runs at.
    void statement(bool exec, double base, Locals* locals) {
        tick();
        // The keywords are tested before the assignment, so a variable cannot be set under one of
        // these names: Action = 5 is read as a definition and fails.
        if (isWord("include")) return include(exec);
        if (isWord("PrimAction")) return primAction(exec);
        if (isWord("Action")) return action(exec);
        if (isWord("CompAction")) return compAction(exec);
        if (isWord("if")) return ifStatement(exec, base, locals);
        if (isOp("<")) return timed(exec, base, locals);
        if (peek().kind == NAME && isOp("=", 1)) return assignment(exec, locals);
        fail("statement expected" + near());
    }

    void include(bool exec) {
        const Token& at = next();
        std::string file;
        if (peek().kind == STRING) {
            file = next().text;
        } else {
            // an unquoted file name runs to the end of the word: light.inc
            while (peek().kind != END && peek().line == at.line && peek().file == at.file &&
                   (peek().kind == NAME || peek().kind == NUMBER || isOp(".") || isOp("..") || isOp("/"))) {
                file += next().text;
            }
        }
        if (file.empty()) fail("file name expected after include");
        // The loop above accepts slashes and double dots so that an unquoted path arrives here
        // whole and gets this message.
        if (file.find('/') != std::string::npos || file.find("..") != std::string::npos)
            fail("include takes a file name of the include folder, not a path: " + quoted(file));
        if (!exec) return;
        // Counts over the whole compile, not by depth, so a file that includes itself ends here
        // too.
        if (++m_includes > 64) fail("more than 64 includes (an include loop?)");
        const std::string path = m_includeDir + "/" + file;
        std::vector<Token> more = tokenize(readFile(path, at.file, at.line), addFile(path));
        // The tokens go in at the current position and are read next, as if written there. In an
        // action body they go into that call's copy, so every call reads the file again and counts
        // as another include.
        m_tokens.insert(m_tokens.begin() + long(m_pos), more.begin(), more.end());
    }

    void primAction(bool exec) {
        next();
        const std::string n = name();
        expectOp("(");
        const double mask = expression(nullptr);
        expectOp(",");
        const double reset = expression(nullptr);
        expectOp(",");
        const double duration = expression(nullptr);
        expectOp(")");
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. The check runs even in a branch that is not taken.
        if (!(mask >= 0 && mask <= 0xFFFFFFFF && reset >= 0 && reset <= 0xFFFFFFFF)) fail("event code out of range");
        if (!(duration > 0 && std::isfinite(duration))) fail("the duration of a primitive action must be positive");
        if (!exec) return;
        // A name lives in one of the three action tables at a time. run() looks in the primitives
        // first, so a primitive left behind would hide a newer definition of another kind.
        m_actions.erase(n), m_comps.erase(n);
        m_prims[n] = {uint32_t(mask), uint32_t(reset), duration};
    }

    void action(bool exec) {
        next();
        const std::string n = name();
        Action a;
        expectOp("(");
        while (!isOp(")")) {
            a.params.push_back(name());
            if (!isOp(")")) expectOp(",");
        }
        next();
        expectWord("begin");
        // Collects up to the first word end, without regard to nesting, so a body cannot contain
        // another Action definition.
        while (!isWord("end")) {
            if (peek().kind == END) fail("'end' of action " + quoted(n) + " missing");
            a.body.push_back(next());
        }
        next();
        if (!exec) return;
        m_prims.erase(n), m_comps.erase(n);
        m_actions[n] = a;
    }

    void compAction(bool exec) {
        next();
        const std::string n = name();
        expectOp("=");
        // Arguments are computed here, once: after v = 1 and CompAction c = f(v), setting v = 2
        // does not change what c passes.
        std::vector<Call> calls = callList(nullptr);
        if (!exec) return;
        m_prims.erase(n), m_actions.erase(n);
        m_comps[n] = calls;
    }

    void ifStatement(bool exec, double base, Locals* locals) {
        Nest nest(*this);
        next();
        // Evaluated even if this if stands in a branch not taken, so an unknown name fails there
        // as well.
        const bool cond = condition(locals);
        expectWord("then");
        statement(exec && cond, base, locals);
        // The inner statement has already looked for its own else, so an else belongs to the
        // nearest if.
        if (isWord("else")) {
            next();
            statement(exec && !cond, base, locals);
        }
    }

    bool condition(Locals* locals) {
        const double a = expression(locals);
        static const char* const ops[] = {"<=", ">=", "==", "!=", "<", ">", "="};
        for (const char* op : ops) {
            // The tokenizer delivers >= as two tokens, so it needs a look ahead here and a second
            // step below.
            if (std::strcmp(op, ">=") == 0 ? (isOp(">") && isOp("=", 1)) : isOp(op)) {
                next();
                if (std::strcmp(op, ">=") == 0) next();
                const double b = expression(locals);
                const std::string o = op;
                if (o == "<=") return a <= b;
                if (o == ">=") return a >= b;
                // Compares the doubles exactly, so 0.1 + 0.2 == 0.3 is false.
                if (o == "==" || o == "=") return a == b;
                if (o == "!=") return a != b;
                if (o == "<") return a < b;
                return a > b;
            }
        }
        // Without a comparison a value other than zero counts as true.
        return a != 0;
    }

    void assignment(bool exec, Locals* locals) {
        const std::string n = next().text;
        next();  // '='
        if (isOp("{")) {
            if (locals) fail("a sequence cannot be defined inside an action");
            next();
            std::vector<double> values;
            while (!isOp("}")) {
                const int file = peek().file, line = peek().line;
                const double value = expression(nullptr);
                // the program sorts a sequence and reads its elements as
                // times and counts: a product beyond a double or the NaN of
                // its difference has no place there (the element's own line)
                if (!std::isfinite(value)) throw CompileError{"a sequence element must be a finite number", file, line};
                values.push_back(value);
                if (!isOp("}")) expectOp(",");
            }
            next();
            if (!exec) return;
            // Only the first definition enters the order; a redefinition replaces the values and
            // keeps the place.
            if (!m_seqs.count(n)) m_seqOrder.push_back(n);
            m_seqs[n] = values;
            return;
        }
        double value = expression(locals);
        if (!exec) return;
        // Inside an action an assignment makes a local that ends with the call, even where a
        // variable of the same name exists. This also holds for TS, which is then not scaled.
        if (locals) {
            (*locals)[n] = value;
            return;
        }
        if (n == "TS") {
            // the time step is stored in milliseconds
            value *= 1000;
            // With TS = 20ms the value is 0.02 and 20 is stored; 0.5ms gives 0.5 and is refused,
            // as is NaN.
            if (!(value >= 1)) fail("the time step TS must be at least 1ms");
            m_step = value / 1000;
        }
        if (!m_vars.count(n)) m_varOrder.push_back(n);
        m_vars[n] = value;
    }

    // expression: term { (+|-) term }; integer division inside actions
    double expression(Locals* locals) {
        double v = term(locals);
        // Works from left to right: 10 - 3 - 2 is 5.
        while (isOp("+") || isOp("-")) {
            const bool plus = next().text == "+";
            const double r = term(locals);
            v = plus ? v + r : v - r;
        }
        return v;
    }
    double term(Locals* locals) {
        double v = factor(locals);
        while (isOp("*") || isOp("/")) {
            const bool times = next().text == "*";
            const double r = factor(locals);
            if (times) {
                v *= r;
            } else {
                // Values are computed in untaken branches too, so the division fails there as
                // well. Below, 7/2 gives 3 and -7/2 gives -3 inside an action but 3.5 and -3.5
                // outside. An argument is computed where the call stands, so f(7/2) at the top
                // level passes 3.5.
                if (r == 0) fail("division by zero");
                // whole numbers divide as the controller's integers do: v/64
                v = locals && v == std::trunc(v) && r == std::trunc(r) ? std::trunc(v / r) : v / r;
            }
        }
        return v;
    }
    double factor(Locals* locals) {
        // Every parenthesis and every minus sign recurses through here, so counting in this one
        // place bounds the depth of all expressions.
        Nest nest(*this);
        if (isOp("-")) {
            next();
            return -factor(locals);
        }
        if (isOp("(")) {
            next();
            const double v = expression(locals);
            expectOp(")");
            return v;
        }
        if (peek().kind == NUMBER) return next().number;
        if (isWord("Fit")) {
            next();
            expectOp("(");
            const double lo = expression(locals);
            expectOp(",");
            const double hi = expression(locals);
            expectOp(",");
            const double x = expression(locals);
            expectOp(")");
            // Limits first and rounds afterwards, halves away from zero: Fit(0, 255, 300) is 255
            // and Fit(0, 255, 12.5) is 13. If the limits are swapped, the second one wins.
            return std::round(std::min(std::max(x, lo), hi));
        }
        if (peek().kind == NAME) {
            const std::string n = next().text;
            if (locals) {
                // Parameters and locals hide variables of the same name.
                auto it = locals->find(n);
                if (it != locals->end()) return it->second;
            }
            auto it = m_vars.find(n);
            if (it == m_vars.end()) {
                // Steps back onto the name, since fail() reports the current token and the next
                // one may stand on another line.
                --m_pos;
                fail("unknown name " + quoted(n));
            }
            // Undoes the scaling of the assignment, so the source reads TS in seconds as it wrote
            // it.
            return n == "TS" ? it->second / 1000 : it->second;
        }
        fail("value expected" + near());
    }

    std::vector<Call> callList(Locals* locals) {
        std::vector<Call> calls;
        do {
            if (!calls.empty()) next();  // ','
            Call c;
            // Taken before name() moves on, so later errors from run() point at the call itself.
            c.file = peek().file, c.line = peek().line;
            c.name = name();
            if (isOp("(")) {
                next();
                while (!isOp(")")) {
                    if (peek().kind == STRING)
                        c.text = next().text;
                    else
                        c.args.push_back(expression(locals));
                    if (!isOp(")")) expectOp(",");
                }
                next();
            }
            calls.push_back(c);
        } while (isOp(","));
        return calls;
    }

    void timed(bool exec, double base, Locals* locals) {
        next();  // '<'
        struct Item {
            double from, to, every;
            bool range;
        };
        std::vector<Item> items;
        for (;;) {
            Item it{expression(locals), 0, 0, false};
            if (!std::isfinite(it.from)) fail("a time must be a finite number");
            if (isOp("..")) {
                next();
                it.range = true;
                it.to = expression(locals);
                if (!std::isfinite(it.to)) fail("a time must be a finite number");
                if (isWord("every")) {
                    next();
                    it.every = expression(locals);
                    if (!(it.every > 0)) fail("'every' needs a positive period");
                }
                if (it.to < it.from) fail("a time range must not run backwards");
            }
            items.push_back(it);
            // Expressions never consume a >, since comparisons belong to condition(), so it
            // reliably ends the list of times.
            if (isOp(">")) break;
            expectOp(",");
        }
        next();
        expectOp("=>");
        // Parsed once and then run for every listed time. The return for a branch not taken comes
        // only after this, so the whole statement has been read.
        const std::vector<Call> calls = callList(locals);
        if (!exec) return;
        for (const Item& it : items) {
            // The sum counts, so an action may reach back before its call: called at 0.5, a time
            // of -0.2 means 0.3.
            if (base + it.from < 0) fail("a time before the start of the protocol");
            if (it.range && it.every > 0) {
                // The small addition makes up for rounding: 0.3 / 0.1 is just under 3 and would
                // lose the last repeat. Both ends count, so 0..0.3 every 0.1 runs four times.
                const double repeats = std::floor((it.to - it.from) / it.every + 1e-9);
                // Must come before the conversion to long, which is undefined for a value out of
                // its range.
                if (!(repeats <= 10000000)) fail("a repetition of more than ten million times");
                const long n = long(repeats);
                // Each time is computed from the start rather than added to the one before, so
                // rounding errors do not pile up.
                for (long k = 0; k <= n; ++k) run(calls, base + it.from + k * it.every, -1);
            } else {
                run(calls, base + it.from, it.range ? base + it.to : -1);
            }
        }
    }

    // Runs the calls of one timed statement at `t`; `until` >= 0 holds
    // primitive actions on until then instead of for their duration.
    void run(const std::vector<Call>& calls, double t, double until) {
        // Checked before each run, so one run may still go beyond the limit by what it adds
        // itself.
        if (m_timed.size() > kMaxRecords)
            throw CompileError{"the protocol makes more than " + std::to_string(kMaxRecords >> 20) + " MiB of records",
                               calls.front().file, calls.front().line};
        // Bus bytes gather over the calls of this one list. A composite action runs with a buffer
        // of its own, so it must hold its own extcomm.
        std::string bus;
        for (const Call& c : calls) {
            tick();
            auto at = [&](const std::string& m) { throw CompileError{m, c.file, c.line}; };
            auto args = [&](size_t n) {
                if (c.args.size() != n) at(quoted(c.name) + " takes " + std::to_string(n) + " values");
            };
            // a bus value is sent as its low bits; it must be a whole number the controller's integers hold
            auto whole = [&](double v) {
                // The negated form also refuses NaN and infinity, and it keeps the conversion
                // below within 64 bits. A fraction is cut off: 3.9 becomes 3.
                if (!(v > -9.2e18 && v < 9.2e18)) at("a bus value out of range in " + quoted(c.name));
                return int64_t(v);
            };
            // Keeps the low eight bits: 300 becomes 44 and -1 becomes 255.
            auto byte = [&](double v) { return char(uint8_t(whole(v) & 0xFF)); };
            if (until >= 0 && (m_actions.count(c.name) || m_comps.count(c.name) || c.name == "checkPoint" ||
                               c.name == "avgstart" || c.name == "avgstop" || c.name == "extcomm" ||
                               c.name.rfind("__S", 0) == 0))
                at("a time range holds primitive actions only (" + quoted(c.name) + " is none); use 'every' to repeat");
            // The built-in names are tested before the tables, so a source's own action called m
            // is accepted but never run.
            if (c.name == "m" || c.name == "fm" || c.name == "mfmsub") {
                args(0);
                pulse({0x10000, 0x10010000, 0.001}, t, until);
                if (c.name != "m") checkPoint(c.name, t);
            } else if (c.name == "avgstart" || c.name == "avgstop") {
                args(0);
                checkPoint(c.name, t);
            } else if (c.name == "checkPoint") {
                if (c.text.empty() || !c.args.empty()) at("checkPoint takes one quoted name");
                checkPoint(c.text, t);
            } else if (c.name == "__SAD") {
                args(2);
                // Sends the low byte first: 0x1234 goes out as 34 12.
                const int64_t v = whole(c.args[1]) & 0xFFFF;
                bus += char(1), bus += byte(c.args[0]), bus += byte(double(v & 0xFF)), bus += byte(double(v >> 8));
            } else if (c.name == "__SI2C3") {
                args(3);
                bus += char(2), bus += byte(c.args[0]), bus += byte(c.args[1]), bus += byte(c.args[2]);
            } else if (c.name == "__SI2C4") {
                args(4);
                bus += char(3), bus += byte(c.args[0]), bus += byte(c.args[1]), bus += byte(c.args[2]),
                    bus += byte(c.args[3]);
            } else if (c.name == "extcomm") {
                args(0);
                if (bus.empty()) at("extcomm without bus commands before it");
                if (bus.size() > 65533) at("more bus bytes than one macro holds");
                m_timed += char(1);
                putDouble(m_timed, t);
                // The length takes two bytes, low byte first, which is why the size is limited
                // above; four bus bytes are announced as 04 00.
                m_timed += char(bus.size() & 0xFF), m_timed += char(bus.size() >> 8);
                m_timed += bus;
                // Emptied so that another group of bus commands, with its own extcomm, may follow
                // in the same list.
                bus.clear();
            } else if (auto p = m_prims.find(c.name); p != m_prims.end()) {
                args(0);
                pulse(p->second, t, until);
            } else if (auto a = m_actions.find(c.name); a != m_actions.end()) {
                callAction(c, a->second, t);
            } else if (auto k = m_comps.find(c.name); k != m_comps.end()) {
                args(0);
                // Shared with callAction(), so a loop that passes through both kinds of action
                // ends as well.
                if (++m_depth > 32) at("actions call each other more than 32 deep");
                // A copy is needed because an action body run from here may define this composite
                // action anew and replace the list being walked.
                const std::vector<Call> inner = k->second;
                run(inner, t, -1);
                --m_depth;
            } else {
                at("unknown action " + quoted(c.name));
            }
        }
        if (!bus.empty()) throw CompileError{"bus commands must end with extcomm", calls.back().file, calls.back().line};
    }

    void pulse(const PrimAction& p, double t, double until) {
        event(t, p.mask);
        // The end is recorded right after the start, so the records are not in order of time: two
        // calls at the same time give start, end, start, end.
        event(until >= 0 ? until : t + p.duration, p.reset);
    }
    void event(double t, uint32_t code) {
        m_timed += char(0);
        putDouble(m_timed, t);
        putInt(m_timed, int32_t(code));
    }
    void checkPoint(const std::string& n, double t) {
        // Unlike the other timed records, this one carries its name before the time.
        m_timed += char(9);
        putString(m_timed, n);
        putDouble(m_timed, t);
    }

    void callAction(const Call& c, const Action& a, double t) {
        if (c.args.size() != a.params.size())
            throw CompileError{quoted(c.name) + " takes " + std::to_string(a.params.size()) + " values", c.file,
                               c.line};
        if (++m_depth > 32) throw CompileError{"actions call each other more than 32 deep", c.file, c.line};
        // Starts empty, so a body sees its parameters and the variables but not the locals of the
        // action that called it.
        Locals locals;
        for (size_t i = 0; i < a.params.size(); ++i) locals[a.params[i]] = c.args[i];
        const size_t saved = m_pos;
        // the body is parsed again for every call, against its own end
        std::vector<Token> all = a.body;
        // m_tokens now holds the body and all holds the caller's tokens until the swap back.
        // Working on a copy also lets the body redefine its own action.
        all.swap(m_tokens);
        m_pos = 0;
        try {
            while (peek().kind != END) statement(true, t, &locals);
        } catch (...) {
            m_tokens.swap(all);
            m_pos = saved;
            throw;
        }
        m_tokens.swap(all);
        // The caller goes on parsing where it stopped, right behind its call list.
        m_pos = saved;
        --m_depth;
    }

    std::string m_includeDir;
    Clock::time_point m_deadline;
    // May wrap around: 2 to the power of 32 is a multiple of 1024, so the clock is still read at
    // even intervals.
    uint32_t m_ticks = 0;
    int m_nesting = 0;
    std::vector<std::string> m_fileNames;
    std::vector<Token> m_tokens;
    // Never goes beyond the number of tokens; standing at that number means the end.
    size_t m_pos = 0;
    int m_includes = 0;
    int m_depth = 0;
    double m_step = 0;
    std::map<std::string, PrimAction> m_prims;
    std::map<std::string, Action> m_actions;
    std::map<std::string, std::vector<Call>> m_comps;
    std::map<std::string, double> m_vars;
    // The map sorts by name, so the order of definition that records() needs is kept separately
    // here.
    std::vector<std::string> m_varOrder;
    std::map<std::string, std::vector<double>> m_seqs;
    std::vector<std::string> m_seqOrder;
    std::string m_timed;
};

}  // namespace

namespace {

std::string compileWith(Compiler& compiler, const std::string* text, const std::string& path) {
    try {
        compiler.compile(text ? *text : compiler.readFile(path, 0, 0), path);
        // Reached only if the whole source compiled, so a failure never yields part of the
        // records.
        return compiler.records();
    } catch (const CompileError& e) {
        throw TCompileError(e.message, compiler.fileName(e.file, path), e.line);
    }
}

}  // namespace

// The text has the form file:line: error: message, and file and line are also kept as fields for
// callers that want them separately.
TCompileError::TCompileError(const std::string& message, const std::string& file, int line)
    : std::runtime_error(file + ":" + std::to_string(line) + ": error: " + message), file(file), line(line) {}

std::string compileFile(const std::string& path, const std::string& includeDir, Clock::time_point deadline) {
    // A new compiler for each call, so no definitions carry over from one source to the next.
    Compiler compiler(includeDir, deadline);
    return compileWith(compiler, nullptr, path);
}

// The name serves only for messages and need not exist as a file; includes are still read from the
// folder.
std::string compileText(const std::string& text, const std::string& name, const std::string& includeDir,
                        Clock::time_point deadline) {
    Compiler compiler(includeDir, deadline);
    return compileWith(compiler, &text, name);
}

}  // namespace protocolc
