// Modal dialogs found by class name. A wrapper derived from `ko::TDialog`
// owns one form of the GUI layer (held here only as an opaque handle), takes
// the object to edit, shows the form modally and gives the object back. The
// wrappers register in the class factory, so a caller can ask for the dialog
// of a device or a parameter page by name; an unknown name means no dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/object.h"

namespace ko {

// The wrapped form, as the GUI layer defines it (a QDialog* there).
using TFormHandle = void*;

using TCallProc = std::function<void(TBase* sender)>;
using THookProc = std::function<void(TBase* sender)>;

class TDialog : public virtual TBase {
public:
    TDialog() = default;
    ~TDialog() override = default;

    // Each wrapper casts the object with checkedCast to the type its form edits.
    virtual void setObject(TBase* object) = 0;
    virtual TBase* getObject() = 0;
    // Prepares the form, shows it modally; true when it closed with OK.
    virtual bool execute() = 0;
    virtual TFormHandle getForm() = 0;

    // The change list: owners told (with this dialog) when the dialog made a
    // new form, e.g. a device dialog whose form follows the device's mode.
    // One entry per owner; a host removes its entry before it lets go.
    void subscribeChange(const void* owner, TCallProc proc);
    void unsubscribeChange(const void* owner);

protected:
    // Tells every owner on the change list.
    void formChanged();

    std::vector<TCallProc> m_callbacks;

private:
    std::vector<const void*> m_owners;
};

// The dialog registered under `name`, or null when the name is unknown;
// EInvalidCast when the registered object is not a dialog. The caller owns
// the result.
TDialog* createForm(const std::string& name);
// The dialog registered under `name` + "Dlg" (a device's settings dialog).
TDialog* createDialog(const std::string& name);

// Process-wide list of hook procedures; kept for the modules that may hook in.
std::vector<THookProc>& hookList();

}  // namespace ko
