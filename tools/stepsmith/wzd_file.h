// Protocol wizards: the wizard file (title, groups of typed variables with
// triggers, template lines), the input dialog's layout and behaviour, and
// the expansion of the template into protocol text. The dialog's widgets are
// supplied through `TWzdUi`/`TWzdDialog`; everything the dialog decides is
// here. The file language is described in docs/stepsmith.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TWzdFile;
class TWzdVariable;
class TWzdGroup;

struct TWzdTrigger {
    enum : uint8_t { NONE = 0, SET = 1, ERROR = 2 };
    std::string condition = "1";
    uint8_t action = NONE;
    std::string target;
    std::string expression;
    std::string message;
};

// The input control of a displayed variable, made by the dialog.
class TWzdControl {
public:
    virtual ~TWzdControl() = default;
    // Numeric edits: the value read from the text, brought into the range
    // and written back (a text that is no number gives the stored value).
    virtual double editValue() = 0;
    virtual void setEditValue(double value) = 0;
    // Check boxes. Setting the state from code must not run the triggers.
    virtual bool checked() = 0;
    virtual void setChecked(bool value) = 0;
};

class TWzdVariable {
public:
    enum : uint8_t { NONE = 0, REAL = 1, INT = 2, BOOL = 3 };

    uint8_t type = NONE;
    std::string name;
    std::string caption;
    int32_t x = -1, y = -1;
    double value = 0;
    double minimum = -2147483647.0;
    double maximum = 2147483647.0;
    bool readOnly = false;
    bool hidden = false;
    TWzdControl* control = nullptr;  // owned by the dialog
    std::vector<std::unique_ptr<TWzdTrigger>> triggers;
};

class TWzdGroup {
public:
    std::string caption;
    int32_t column = 0;
    int32_t y = -1;
    std::vector<std::unique_ptr<TWzdVariable>> variables;
};

// The dialog's geometry in pixels, computed from the groups and the width of
// caption texts. Sizes of the form are outer sizes; `client*` the inside.
struct TWzdRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

struct TWzdLayout {
    struct Item {
        enum Kind { LABEL, INT_EDIT, REAL_EDIT, CHECK_BOX } kind = LABEL;
        TWzdRect rect;
        std::string caption;
        TWzdVariable* variable = nullptr;
    };
    struct Box {
        TWzdRect rect;
        std::string caption;
        TWzdGroup* group = nullptr;
        std::vector<Item> items;
    };
    std::string caption;
    int32_t width = 24, height = 49;
    int32_t clientWidth = 0, clientHeight = 0;
    std::vector<Box> boxes;
    TWzdRect ok, cancel;
};

// Text width of a caption in the dialog's font, and the frame around the
// client area (outer size minus inner size).
struct TWzdMetrics {
    std::function<int32_t(const std::string&)> textWidth;
    int32_t frameWidth = 8;
    int32_t frameHeight = 27;
    // What a check box takes beside its caption's text (box, gap, margin).
    int32_t checkWidth = 24;
};

TWzdLayout layoutWizard(const std::vector<std::unique_ptr<TWzdGroup>>& groups, const std::string& title,
                        const TWzdMetrics& metrics);

// A built dialog: sets `control` of every displayed variable when it is
// made, shows itself modally and shows error messages.
class TWzdDialog {
public:
    virtual ~TWzdDialog() = default;
    // True when it closed with OK. The OK button must ask
    // `TWzdFile::dialogCloseQuery` before it closes; the controls' enter,
    // exit and click events of variables with triggers call
    // `TWzdFile::runTriggers` (and show what it throws).
    virtual bool showModal() = 0;
    // The error box with one OK button.
    virtual void showError(const std::string& text) = 0;
};

class TWzdUi {
public:
    virtual ~TWzdUi() = default;
    virtual TWzdMetrics metrics() = 0;
    // Builds the dialog from the layout: one group box per box, labels,
    // edits (minimum, maximum, value set in that order, then range checking
    // on; read only when the variable is) and check boxes (disabled when
    // read only); sets each displayed variable's `control`.
    virtual std::unique_ptr<TWzdDialog> build(TWzdFile& file, const TWzdLayout& layout) = 0;
};

class TWzdFile {
public:
    explicit TWzdFile(const std::string& fileName, TWzdUi* ui = nullptr);
    ~TWzdFile();
    TWzdFile(const TWzdFile&) = delete;
    TWzdFile& operator=(const TWzdFile&) = delete;

    void parse();
    int parseGroup(int index, int column);
    int parseVariable(int index, std::vector<std::unique_ptr<TWzdVariable>>& variables);
    int parseTrigger(int index, std::vector<std::unique_ptr<TWzdTrigger>>& triggers);

    static std::string getArgument(const std::string& line);
    static int32_t parseInt(const std::string& line);
    static double parseReal(const std::string& line);
    static uint8_t parseType(const std::string& line);
    static double parseValue(const std::string& line, uint8_t type);

    TWzdVariable* findVariable(const std::string& name) const;

    void createDialog();
    bool execute();
    void runTriggers(TWzdControl* sender);
    void dialogCloseQuery(bool modalOk, bool& canClose);
    void generate();

    // Parses the file's text in place of reading the file (tests).
    void parseText(const std::string& text);

    const std::string& fileName() const { return m_fileName; }
    const std::string& title() const { return m_title; }
    const std::vector<std::unique_ptr<TWzdGroup>>& groups() const { return m_groups; }
    const std::vector<std::string>& templateLines() const { return m_template; }
    const std::vector<std::string>& outputLines() const { return m_output; }
    const TWzdLayout& layout() const { return m_layout; }
    TWzdDialog* dialog() const { return m_dialog.get(); }

    // The output lines, each followed by CR LF.
    std::string outputText() const;

private:
    // What a keyword of a block does: a nested block ("%define_var") parses
    // from its first line and gives the number of lines it took; a property
    // ("type(...)") takes its line.
    struct TBlockKeyword {
        const char* name;
        std::function<int(int index)> block;
        std::function<void(const std::string& line)> property;
    };

    void parseLines();
    // The lines after the block's first line up to its end keyword; gives
    // the number of lines of the block, both ends included.
    int parseBlock(int index, const char* end, const std::vector<TBlockKeyword>& keywords);
    const std::string& line(int index, const char* block) const;
    TWzdVariable* variableOf(TWzdControl* control) const;

    std::string m_fileName;
    TWzdUi* m_ui;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_template;
    std::vector<std::string> m_output;
    std::string m_title;
    std::vector<std::unique_ptr<TWzdGroup>> m_groups;
    TWzdLayout m_layout;
    bool m_inTriggers = false;
    // Declared last: the dialog goes first, before the variables whose
    // controls it owns.
    std::unique_ptr<TWzdDialog> m_dialog;
};

// The text a placeholder is replaced by.
std::string wizardValueText(const TWzdVariable& variable);
