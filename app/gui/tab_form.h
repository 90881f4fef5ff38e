// The tab pages of the main window. Every page is a `TTabForm`: the window
// tells it `resetView` once it is made, and `activate` when the page is about
// to be left (false: may it be left?) and when it has become the active
// page (true). The pages of the later stages replace the placeholders here;
// the Protocols page already holds the protocol manager's editor and message
// pane and the start listener that keeps the measured protocol with the
// experiment.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "app/protocol_page.h"

class QPlainTextEdit;

namespace ko {
class TColorSyntax;
}

namespace verdilux {

class TQtTextEditor;

class TTabForm : public QWidget {
public:
    explicit TTabForm(const QString& caption);
    ~TTabForm() override;

    virtual void resetView() {}
    virtual bool activate(bool /*on*/) { return true; }
    // The page's part of the general settings dialog; none here.
    virtual QWidget* settingsForm() { return nullptr; }
    // Loads the page's start-up file; nothing here.
    virtual void loadStartup() {}
    // The live tab's source notebook (pages of the live view's sources).
    virtual int sourceCount() const { return 0; }
    virtual int sourcePage() const { return -1; }
    virtual void setSourcePage(int) {}
};

// A page whose content a later stage builds: its caption and a line that
// says so.
class TPlaceholderTab : public TTabForm {
public:
    explicit TPlaceholderTab(const QString& caption);
};

// The Protocols page: the protocol editor above its message pane, both the
// protocol manager's while the page lives.
class TProtocolTab : public TTabForm {
public:
    TProtocolTab();
    ~TProtocolTab() override;

    // Writes the camera's light include file; when it cannot, says so and
    // ends the program.
    void resetView() override;

    QPlainTextEdit* Editor;
    QPlainTextEdit* Messages;

private:
    std::unique_ptr<ko::TColorSyntax> m_syntax;
    std::unique_ptr<TQtTextEditor> m_editor;
    std::unique_ptr<TQtTextEditor> m_messages;
    std::unique_ptr<TProtocolPageStart> m_start;
};

}  // namespace verdilux
