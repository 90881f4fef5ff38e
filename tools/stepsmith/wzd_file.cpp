/*
 * Turns a wizard description into a dialog and then into output text. Parsing splits the text into
 * lines, builds groups of variables with their triggers, and keeps the remaining lines as a
 * template. createDialog computes a layout from the groups and has the user interface build the
 * dialog, execute shows it and moves values between variables and controls, and generate fills the
 * template from the variables. The groups are the shared state: the layout holds plain pointers
 * into them, so after a new parse createDialog must be called again before execute. Errors travel
 * as exceptions up to the caller, except while the dialog is being closed, when they are shown in
 * it.
 */
#include "tools/stepsmith/wzd_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/exception.h"
#include "base/file_failure.h"
#include "base/stream.h"
#include "base/text.h"
#include "controls/edit_value.h"
#include "tools/stepsmith/evaluator.h"

namespace {

// Being marked as not returning lets functions such as parseType end with this call and no return
// value.
[[noreturn]] void wizardError(const std::string& text) { throw Exception("Wizard error: " + text); }

// Blanks, control characters and every character from 128 on are passed over
// before the first character of a line.
size_t firstChar(const std::string& line) {
    // The signed cast is what drops the upper half of the character set: byte 0xE9 becomes -23,
    // which is not above 32. A line with nothing else gives npos.
    for (size_t i = 0; i < line.size(); ++i)
        if (static_cast<signed char>(line[i]) > 32) return i;
    return std::string::npos;
}

bool isWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// i may equal the length of the line, as for a line holding a lone "%"; substr then gives an empty
// word.
std::string wordAt(const std::string& line, size_t i) {
    size_t e = i;
    while (e < line.size() && isWordChar(line[e])) ++e;
    return lower(line.substr(i, e - i));
}

// PROPERTY means every line that is not blank and does not start with "%". Inside a block it must
// be a known property, outside it is template text.
enum class Kind { BLANK, DIRECTIVE, PROPERTY };

// The line's kind and its lower-cased keyword.
Kind classify(const std::string& line, std::string& keyword) {
    const size_t i = firstChar(line);
    if (i == std::string::npos) return Kind::BLANK;
    if (line[i] == '%') {
        keyword = wordAt(line, i + 1);
        return Kind::DIRECTIVE;
    }
    keyword = wordAt(line, i);
    return Kind::PROPERTY;
}

// The text between the first "(" and the first ")".
std::string bracketText(const std::string& line) {
    const size_t open = line.find('(');
    const size_t close = line.find(')');
    // "minimum(3" fails here, but a line without an opening bracket goes on: "minimum 3)" gives
    // "minimum 3", which the number readers then refuse with a message that shows it.
    if (close == std::string::npos || (open != std::string::npos && close < open))
        wizardError("error parsing " + line + ".");
    if (open == std::string::npos) return line.substr(0, close);
    return line.substr(open + 1, close - open - 1);
}

bool intText(const std::string& text, int32_t& v) { return Lmedit::parseIntText(text, v); }
bool realText(const std::string& text, double& v) {
    long double l = 0;
    // Leading and trailing blanks are taken, as the class library does.
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!Lmedit::parseRealText(t, l)) return false;
    // The range is checked before narrowing to double, so 1e999 is an error of the text and does
    // not turn into infinity.
    if (std::fabs(l) > 1.7976931348623157e308L) return false;
    v = double(l);
    return true;
}

bool sameName(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// Checked conversion of a trigger result for an integer edit (cut toward
// zero); a value outside 32 bits was an invalid operation of the processor.
double truncToInt(double v) {
    const double t = std::trunc(v);
    // The comparison is written in the negative so that NaN, for which both comparisons are false,
    // is refused too. A result of 24.9 gives 24 and -2.5 gives -2.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) throw Exception("Invalid floating point operation");
    return t;
}

// Halves go upward, not away from zero: 2.5 gives 3 and -2.5 gives -2.
double roundHalf(double v) { return std::floor(v + 0.5); }

}  // namespace

// ------------------------------------------------------------------ parsing

TWzdFile::TWzdFile(const std::string& fileName, TWzdUi* ui) : m_fileName(fileName), m_ui(ui) {}

