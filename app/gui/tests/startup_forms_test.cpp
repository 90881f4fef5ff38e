// The forms the program keeps from its start to its end: the start-up list
// makes them once the GUI program has put them in, the pages and panels use
// them, and the exit procedure deletes them.
#include <gtest/gtest.h>

#include <QListWidget>

#include "app/gui/analyse_tab.h"
#include "app/gui/checkpoint_dlgs.h"
#include "app/gui/door_form.h"
#include "app/gui/num_visible_form.h"
#include "app/gui/select_light_form.h"
#include "app/gui/stage_panel.h"
#include "app/gui/startup_forms.h"
#include "app/live/live_controls.h"
#include "app/live/stage_controls.h"
#include "app/startup_rows.h"
#include "app/tests/program_objects.h"
#include "base/factory.h"
#include "experiment/exp_data.h"
#include "experiment/experiment.h"

namespace startupforms_test {

using namespace verdilux;

namespace {

// Whether the start made the form of that name yet.
bool made(const char* name) {
    auto* f = dynamic_cast<ko::TSingletonFactory*>(ko::TFactories::instance()->find(name));
    return f && f->object();
}

}  // namespace

TEST(StartupForms, TheStartMakesTheFiveFormsThePagesUseThemAndTheExitDeletesThem) {
    // without the GUI program's row nothing is made
    {
        vxtest::TProgramObjects objects;
        EXPECT_EQ(dlgAddCheck(), nullptr);
        EXPECT_EQ(fmNumVisible(), nullptr);
        TQtCheckpointDialogs own(nullptr);
        EXPECT_NE(own.addDialog(), nullptr);
    }
    setStartupRow("verdilux::createStartupForms", &createStartupForms);
    {
        vxtest::TProgramObjects objects;
        // registered by the start, each made when first asked for: the pages
        // and panels that may show one take it then, not when they are made
        for (const char* name : {"TdlgAddCheck", "TdlgDelCheck", "TfmNumVisible", "TfmDoor", "TfmSelectLight",
                                 "TfmSMTP", "TfmNumericConstants"}) {
            ASSERT_NE(ko::TFactories::instance()->find(name), nullptr) << name;
            EXPECT_FALSE(made(name)) << name;
        }
        {
            TQtCheckpointDialogs unused(nullptr);
            TLiveControls controls(nullptr);
            TStageControls stages(&controls);
            TStagePanel panel(stages, nullptr);
        }
        EXPECT_FALSE(made("TdlgAddCheck"));
        EXPECT_FALSE(made("TfmDoor"));
        const std::pair<QWidget*, const char*> forms[] = {{dlgAddCheck(), "TdlgAddCheck"},
                                                          {dlgDelCheck(), "TdlgDelCheck"},
                                                          {fmNumVisible(), "TfmNumVisible"},
                                                          {fmDoor(), "fmDoor"},
                                                          {fmSelectLight(), "TfmSelectLight"}};
        for (const auto& [form, name] : forms) {
            ASSERT_NE(form, nullptr) << name;
            EXPECT_EQ(form->objectName().toStdString(), name);
            EXPECT_FALSE(form->isVisible()) << name;
            EXPECT_TRUE(form->isWindow()) << name;
        }
        // both analysis pages' dialogs are the program's two
        TQtCheckpointDialogs dialogs(nullptr);
        EXPECT_EQ(dialogs.addDialog(), dlgAddCheck());
        EXPECT_EQ(dialogs.delDialog(), dlgDelCheck());
        // the stage panel warns through the program's door form, which
        // outlives the panel
        {
            TLiveControls controls(nullptr);
            TStageControls stages(&controls);
            TStagePanel panel(stages, nullptr);
            EXPECT_EQ(panel.door(), fmDoor());
        }
        ASSERT_NE(fmDoor(), nullptr);

        // the Result page fills the program's "Numerix Visible"; a page that
        // goes unbinds it
        TExpData* doc = GetExpData();
        doc->IrFrames.addFrame(ko::TIME(0), new ko::TFrameData(8, 8, 12, 2), 0);
        doc->Scripts.pictures().add("Fv/Fm", "", -1, true, 2);
        {
            TAnalyseTab tab;
            tab.resetView();
            tab.AdjustVisible1Click();
            EXPECT_EQ(tab.numVisibleWindow(), fmNumVisible());
            ASSERT_EQ(fmNumVisible()->cbItems->count(), 1);
            EXPECT_TRUE(fmNumVisible()->isVisible());
            fmNumVisible()->cbItems->item(0)->setCheckState(Qt::Unchecked);
            EXPECT_FALSE(doc->Pictures.isVisible(0));
        }
        EXPECT_FALSE(fmNumVisible()->isVisible());
        fmNumVisible()->cbItems->item(0)->setCheckState(Qt::Checked);  // reaches no page
        EXPECT_FALSE(doc->Pictures.isVisible(0));
        doc->newExperiment();
    }
    setStartupRow("verdilux::createStartupForms", nullptr);
    EXPECT_EQ(dlgAddCheck(), nullptr);
    EXPECT_EQ(dlgDelCheck(), nullptr);
    EXPECT_EQ(fmNumVisible(), nullptr);
    EXPECT_EQ(fmDoor(), nullptr);
    EXPECT_EQ(fmSelectLight(), nullptr);
}

}  // namespace startupforms_test
