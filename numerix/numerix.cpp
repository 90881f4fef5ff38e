#include "numerix/numerix.h"

#include <cmath>
#include <cstring>

#include "base/logger.h"
#include "base/text.h"

namespace ko {

namespace {

Logger g_numerixLog("TNumerix");

// Tab, carriage return and line feed separate tokens like the blank: a term
// read from a file may be wrapped or indented, and ending the term at such a
// character would silently compute only its first line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isSingle(char c) { return c != 0 && std::strchr("()}]", c) != nullptr; }
bool isOperatorChar(char c) { return c != 0 && std::strchr("+-/*&|!~<>=%#$^[{,", c) != nullptr; }
bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'';
}

char closerOf(char opener) { return opener == '(' ? ')' : opener == '{' ? '}' : ']'; }

}  // namespace

TNumerix::~TNumerix() {
    m_floor = 0;
    clearStack();
    clearVars();
}

// ---- tables ---------------------------------------------------------------

void TNumerix::addOperator(const std::string& name, int32_t priority, int32_t argCount) {
    m_operators[name] = TPriority{priority, argCount};
    m_lastPostfix.reset();  // terms compile differently now
}

void TNumerix::addFunction(const std::string& name, const std::string& signature, TFunction callback) {
    m_functions[name][signature] = callback;
}

bool TNumerix::findOperator(const std::string& name, int32_t& priority, int32_t& argCount) const {
    auto it = m_operators.find(name);
    if (it == m_operators.end()) return false;
    priority = it->second.priority;
    argCount = it->second.argCount;
    return true;
}

bool TNumerix::findFunction(const std::string& name, TFunction& callback) const {
    callback = nullptr;
    int32_t priority = 0, argCount = 0;
    if (!findOperator(name, priority, argCount)) return false;
    std::string signature;
    for (int32_t d = argCount - 1; d >= 0; --d) {
        const TNumerixVar* v = peek(d);
        if (!v) return true;
        signature += v->typeName();
        if (d > 0) signature += '|';
    }
    auto byName = m_functions.find(name);
    if (byName == m_functions.end()) return true;
    auto it = byName->second.find(signature);
    if (it != byName->second.end()) callback = it->second;
    return true;
}

// ---- variables and stack ----------------------------------------------------

int32_t TNumerix::setVar(const std::string& name, TNumerixVar* value) {
    // The new reference first: giving a name the value it holds must not free it.
    const int32_t count = value->addRef();
    TNumerixVar*& slot = m_vars[name];
    TNumerixVar* old = slot;
    slot = value;
    if (old) old->release();
    return count;
}

bool TNumerix::findVar(const std::string& name, TNumerixVar*& value) const {
    auto it = m_vars.find(name);
    if (it == m_vars.end()) return false;
    value = it->second;
    return true;
}

void TNumerix::clearVars() {
    for (auto& entry : m_vars) {
        TNumerixVar* v = entry.second;
        entry.second = nullptr;
        v->release();
    }
    m_vars.clear();
}

void TNumerix::clearStack() {
    while (!m_stack.empty()) {
        TNumerixVar* v = m_stack.back();
        m_stack.pop_back();
        v->release();
    }
    if (m_floor > m_stack.size()) m_floor = m_stack.size();
}

TNumerixVar* TNumerix::peek(int32_t depth) const {
    const size_t n = m_stack.size() - m_floor;
    if (depth < 0 || n <= static_cast<size_t>(depth)) return nullptr;
    return m_stack[m_stack.size() - 1 - static_cast<size_t>(depth)];
}

// ---- compiler -------------------------------------------------------------

std::string TNumerix::nextToken(const std::string& term, int32_t& position) {
    const int32_t len = static_cast<int32_t>(term.size());
    int32_t p = position < 0 ? 0 : position;
    while (p < len && isBlank(term[p])) ++p;
    position = p;
    if (p >= len) return std::string();
    const char c = term[p];
    int32_t e = p;
    if (isSingle(c)) {
        e = p + 1;
    } else if (isOperatorChar(c)) {
        while (e < len && isOperatorChar(term[e])) ++e;
    } else if (isNumberChar(c)) {
        while (e < len && isNumberChar(term[e])) ++e;
    } else if (isNameChar(c)) {
        while (e < len && isNameChar(term[e])) ++e;
    } else if (c == '"') {
        // An unclosed quote runs to the end of the term; the compiler rejects it.
        e = p + 1;
        while (e < len && term[e] != '"') ++e;
        if (e < len) ++e;
    } else {
        return std::string();
    }
    position = e;
    return term.substr(p, e - p);
}