// The dialog goes first, while the groups and the layout it was built from still exist.
TWzdFile::~TWzdFile() { m_dialog.reset(); }

std::string TWzdFile::getArgument(const std::string& line) {
    const size_t open = line.find('(');
    if (open == std::string::npos) wizardError("error parsing '" + line + "'.");
    // The search for quotes starts at the bracket, and no closing bracket is asked for.
    // "caption(none)" gives an empty text, and "caption('open end" gives "open end".
    const size_t q = line.find('\'', open);
    if (q == std::string::npos) return std::string();
    const size_t e = line.find('\'', q + 1);
    if (e == std::string::npos) return line.substr(q + 1);
    return line.substr(q + 1, e - q - 1);
}

int32_t TWzdFile::parseInt(const std::string& line) {
    const std::string text = bracketText(line);
    int32_t v = 0;
    if (!intText(text, v)) wizardError(text + " is not an integer value.");
    return v;
}

double TWzdFile::parseReal(const std::string& line) {
    const std::string text = bracketText(line);
    double v = 0;
    if (!realText(text, v)) wizardError(text + " is not a real value.");
    return v;
}

uint8_t TWzdFile::parseType(const std::string& line) {
    // The text is lower-cased but not trimmed, so "type(Real)" is accepted and "type( real )" is
    // not.
    const std::string text = lower(bracketText(line));
    if (text == "real") return TWzdVariable::REAL;
    if (text == "int") return TWzdVariable::INT;
    if (text == "bool") return TWzdVariable::BOOL;
    wizardError(text + " is not possible variable type.");
}

double TWzdFile::parseValue(const std::string& line, uint8_t type) {
    // The type decides how the text is read, so the type line has to come before init_value in the
    // file.
    if (type == TWzdVariable::NONE) wizardError("variable must have type specified before assigning value.");
    const std::string text = lower(bracketText(line));
    switch (type) {
    case TWzdVariable::REAL: {
        double v = 0;
        if (!realText(text, v)) wizardError(text + " is not a real value.");
        return v;
    }
    case TWzdVariable::INT: {
        int32_t v = 0;
        if (!intText(text, v)) wizardError(text + " is not a integer value.");
        return v;
    }
    // Only BOOL is left here. Its values are stored as the numbers 1 and 0, so conditions can use
    // them like other variables.
    default:
        if (text == "true") return 1;
        if (text == "false") return 0;
        wizardError(text + " is not a boolean value.");
    }
}

// A block's line: a block that runs past the last line of the file is an
// error of the file, never a read past the end.
const std::string& TWzdFile::line(int index, const char* block) const {
    // The negative test comes first because the cast would turn a negative index into a huge one.
    // The block argument is the end keyword without its per cent sign, as the message adds that.
    if (index < 0 || size_t(index) >= m_lines.size()) wizardError(std::string("missing %") + block + ".");
    return m_lines[size_t(index)];
}

