#include <gtest/gtest.h>

#include "base/dialog.h"
#include "base/factory.h"

namespace {

// The object a stand-in dialog edits.
class Settings : public ko::TBase {
public:
    int value = 0;
};

// A dialog without a GUI: its "form" is a plain struct, and "showing" it
// doubles the value and closes with OK when the value was positive.
class TUsbDevicesDlg : public ko::TDialog {
public:
    struct Form {
        Settings* edited = nullptr;
    };
    TUsbDevicesDlg() : m_form(new Form) {}
    ~TUsbDevicesDlg() override { delete m_form; }
    void setObject(ko::TBase* object) override { m_form->edited = ko::checkedCast<Settings>(object); }
    ko::TBase* getObject() override { return m_form->edited; }
    bool execute() override {
        // No object, or a value of 0 or less, ends like a cancelled dialog and leaves the value
        // alone; 21 becomes 42.
        if (!m_form->edited || m_form->edited->value <= 0) return false;
        m_form->edited->value *= 2;
        return true;
    }
    ko::TFormHandle getForm() override { return m_form; }

private:
    Form* m_form;
};

class TArea : public ko::TBase {};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ko::registerClass<TUsbDevicesDlg>("TUsbDevicesDlg");
        ko::registerClass<TArea>("TArea");
    }
    void TearDown() override { ko::freeFactories(); }
};

}  // namespace

TEST_F(DialogTest, DeviceNameFindsItsDialogEachTimeANewOne) {
    // The device name goes without its Dlg ending here; createForm finds nothing under this short
    // name and wants the registered one.
    ko::TDialog* a = ko::createDialog("TUsbDevices");
    ko::TDialog* b = ko::createDialog("TUsbDevices");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->getForm(), b->getForm());
    Settings s;
    s.value = 21;
    a->setObject(&s);
    EXPECT_TRUE(a->execute());
    EXPECT_EQ(a->getObject(), &s);
    EXPECT_EQ(s.value, 42);
    delete a;
    delete b;
}

TEST_F(DialogTest, UnknownNameGivesNoDialogAndAnotherClassIsAnInvalidCast) {
    EXPECT_EQ(ko::createDialog("TNoSuchDevice"), nullptr);
    EXPECT_EQ(ko::createForm("TUsbDevices"), nullptr);
    try {
        ko::createForm("TArea");
        ADD_FAILURE() << "no error";
    } catch (const EInvalidCast& e) {
        EXPECT_NE(e.Message.find("TArea"), std::string::npos) << e.Message;
    }
}

TEST_F(DialogTest, DialogCastsTheObjectItEdits) {
    ko::TDialog* d = ko::createForm("TUsbDevicesDlg");
    ASSERT_NE(d, nullptr);
    TArea wrong;
    // The cast throws before the pointer is stored, so the form never holds an object of the wrong
    // class.
    EXPECT_THROW(d->setObject(&wrong), EInvalidCast);
    delete d;
    EXPECT_TRUE(ko::hookList().empty());
}