void TNumerix::compileTokens(const std::string& term, std::vector<std::string>& out) const {
    // Positions are 32-bit, as in every caller; no formula comes near this.
    if (term.size() > 0x7fffffffu) raiseError("TNumerix::compile -> term too long");
    std::vector<fn_op> ops;
    // True where the next token has to be an operand: at the start, after an
    // opening bracket, a comma or an infix or prefix operator. It tells a
    // negating "-" from a subtracting one, and a function written before its
    // argument from a unit suffix written after it.
    bool expectOperand = true;
    int32_t pos = 0;
    auto emit = [&out](const std::string& name) {
        if (!name.empty()) out.push_back(name);
    };
    auto popToMarker = [&]() {
        while (!ops.empty() && ops.back().priority != kGroupPriority) {
            emit(ops.back().name);
            ops.pop_back();
        }
    };

    for (;;) {
        const int32_t start = pos;
        std::string tok = nextToken(term, pos);
        if (tok.empty()) {
            if (pos < static_cast<int32_t>(term.size()))
                raiseError("TNumerix::compile -> unexpected character '%c' at %d in term '%s'", term[pos], pos + 1,
                           term.c_str());
            break;
        }
        const char c = tok[0];
        int32_t priority = 0, argCount = 0;

        if (c == '"') {
            if (tok.size() < 2 || tok.back() != '"')
                raiseError("TNumerix::compile -> unclosed quote in term '%s'", term.c_str());
            out.push_back(tok);
            expectOperand = false;
            continue;
        }

        if (isOperatorChar(c) && tok.size() > 1 && !findOperator(tok, priority, argCount)) {
            // A run such as "*-" or ",-" is no operator of its own: split off
            // the longest leading operator (or comma) so the rest is read anew.
            for (size_t k = tok.size() - 1; k >= 1; --k) {
                std::string head = tok.substr(0, k);
                if (head == "," || findOperator(head, priority, argCount)) {
                    pos = start;
                    while (isBlank(term[pos])) ++pos;
                    pos += static_cast<int32_t>(k);
                    tok = head;
                    break;
                }
            }
        }

        if (c == '(') {
            ops.push_back(fn_op{std::string(), kGroupPriority, '('});
            expectOperand = true;
        } else if (tok == "-" && expectOperand && findOperator(tok, priority, argCount)) {
            out.push_back("0");
            ops.push_back(fn_op{tok, kNegatePriority});
        } else if ((tok == "{" || tok == "[") && findOperator(tok, priority, argCount)) {
            // The bracket operator waits below its own group marker, so
            // nothing inside the brackets can take it off early; it binds to
            // the operand just before it and pops nothing.
            ops.push_back(fn_op{tok, priority});
            ops.push_back(fn_op{std::string(), kGroupPriority, c});
            expectOperand = true;
        } else if (findOperator(tok, priority, argCount)) {
            // A prefix operator (a function before its argument) has nothing
            // before it to take: only an infix or suffix operator pops.
            const bool prefix = expectOperand;
            if (!prefix)
                while (!ops.empty() && ops.back().priority >= priority) {
                    emit(ops.back().name);
                    ops.pop_back();
                }
            ops.push_back(fn_op{tok, priority});
            expectOperand = !(argCount == 1 && !prefix);
        } else if (c == ')' || c == '}' || c == ']') {
            popToMarker();
            if (ops.empty() || closerOf(ops.back().opener) != c)
                raiseError("TNumerix::compile -> unbalanced '%c' in term '%s'", c, term.c_str());
            ops.pop_back();
            if (c != ')' && !ops.empty() && ops.back().name == std::string(1, c == '}' ? '{' : '[')) {
                emit(ops.back().name);
                ops.pop_back();
            }
            if (!ops.empty() && ops.back().priority == 100) {
                emit(ops.back().name);
                ops.pop_back();
            }
            expectOperand = false;
        } else if (c == ',') {
            popToMarker();
            expectOperand = true;
        } else if (c == '{' || c == '[') {
            // Without a bracket operator in the table the bracket still groups.
            ops.push_back(fn_op{std::string(), kGroupPriority, c});
            expectOperand = true;
        } else {
            out.push_back(tok);
            expectOperand = false;
        }
    }
    while (!ops.empty()) {
        if (ops.back().priority == kGroupPriority)
            raiseError("TNumerix::compile -> unclosed '%c' in term '%s'", ops.back().opener, term.c_str());
        emit(ops.back().name);
        ops.pop_back();
    }
}

