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

void TDialog::subscribeChange(const void* owner, TCallProc proc) {
    for (const void* o : m_owners)
        if (o == owner) return;
    m_owners.push_back(owner);
    m_callbacks.push_back(std::move(proc));
}

void TDialog::unsubscribeChange(const void* owner) {
    for (size_t i = 0; i < m_owners.size(); ++i)
        if (m_owners[i] == owner) {
            m_owners.erase(m_owners.begin() + long(i));
            m_callbacks.erase(m_callbacks.begin() + long(i));
            return;
        }
}

void TDialog::formChanged() {
    // a copy: an owner may leave the list while it is told
    const std::vector<TCallProc> calls = m_callbacks;
    for (const TCallProc& call : calls) call(this);
}

TDialog* createDialog(const std::string& name) { return createForm(name + "Dlg"); }

std::vector<THookProc>& hookList() {
    static std::vector<THookProc> hooks;
    return hooks;
}

}  // namespace ko
