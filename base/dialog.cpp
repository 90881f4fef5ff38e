#include "base/dialog.h"

#include "base/factory.h"

namespace ko {

TDialog* createForm(const std::string& name) {
    TBase* object = nullptr;
    try {
        object = createObject(name);
    } catch (...) {
        return nullptr;  // no such dialog: not an error
    }
    TDialog* dialog = nullptr;
    try {
        dialog = checkedCast<TDialog>(object);
    } catch (...) {
        // The factory made a new object for us that nobody else will free.
        // A singleton is owned by its factory and stays alive.
        const TFactory* factory = TFactories::instance()->find(name);
        if (!dynamic_cast<const TSingletonFactory*>(factory) && object->refCount() == 0) delete object;
        throw;
    }
    return dialog;
}

TDialog* createDialog(const std::string& name) { return createForm(name + "Dlg"); }

std::vector<THookProc>& hookList() {
    static std::vector<THookProc> hooks;
    return hooks;
}

}  // namespace ko
