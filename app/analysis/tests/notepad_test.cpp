#include <gtest/gtest.h>

#include <string>

#include "app/analysis/notepad.h"
#include "app/analysis/tests/analysis_fixture.h"

using namespace verdilux;

namespace {

class NotepadTest : public vxanalysis::AnalysisTest {};

// The description's CR LF lines show as LF lines and go back as they came:
// an unchanged text leaves the experiment unmodified, a changed one marks
// it; an empty experiment shows nothing.
TEST_F(NotepadTest, DescriptionShowsAndGoesBackWithItsLineEnds) {
    doc->Description.setText("leaf 3\r\nwatered\r\n");
    EXPECT_EQ(notepadText(*doc), "");  // empty experiment
    addFrames();
    doc->setModified(false);
    EXPECT_EQ(notepadText(*doc), "leaf 3\nwatered\n");

    notepadToDocument(*doc, "leaf 3\nwatered\n");
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(doc->Description.getText(), "leaf 3\r\nwatered\r\n");

    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\n", "\r\n"},
        {"a\r\nb", "a\r\nb"},         // a CR before the LF stays one line end
        {"caf\xE9 \xB1 1", "caf\xE9 \xB1 1"},  // bytes above 127 stay
    };
    for (const auto& [typed, stored] : cases) {
        notepadToDocument(*doc, typed);
        EXPECT_EQ(doc->Description.getText(), stored) << typed;
    }
    EXPECT_TRUE(doc->isModified());
}

TEST_F(NotepadTest, AnEditMarksTheExperimentModified) {
    notepadEdited(*doc, true);
    EXPECT_FALSE(doc->isModified());  // nothing for an empty experiment
    addFrames();
    doc->setModified(false);
    notepadEdited(*doc, false);
    EXPECT_FALSE(doc->isModified());
    notepadEdited(*doc, true);
    EXPECT_TRUE(doc->isModified());
    notepadEdited(*doc, false);  // once modified, it stays
    EXPECT_TRUE(doc->isModified());
}

}  // namespace