void TWzdFile::parse() {
    m_lines.clear();
    std::string text;
    {
        // The inner braces end the stream's life before the text is parsed.
        ko::TFStream in;
        try {
            in.open(m_fileName.c_str(), "r");
        } catch (const Exception& e) {
            // the program's own text names no mode; the system's reason follows
            const std::string reason = ko::openFailureReason(e.Message);
            throw Exception("TFStream::open -> Cannot open file '" + m_fileName + "'" +
                            (reason.empty() ? "" : ": " + reason));
        }
        char buf[4096];
        int32_t n;
        while ((n = in.read(buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    }
    parseText(text);
}

void TWzdFile::parseText(const std::string& text) {
    // Lines end with CR LF, LF or CR alone.
    m_lines.clear();
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            m_lines.push_back(cur);
            cur.clear();
            // CR LF is taken as one line end; without this step the LF would add a blank line
            // after every such line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // A last line without a line end still counts, while a text that ends with a line end gets no
    // extra empty line.
    if (!cur.empty()) m_lines.push_back(cur);
    parseLines();
}

void TWzdFile::parseLines() {
    m_template.clear();
    m_groups.clear();
    // This counter is moved by %new_column alone. parseGroup receives a copy, so an x_position in
    // one group does not shift the groups after it.
    int column = 0;
    // The loop has no step of its own: parseGroup returns how many lines its block took, and the
    // other branches go on by one.
    for (int i = 0; i < int(m_lines.size());) {
        const std::string& l = m_lines[size_t(i)];
        std::string keyword;
        const Kind kind = classify(l, keyword);
        if (kind == Kind::BLANK) {
            ++i;
            continue;
        }
        // Outside a group there are no properties, so such a line is template text. Template lines
        // may stand before, between or after groups and keep their order.
        if (kind == Kind::PROPERTY) {
            m_template.push_back(l);
            ++i;
            continue;
        }
        if (keyword == "define_group") {
            i += parseGroup(i, column);
            continue;
        }
        // The argument of define_numerix is read but dropped, so that a line without a bracket is
        // still reported. Other unknown keywords fail, which means that a template line cannot
        // begin with a placeholder: "%count% pulses" is refused as symbol count.
        if (keyword == "define_title")
            m_title = getArgument(l);
        else if (keyword == "define_numerix")
            getArgument(l);
        else if (keyword == "new_column")
            ++column;
        else if (keyword == "if" || keyword == "else" || keyword == "endif")
            m_template.push_back(l);
        else
            wizardError("invalid %symbol " + keyword + ".");
        ++i;
    }
    // The test is for groups, so a group without variables is enough to pass.
    if (m_groups.empty()) wizardError("file contains no variables.");
}

// Reads a block whose opening line is at index, up to its end keyword, and lets the table decide
// what may stand in it. The result counts both the opening and the end line: a block from index 3
// to index 7 gives 5, which the caller adds to its own position.
int TWzdFile::parseBlock(int index, const char* end, const std::vector<TBlockKeyword>& keywords) {
    int i = index + 1;
    for (;;) {
        const std::string& l = line(i, end);
        std::string keyword;
        const Kind kind = classify(l, keyword);
        if (kind == Kind::BLANK) {
            ++i;
            continue;
        }
        const bool directive = kind == Kind::DIRECTIVE;
        if (directive && keyword == end) break;
        const TBlockKeyword* found = nullptr;
        // A table entry fills either block or property, and the empty one is what rejects the
        // wrong form: "%type" in a variable and "define_var" without its sign in a group are both
        // unknown.
        for (const TBlockKeyword& k : keywords)
            if (keyword == k.name && (directive ? bool(k.block) : bool(k.property))) found = &k;
        if (!found) wizardError((directive ? "invalid %symbol " : "invalid symbol ") + keyword + ".");
        if (directive) {
            // A nested block reports its own length, so i lands on the line after its end keyword.
            i += found->block(i);
        } else {
            found->property(l);
            ++i;
        }
    }
    return i - index + 1;
}

int TWzdFile::parseGroup(int index, int column) {
    auto group = std::make_unique<TWzdGroup>();
    const std::string& first = line(index, "end_group");
    // Brackets are optional here. Without this test getArgument would refuse a bare %define_group.
    if (first.find('(') != std::string::npos) group->caption = getArgument(first);
    group->column = column;
    TWzdGroup& g = *group;
    const int count = parseBlock(index, "end_group",
                                 {
                                     {"define_var", [&](int i) { return parseVariable(i, g.variables); }, {}},
                                     {"x_position", {}, [&](const std::string& l) { g.column = parseInt(l); }},
                                     {"y_position", {}, [&](const std::string& l) { g.y = parseInt(l); }},
                                 });
    // The group joins the list once its block has been read to the end, so a group that fails
    // halfway is never in m_groups.
    m_groups.push_back(std::move(group));
    return count;
}

int TWzdFile::parseVariable(int index, std::vector<std::unique_ptr<TWzdVariable>>& variables) {
    const std::string& first = line(index, "end_var");
    // The bracket is required but the name may be empty: define_var('') is accepted.
    if (first.find('(') == std::string::npos) wizardError("variable must have a name.");
    auto var = std::make_unique<TWzdVariable>();
    var->name = getArgument(first);
    // Set before the block is read, so that a caption line replaces it.
    var->caption = var->name;
    TWzdVariable& v = *var;
    // The properties take effect in the order of their lines, and a repeated one replaces the
    // earlier value. minimum and maximum are read as reals for every type, so they may come before
    // the type line.
    const int count = parseBlock(
        index, "end_var",
        {
            {"define_trigger", [&](int i) { return parseTrigger(i, v.triggers); }, {}},
            {"type", {}, [&](const std::string& l) { v.type = parseType(l); }},
            {"caption", {}, [&](const std::string& l) { v.caption = getArgument(l); }},
            {"x_position", {}, [&](const std::string& l) { v.x = parseInt(l); }},
            {"y_position", {}, [&](const std::string& l) { v.y = parseInt(l); }},
            {"init_value", {}, [&](const std::string& l) { v.value = parseValue(l, v.type); }},
            {"minimum", {}, [&](const std::string& l) { v.minimum = parseReal(l); }},
            {"maximum", {}, [&](const std::string& l) { v.maximum = parseReal(l); }},
            {"read_only", {}, [&](const std::string&) { v.readOnly = true; }},
            {"no_display", {}, [&](const std::string&) { v.hidden = true; }},
        });
    if (var->type == TWzdVariable::NONE) wizardError("variable must have type specified.");
    variables.push_back(std::move(var));
    return count;
}

int TWzdFile::parseTrigger(int index, std::vector<std::unique_ptr<TWzdTrigger>>& triggers) {
    auto trigger = std::make_unique<TWzdTrigger>();
    TWzdTrigger& t = *trigger;
    auto set = [&](const std::string& l) {
        // Only set looks for an earlier action. A set after a set or an error fails, while an
        // error after a set takes its place.
        if (t.action != TWzdTrigger::NONE) wizardError("trigger can have only one action.");
        const std::string arg = getArgument(l);
        // "limit := count * 2" splits into the target "limit" and the expression " count * 2".
        const size_t p = arg.find(":=");
        if (p == std::string::npos) wizardError("set command must have its left side.");
        std::string target = arg.substr(0, p);
        const size_t b = target.find_first_not_of(' ');
        // A left side of blanks only names nothing.
        if (b == std::string::npos && !target.empty()) wizardError("set command must have its left side.");
        // An argument that starts with ":=" gets the empty name as its target, which can match a
        // variable declared with an empty name.
        target = b == std::string::npos ? std::string() : target.substr(b, target.find_last_not_of(' ') - b + 1);
        t.target = target;
        t.expression = arg.substr(p + 2);
        t.action = TWzdTrigger::SET;
    };
    const int count = parseBlock(index, "end_trigger",
                                 {
                                     {"condition", {}, [&](const std::string& l) { t.condition = getArgument(l); }},
                                     {"set", {}, set},
                                     {"error", {},
                                      [&](const std::string& l) {
                                          t.action = TWzdTrigger::ERROR;
                                          t.message = getArgument(l);
                                      }},
                                 });
    triggers.push_back(std::move(trigger));
    return count;
}

// Names are compared without regard to case, and of two equal names the first in file order is
// found. The pointer stays owned by its group and ends with the next parse.
TWzdVariable* TWzdFile::findVariable(const std::string& name) const {
    for (const auto& g : m_groups)
        for (const auto& v : g->variables)
            if (sameName(v->name, name)) return v.get();
    return nullptr;
}

// ------------------------------------------------------------------ layout

TWzdLayout layoutWizard(const std::vector<std::unique_ptr<TWzdGroup>>& groups, const std::string& title,
                        const TWzdMetrics& metrics) {
    TWzdLayout lay;
    lay.caption = title;
    lay.width = 24;
    lay.height = 49;
    // L is the left edge of the current column and T the top of its next box. W is the width of
    // its widest box, S the height of its boxes with their gaps, H the greatest height of a
    // finished column, and K the number of columns begun.
    int32_t L = 8, T = 8, H = 0, K = 1, W = 0, S = 0;
    size_t marked = 0;  // boxes before this index have their column's width
    // Must run while W still holds the width of the column being closed, because it writes that
    // width to the boxes added since the last call.
    auto finishColumn = [&] {
        lay.width += W;
        for (; marked < lay.boxes.size(); ++marked) lay.boxes[marked].rect.width = W;
    };
    // A metrics object without a text measure counts texts as 0 wide.
    auto width = [&](const std::string& s) { return metrics.textWidth ? metrics.textWidth(s) : 0; };

    for (const auto& g : groups) {
        // A group opens at most one column however far its number jumps: groups in columns 0 and 3
        // stand side by side. A number below K, also a negative one, stays in the current column.
        if (g->column >= K) {
            L = L + W + 8;
            H = std::max(H, S);
            T = 8;
            S = 0;
            ++K;
            finishColumn();
            W = 0;
        }
        TWzdLayout::Box box;
        // 24 by 24 is the least size, which a group without visible variables keeps until its
        // column is finished.
        box.rect = {L, T, 24, 24};
        box.caption = g->caption;
        box.group = g.get();
        int32_t Y = 24;
        for (const auto& v : g->variables) {
            if (v->hidden) continue;
            if (v->type == TWzdVariable::BOOL) {
                const int32_t cw = width(v->caption) + metrics.checkWidth;
                box.items.push_back({TWzdLayout::Item::CHECK_BOX, {16, Y, cw, 17}, v->caption, v.get()});
                box.rect.width = std::max(box.rect.width, 16 + cw + 16);
            } else {
                const int32_t lw = width(v->caption);
                box.items.push_back({TWzdLayout::Item::LABEL, {16, Y + 4, lw, 13}, v->caption, v.get()});
                const auto kind = v->type == TWzdVariable::INT ? TWzdLayout::Item::INT_EDIT : TWzdLayout::Item::REAL_EDIT;
                // The left edge is provisional; it is set again below, once the width of the
                // column is known.
                box.items.push_back({kind, {lw + 16 + 8, Y, 80, 21}, std::string(), v.get()});
                // With a caption 66 wide this asks for 66 + 16 + 80 + 24 = 186.
                box.rect.width = std::max(box.rect.width, lw + 16 + 80 + 24);
            }
            Y += 32;
            box.rect.height = Y;
        }
        T = box.rect.top + box.rect.height + 8;
        lay.height = std::max(lay.height, T + 64);
        // The gap counts between boxes and not before the first: two boxes of 56 give 56 + 8 + 56
        // = 120.
        if (S > 0) S += 8;
        S += box.rect.height;
        W = std::max(W, box.rect.width);
        lay.boxes.push_back(std::move(box));
    }
    H = std::max(H, S);
    finishColumn();
    // The gaps between the columns, one fewer than there are columns.
    lay.width += 8 * K - 8;

    // Every column ends on one line; the edits of a box line up at its
    // right edge.
    int32_t k = 1;
    // Repeats the column test of the first pass, so both have to change together. groups[i]
    // belongs to boxes[i] because the first pass adds one box for each group.
    for (size_t i = 0; i < lay.boxes.size(); ++i) {
        if (groups[i]->column >= k) {
            // A new column shows that the box before it was the last of its own, so that box is
            // stretched to the common bottom at H + 8.
            if (i > 0) lay.boxes[i - 1].rect.height = H + 8 - lay.boxes[i - 1].rect.top;
            ++k;
        }
        TWzdLayout::Box& box = lay.boxes[i];
        for (auto& item : box.items)
            if (item.kind == TWzdLayout::Item::INT_EDIT || item.kind == TWzdLayout::Item::REAL_EDIT)
                item.rect.left = box.rect.width - item.rect.width - 16;
    }
    // The last column has no column after it to trigger the stretching in the loop.
    if (!lay.boxes.empty()) lay.boxes.back().rect.height = H + 8 - lay.boxes.back().rect.top;

    lay.clientWidth = lay.width - metrics.frameWidth;
    lay.clientHeight = lay.height - metrics.frameHeight;
    // The buttons keep 8 to either side of the middle and 8 from the bottom. With a client width
    // of 200, OK covers 17 to 92 and Cancel starts at 108.
    lay.ok = {lay.clientWidth / 2 - 75 - 8, lay.clientHeight - 25 - 8, 75, 25};
    lay.cancel = {lay.clientWidth / 2 + 8, lay.clientHeight - 25 - 8, 75, 25};
    return lay;
}

// ------------------------------------------------------------------ dialog

void TWzdFile::createDialog() {
    if (!m_ui) throw Exception("Wizard error: no dialog available.");
    // The old dialog is released before m_layout, from which it was built, is overwritten.
    m_dialog.reset();
    m_layout = layoutWizard(m_groups, m_title, m_ui->metrics());
    m_dialog = m_ui->build(*this, m_layout);
}

// Gives null for a null control and for one that belongs to no visible variable; runTriggers uses
// that to ignore such senders.
TWzdVariable* TWzdFile::variableOf(TWzdControl* control) const {
    if (!control) return nullptr;
    for (const auto& g : m_groups)
        for (const auto& v : g->variables)
            if (!v->hidden && v->control == control) return v.get();
    return nullptr;
}

namespace {
// The caller has to make sure that the variable is visible and has a control, here and in
// showValue.
double controlValue(TWzdVariable& v) {
    if (v.type == TWzdVariable::BOOL) return v.control->checked() ? 1 : 0;
    return v.control->editValue();
}
void showValue(TWzdVariable& v) {
    // A box is checked for exactly 1, which is what parseValue and controlValue deliver for true.
    // An integer is rounded before it is shown.
    if (v.type == TWzdVariable::BOOL)
        v.control->setChecked(v.value == 1);
    else if (v.type == TWzdVariable::INT)
        v.control->setEditValue(roundHalf(v.value));
    else
        v.control->setEditValue(v.value);
}
}  // namespace

bool TWzdFile::execute() {
    if (!m_dialog) wizardError("dialog box not yet created.");
    // All values are shown before the first trigger runs, because a run reads every visible
    // control, not just the one it was started for.
    for (const auto& g : m_groups)
        for (const auto& v : g->variables)
            if (!v->hidden && v->control) showValue(*v);
    // One run for each variable with triggers, and each run goes through all triggers. A later run
    // reads the controls afresh, so it sees what an earlier one set in them. An error trigger that
    // holds here leaves execute before the dialog is shown.
    for (const auto& g : m_groups)
        for (const auto& v : g->variables)
            if (!v->hidden && v->control && !v->triggers.empty()) runTriggers(v->control);
    // Cancel leaves the variables that have controls as they were. Hidden ones keep what triggers
    // wrote to them, as those values do not wait for OK.
    if (!m_dialog->showModal()) return false;
    for (const auto& g : m_groups)
        for (const auto& v : g->variables)
            if (!v->hidden && v->control) v->value = controlValue(*v);
    return true;
}

void TWzdFile::runTriggers(TWzdControl* sender) {
    // The sender only decides whether a run takes place; the run itself is the same for every
    // sender.
    if (!variableOf(sender)) return;
    // A control set by a trigger may report a change of its own; the run in
    // progress already evaluates every trigger, so no run starts inside it.
    if (m_inTriggers) return;
    // The destructor clears the flag also when a trigger throws. Otherwise one error would block
    // every later run.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(m_inTriggers);

    TEvaluator eval;
    for (const auto& g : m_groups)
        for (const auto& v : g->variables) {
            // The evaluator gets a copy of the values as they stand at the start of the run: the
            // control's current content for visible variables, the stored value for the others.
            const double value = (!v->hidden && v->control) ? controlValue(*v) : v->value;
            eval.setVariable(new TDoubleVar(v->name, value));
        }
    for (const auto& g : m_groups)
        for (const auto& v : g->variables)
            for (const auto& t : v->triggers) {
                eval.evaluate(t->condition);
                if (eval.resultAsDouble() == 0) continue;
                if (t->action == TWzdTrigger::SET) {
                    // The target is looked up when the condition holds, so an unknown name stays
                    // unreported until then.
                    TWzdVariable* target = findVariable(t->target);
                    if (!target) wizardError("unknown variable " + t->target + ".");
                    eval.evaluate(t->expression);
                    const double r = eval.resultAsDouble();
                    // A hidden target is changed in the variable and in the evaluator, so later
                    // triggers of this run see it. With a = 3, "h := a * 2" makes a following "h >
                    // 5" true. For a visible target only the control changes, and the evaluator
                    // keeps the old value until the next run.
                    if (target->hidden || !target->control) {
                        target->value = r;
                        eval.setVariable(new TDoubleVar(target->name, r));
                    } else if (target->type == TWzdVariable::BOOL) {
                        target->control->setChecked(r != 0);
                    } else if (target->type == TWzdVariable::INT) {
                        // Trigger results are cut, not rounded: 24.9 is set as 24, although
                        // showValue would round a stored 24.9 to 25.
                        target->control->setEditValue(truncToInt(r));
                    } else {
                        target->control->setEditValue(r);
                    }
                } else if (t->action == TWzdTrigger::ERROR) {
                    // Ends the run at once; what earlier triggers have set stays set.
                    wizardError(t->message);
                }
            }
}

void TWzdFile::dialogCloseQuery(bool modalOk, bool& canClose) {
    // Closing without OK is not held up by error triggers.
    if (!modalOk) return;
    for (const auto& g : m_groups)
        for (const auto& v : g->variables) {
            if (v->hidden || !v->control || v->triggers.empty()) continue;
            try {
                runTriggers(v->control);
            } catch (const Exception& e) {
                if (m_dialog) m_dialog->showError(e.Message);
                // canClose is only ever set to false, so the caller has to pass it in as true. The
                // first error ends the check, and one message is shown.
                canClose = false;
                return;
            }
        }
}

// ------------------------------------------------------------------ output

std::string wizardValueText(const TWzdVariable& variable) {
    // 15 significant digits hide the rounding noise of a double: 0.1 + 0.2 gives "0.3".
    if (variable.type == TWzdVariable::REAL) return ko::formatGeneral(variable.value, 15);
    // The greatest double has 309 digits before the point, so 400 characters also hold the sign
    // and the final zero.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", roundHalf(variable.value));
    return buf;
}

void TWzdFile::generate() {
    TEvaluator eval;
    // The values come from the variables and not from the controls, so changes in the dialog count
    // only after execute has returned true.
    for (const auto& g : m_groups)
        for (const auto& v : g->variables) eval.setVariable(new TDoubleVar(v->name, v->value));
    // skip is set while lines are being left out. depth counts the %if lines met inside such a
    // part, so that their %else and %endif are not taken for those of the %if that started it.
    bool skip = false;
    int depth = 0;
    for (const std::string& tl : m_template) {
        const size_t first = firstChar(tl);
        if (first != std::string::npos && tl[first] == '%') {
            const std::string keyword = wordAt(tl, first + 1);
            if (keyword == "if") {
                // A condition within a skipped part is not evaluated, so an unknown name there
                // causes no error.
                if (skip) {
                    ++depth;
                } else {
                    eval.evaluate(getArgument(tl));
                    if (eval.resultAsDouble() == 0) skip = true;
                }
            } else if (keyword == "else") {
                // Reaching %else while lines are being put out means that the first branch was
                // taken, so the second is left out. Inside a nested skipped %if, where depth is
                // above 0, it changes nothing.
                if (!skip)
                    skip = true;
                else if (depth == 0)
                    skip = false;
            } else if (keyword == "endif") {
                // While lines are being put out there is nothing to undo, so a surplus %endif has
                // no effect.
                if (skip) {
                    if (depth > 0)
                        --depth;
                    else
                        skip = false;
                }
            }
            continue;
        }
        if (skip) continue;
        std::string out = tl;
        // The search starts again from the front after each replacement. It comes to an end
        // because the number put in holds no per cent sign, so every round removes at least one.
        for (size_t p; (p = out.find('%')) != std::string::npos;) {
            size_t e = out.find('%', p + 1);
            // Without a closing sign the name runs to the end of the line. The sign has no escape,
            // so "100%%" asks for a variable with an empty name.
            const std::string name = out.substr(p + 1, (e == std::string::npos ? out.size() : e) - p - 1);
            const TWzdVariable* v = findVariable(name);
            if (!v) wizardError("unknown variable " + name + ".");
            // The 2 stands for both signs. An unclosed placeholder has just one, so the length is
            // limited to what is left: in "end %r" it is 2, not 3.
            const size_t len = std::min(out.size() - p, name.size() + 2);
            out.replace(p, len, wizardValueText(*v));
        }
        m_output.push_back(out);
    }
}

std::string TWzdFile::outputText() const {
    std::string text;
    // The last line gets its CR LF too, and no output lines give an empty text.
    for (const std::string& l : m_output) text += l + "\r\n";
    return text;
}
