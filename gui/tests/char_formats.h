// What a colourer left on the characters of a plain text editor: the reads
// the colouring tests make of one character's format.
#pragma once

#include <QFont>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "gui/color_syntax.h"
#include "gui/qt_canvas.h"

namespace vxtest {

// A fixture base over the fixture's own editor (a member it may name before
// the member exists: nothing is read until a test runs).
class TCharFormats {
protected:
    explicit TCharFormats(QPlainTextEdit& edit) : edit_(edit) {}
    QTextCharFormat at(int pos) const {
        // a text just set holds the formats of the lines not shown yet back
        ko::TColorSyntax::colorPending(&edit_);
        QTextCursor c(edit_.document());
        c.setPosition(pos);
        c.setPosition(pos + 1, QTextCursor::KeepAnchor);
        return c.charFormat();
    }
    ko::TColor colour(int pos) const { return ko::fromQColor(at(pos).foreground().color()); }
    bool bold(int pos) const { return at(pos).fontWeight() == QFont::Bold; }
    bool coloured(int pos) const { return at(pos).hasProperty(QTextFormat::ForegroundBrush); }

private:
    QPlainTextEdit& edit_;
};

}  // namespace vxtest