std::string TNumerix::compile(const std::string& term) const {
    std::vector<std::string> tokens;
    compileTokens(term, tokens);
    std::string out;
    for (const std::string& t : tokens) {
        out += t;
        out += ' ';
    }
    return out;
}

// ---- evaluator ------------------------------------------------------------

bool TNumerix::parseNumber(const std::string& token, double& number) {
    size_t pos = 0;
    double value = 0;
    if (!ko::parseNumber(token, pos, value, false) || pos != token.size()) return false;
    number = value;
    return true;
}

bool TNumerix::parseText(const std::string& token, std::string& text) {
    if (token.empty() || token.front() != '"' || token.back() != '"') return false;
    text = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string();
    return true;
}

// The postfix form is kept as a token list and walked once, so an evaluation
// costs time linear in the length of its term, and a quoted text keeps its
// blanks. Each evaluation works above the stack depth it started at: values
// an earlier evaluation left behind can never become operands of this one.
void TNumerix::evaluate(const std::string& term) {
    if (!m_lastPostfix || term != m_lastTerm) {
        auto compiled = std::make_shared<std::vector<std::string>>();
        compileTokens(term, *compiled);
        m_lastPostfix.reset();
        m_lastTerm = term;
        m_lastPostfix = std::move(compiled);
    }
    const std::shared_ptr<const std::vector<std::string>> held = m_lastPostfix;
    const std::vector<std::string>& postfix = *held;

    const size_t savedFloor = m_floor;
    const size_t floor = m_stack.size();
    m_floor = floor;
    try {
        for (const std::string& tok : postfix) {
            TFunction fn = nullptr;
            if (findFunction(tok, fn)) {
                if (!fn) {
                    if (peek(1)) {
                        g_numerixLog.debug("0: %s\t\t1: %s\n", peek(0)->toString().c_str(), peek(1)->toString().c_str());
                    }
                    raiseError("TNumerix::evaluate error in function %s", tok.c_str());
                }
                beforeFunction(fn);
                if (!fn(m_stack)) raiseError("TNumerix::evaluate error in function %s", tok.c_str());
                if (m_stack.size() < floor) raiseError("TNumerix::evaluate error in function %s", tok.c_str());
                continue;
            }
            TNumerixVar* var = nullptr;
            double number = 0;
            std::string text;
            if (findVar(tok, var)) {
                pushValue(m_stack, var);
            } else if (parseNumber(tok, number)) {
                if (!std::isfinite(number)) raiseError("TNumerix::evaluate -> number out of range: %s", tok.c_str());
                pushValue(m_stack, new TDoubleVar(number));
            } else if (parseText(tok, text)) {
                pushValue(m_stack, new TStrVar(text));
            } else {
                pushValue(m_stack, new TNamedVar(this, tok));
            }
        }
        afterWalk();
        const size_t left = m_stack.size() - floor;
        if (left > 1)
            raiseError("TNumerix::evaluate -> term '%s' leaves %d values instead of one", term.c_str(),
                       static_cast<int>(left));
    } catch (...) {
        // A failed evaluation takes back what it pushed; older values stay.
        while (m_stack.size() > floor) {
            TNumerixVar* v = m_stack.back();
            m_stack.pop_back();
            v->release();
        }
        m_floor = savedFloor;
        throw;
    }
    m_floor = savedFloor;
}

}  // namespace ko
