// The text editors that managers of source texts work through: an editor of
// addressable lines (the protocol and script editors) and the view of
// messages under it (the compiler's messages, the script console), and the
// answers of the question a manager asks before a changed text goes. The
// managers stay free of any toolkit; the GUI supplies one adapter for both
// (gui/text_editor.h), tests supply plain ones.
#pragma once

#include <string>

namespace verdilux {

// The answers to a question with the buttons Yes, No and Cancel.
enum class TYesNoCancel { yes, no, cancel };

// Whether a changed text may go after the person answered "Save change to
// ...?": Yes saves it (`save` answers whether it is saved now: a Save As
// cancelled, or its replace question answered No, keeps the text), No lets
// it go, Cancel keeps it.
template <class Save>
bool mayDropAnswered(TYesNoCancel answer, Save save) {
    switch (answer) {
        case TYesNoCancel::yes:
            return save();
        case TYesNoCancel::no:
            return true;
        case TYesNoCancel::cancel:
            return false;
    }
    return false;
}

// The editor a source lives in: any text editor with addressable lines.
class TLineEditor {
public:
    virtual ~TLineEditor() = default;
    virtual int lineCount() const = 0;
    virtual std::string line(int index) const = 0;
    virtual void setLine(int index, const std::string& text) = 0;
    virtual void insertLine(int index, const std::string& text) = 0;
    virtual void deleteLine(int index) = 0;
    virtual std::string text() const = 0;
    virtual void setText(const std::string& text) = 0;
    // marks the text as saved (false) or changed since the last save
    virtual void setModified(bool) {}
    // whether the text changed since it was last marked as saved
    virtual bool isModified() const { return false; }
};

// The view under the editor that shows messages.
class TMessageView {
public:
    virtual ~TMessageView() = default;
    virtual void clear() = 0;
    // appends the text as it is (it carries its own line ends)
    virtual void append(const std::string& text) = 0;
    // appends the text as a line of its own
    virtual void addLine(const std::string& text) = 0;
};

}  // namespace verdilux
