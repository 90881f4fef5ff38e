#include "app/gui/startup_forms.h"

#include "app/gui/checkpoint_dlgs.h"
#include "app/gui/door_form.h"
#include "app/gui/num_visible_form.h"
#include "app/gui/select_light_form.h"
#include "app/gui/settings_forms.h"
#include "base/factory.h"

namespace verdilux {

namespace {

TdlgAddCheck* g_addCheck = nullptr;
TdlgDelCheck* g_delCheck = nullptr;
TfmNumVisible* g_numVisible = nullptr;
TfmDoor* g_door = nullptr;
TfmSelectLight* g_selectLight = nullptr;
TfmSMTP* g_smtp = nullptr;
TfmNumericConstants* g_numericConstants = nullptr;

// One form held by its singleton; the global pointer is set while it lives.
template <class T, T** Slot>
class TStartupForm : public virtual ko::TBase {
public:
    TStartupForm() : m_form(new T) {
        m_form->hide();
        *Slot = m_form;
    }
    ~TStartupForm() override {
        if (*Slot == m_form) *Slot = nullptr;
        delete m_form;
    }
    TStartupForm(const TStartupForm&) = delete;
    TStartupForm& operator=(const TStartupForm&) = delete;

private:
    T* m_form;
};

// The factory of one form. The form is made at the first call of its
// accessor (the page, panel or command that shows it), not at the start:
// most runs never show most of them, and a start that builds them all pays
// for fonts, layouts and pictures no one sees. None is made once the exit
// procedure has begun.
template <class T, T** Slot>
class TFormFactory : public ko::TSingletonFactory {
public:
    explicit TFormFactory(const char* name) : TSingletonFactory(name, &ko::newObject<TStartupForm<T, Slot>>) {
        s_current = this;
    }
    ~TFormFactory() override {
        if (s_current == this) s_current = nullptr;
    }
    void shutdown() override {
        if (s_current == this) s_current = nullptr;
        TSingletonFactory::shutdown();
    }
    static T* form() {
        if (!*Slot && s_current) s_current->create(s_current->name());
        return *Slot;
    }

private:
    static inline TFormFactory* s_current = nullptr;
};

template <class T, T** Slot>
void add(const char* name) {
    ko::registerFactory(new TFormFactory<T, Slot>(name));
}

}  // namespace

void createStartupForms() {
    add<TdlgAddCheck, &g_addCheck>("TdlgAddCheck");
    add<TdlgDelCheck, &g_delCheck>("TdlgDelCheck");
    add<TfmNumVisible, &g_numVisible>("TfmNumVisible");
    add<TfmDoor, &g_door>("TfmDoor");
    add<TfmSelectLight, &g_selectLight>("TfmSelectLight");
    add<TfmSMTP, &g_smtp>("TfmSMTP");
    add<TfmNumericConstants, &g_numericConstants>("TfmNumericConstants");
}

TdlgAddCheck* dlgAddCheck() { return TFormFactory<TdlgAddCheck, &g_addCheck>::form(); }
TdlgDelCheck* dlgDelCheck() { return TFormFactory<TdlgDelCheck, &g_delCheck>::form(); }
TfmNumVisible* fmNumVisible() { return TFormFactory<TfmNumVisible, &g_numVisible>::form(); }
TfmDoor* fmDoor() { return TFormFactory<TfmDoor, &g_door>::form(); }
TfmSelectLight* fmSelectLight() { return TFormFactory<TfmSelectLight, &g_selectLight>::form(); }
TfmSMTP* fmSMTP() { return TFormFactory<TfmSMTP, &g_smtp>::form(); }
TfmNumericConstants* fmNumericConstants() { return TFormFactory<TfmNumericConstants, &g_numericConstants>::form(); }

}  // namespace verdilux
