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

template <class T, T** Slot>
void make(const char* name) {
    ko::registerSingleton<TStartupForm<T, Slot>>(name);
    ko::createObject(name);
}

}  // namespace

void createStartupForms() {
    make<TdlgAddCheck, &g_addCheck>("TdlgAddCheck");
    make<TdlgDelCheck, &g_delCheck>("TdlgDelCheck");
    make<TfmNumVisible, &g_numVisible>("TfmNumVisible");
    make<TfmDoor, &g_door>("TfmDoor");
    make<TfmSelectLight, &g_selectLight>("TfmSelectLight");
    make<TfmSMTP, &g_smtp>("TfmSMTP");
    make<TfmNumericConstants, &g_numericConstants>("TfmNumericConstants");
}

TdlgAddCheck* dlgAddCheck() { return g_addCheck; }
TdlgDelCheck* dlgDelCheck() { return g_delCheck; }
TfmNumVisible* fmNumVisible() { return g_numVisible; }
TfmDoor* fmDoor() { return g_door; }
TfmSelectLight* fmSelectLight() { return g_selectLight; }
TfmSMTP* fmSMTP() { return g_smtp; }
TfmNumericConstants* fmNumericConstants() { return g_numericConstants; }

}  // namespace verdilux
