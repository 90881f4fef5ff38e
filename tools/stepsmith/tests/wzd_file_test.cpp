/*
 * Checks how wizard text is turned into groups, variables, triggers and template lines, and which
 * message a faulty text gives. The faulty samples are read from the test data directory through
 * parse, while the other texts are passed to parseText in memory. The results are then read
 * through the parsed objects, without a dialog or an evaluator run. The single-line readers are
 * static and are also called on their own.
 */
#include "tools/stepsmith/wzd_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/exception.h"

namespace {

// Goes through the file named in the constructor, so a failure to open it is returned just like an
// error in its text.
std::string parseError(TWzdFile& f) {
    try {
        f.parse();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(no error)";
}

// The same check for text in memory; the name "text" is not opened, as parseText does not touch
// the file.
std::string textError(const std::string& text) {
    TWzdFile f("text");
    try {
        f.parseText(text);
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(no error)";
}

}  // namespace

TEST(WizardFile, EachFaultyFileReportsItsError) {
    // Messages are compared whole, so a change of wording in the parser has to be made here too.
    // The missing end cases depend on the parser noticing that the lines have run out inside a
    // block.
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"title_without_bracket", "Wizard error: error parsing '%define_title'."},
        {"numerix_without_bracket", "Wizard error: error parsing '%define_numerix'."},
        {"template_placeholder_first", "Wizard error: invalid %symbol count."},
        {"no_variables", "Wizard error: file contains no variables."},
        {"var_without_name", "Wizard error: variable must have a name."},
        {"value_before_type", "Wizard error: variable must have type specified before assigning value."},
        {"bool_value", "Wizard error: yes is not a boolean value."},
        {"int_value", "Wizard error: 2.5 is not a integer value."},
        {"real_value", "Wizard error: fast is not a real value."},
        {"minimum_without_open", "Wizard error: minimum 3 is not a real value."},
        {"minimum_without_close", "Wizard error: error parsing minimum(3."},
        {"unknown_type", "Wizard error: text is not possible variable type."},
        {"position_not_integer", "Wizard error: left is not an integer value."},
        {"var_without_type", "Wizard error: variable must have type specified."},
        {"unknown_property", "Wizard error: invalid symbol colour."},
        {"unknown_group_property", "Wizard error: invalid symbol width."},
        {"unknown_directive", "Wizard error: invalid %symbol define_picture."},
        {"set_without_left_side", "Wizard error: set command must have its left side."},
        {"set_blank_left_side", "Wizard error: set command must have its left side."},
        {"two_actions", "Wizard error: trigger can have only one action."},
        {"unknown_trigger_property", "Wizard error: invalid symbol when."},
        {"directive_in_trigger", "Wizard error: invalid %symbol end_var."},
        {"directive_in_var", "Wizard error: invalid %symbol new_column."},
        {"nested_group", "Wizard error: invalid %symbol define_group."},
        {"var_outside_group", "Wizard error: invalid %symbol define_var."},
        {"group_without_end", "Wizard error: missing %end_group."},
        {"var_without_end", "Wizard error: missing %end_var."},
        {"trigger_without_end", "Wizard error: missing %end_trigger."},
    };
    for (const Case& c : cases) {
        // A new TWzdFile for each case keeps what a failed parse left behind out of the next one.
        TWzdFile f(std::string(VX_TEST_DATA) + "/errors/" + c.file + ".wzd");
        EXPECT_EQ(parseError(f), c.error) << c.file;
    }
}

TEST(WizardFile, UnreadableFileFails) {
    TWzdFile f("/nonexistent/x.wzd");
    // The last part is the system's own reason, so it is taken from strerror and not written out.
    // The message names the file but not the open mode.
    EXPECT_EQ(parseError(f),
              "TFStream::open -> Cannot open file '/nonexistent/x.wzd': " + std::string(std::strerror(ENOENT)));
}

TEST(WizardFile, ReadsTheExampleWizard) {
    // The lines end with CR LF, and neither character may show up in a caption or a template line.
    // The trigger stands in dark but tests count, as a condition may name a variable of another
    // group.
    const std::string text =
        "%define_title('Light curve')\r\n"
        "%define_group('Pulses')\r\n"
        "%define_var('count')\r\n"
        "type(int)\r\n"
        "init_value(5)\r\n"
        "minimum(1)\r\n"
        "%end_var\r\n"
        "%end_group\r\n"
        "%new_column\r\n"
        "%define_group('Options')\r\n"
        "%define_var('dark')\r\n"
        "type(bool)\r\n"
        "caption('Dark adaptation')\r\n"
        "%define_trigger\r\n"
        "condition('count > 10')\r\n"
        "set('dark := 1')\r\n"
        "%end_trigger\r\n"
        "%end_var\r\n"
        "%end_group\r\n"
        "pulses = %count%\r\n"
        "%if('dark')\r\n"
        "  wait 300\r\n"
        "%endif\r\n";
    TWzdFile f("x");
    f.parseText(text);
    EXPECT_EQ(f.title(), "Light curve");
    ASSERT_EQ(f.groups().size(), 2u);
    // %new_column raises the column for the groups after it, so the first group stays in column 0.
    EXPECT_EQ(f.groups()[0]->column, 0);
    EXPECT_EQ(f.groups()[1]->column, 1);
    const TWzdVariable* count = f.findVariable("COUNT");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->type, TWzdVariable::INT);
    EXPECT_EQ(count->value, 5);
    EXPECT_EQ(count->minimum, 1);
    // No maximum line is given, so this is the value a variable starts with. The caption likewise
    // falls back to the name.
    EXPECT_EQ(count->maximum, 2147483647.0);
    EXPECT_EQ(count->caption, "count");
    const TWzdVariable* dark = f.findVariable("dark");
    ASSERT_NE(dark, nullptr);
    EXPECT_EQ(dark->caption, "Dark adaptation");
    ASSERT_EQ(dark->triggers.size(), 1u);
    EXPECT_EQ(dark->triggers[0]->condition, "count > 10");
    EXPECT_EQ(dark->triggers[0]->action, TWzdTrigger::SET);
    EXPECT_EQ(dark->triggers[0]->target, "dark");
    // Only the target is trimmed; the expression keeps its blank after ":=".
    EXPECT_EQ(dark->triggers[0]->expression, " 1");
    // %if and %endif are kept as template lines for generate, and the indentation of "  wait 300"
    // is kept too.
    EXPECT_EQ(f.templateLines(), (std::vector<std::string>{"pulses = %count%", "%if('dark')", "  wait 300", "%endif"}));
}

TEST(WizardFile, LenientForms) {
    TWzdFile f("x");
    // Keywords are matched without regard to case, a title without quotes reads as empty, and a
    // group may do without brackets. Text after the closing bracket or after a trigger's keyword
    // is passed over, and blanks around a real number are accepted.
    f.parseText(
        "%DEFINE_TITLE(My title)\n"
        "%define_group\n"
        "\t \xA0\xE9\n"  // blanks and characters above 127 only: a blank line
        "%DEFINE_VAR('')\n"
        "TYPE(Real)\n"
        "init_value( 2.5 )\n"
        "minimum(-1e3) trailing text\n"
        "read_only\n"
        "no_display\n"
        "%define_trigger anything\n"
        "set('  x  := a + 1')\n"
        "error('stop')\n"
        "%end_trigger\n"
        "%end_var\n"
        "x_position(3)\n"
        "%end_group\n"
        "%define_group('empty')\n"
        "%end_group\n");
    EXPECT_EQ(f.title(), "");
    ASSERT_EQ(f.groups().size(), 2u);
    EXPECT_EQ(f.groups()[0]->caption, "");
    // x_position inside a group replaces the column that the group was given when it started.
    EXPECT_EQ(f.groups()[0]->column, 3);
    EXPECT_EQ(f.groups()[1]->column, 0);  // x_position moves no column counter
    const TWzdVariable& v = *f.groups()[0]->variables[0];
    EXPECT_EQ(v.name, "");
    EXPECT_EQ(v.type, TWzdVariable::REAL);
    EXPECT_EQ(v.value, 2.5);
    EXPECT_EQ(v.minimum, -1000);
    EXPECT_TRUE(v.readOnly);
    EXPECT_TRUE(v.hidden);
    const TWzdTrigger& t = *v.triggers[0];
    // The error action replaces the set action but leaves the target and expression that were
    // already read.
    EXPECT_EQ(t.target, "x");
    EXPECT_EQ(t.expression, " a + 1");
    EXPECT_EQ(t.action, TWzdTrigger::ERROR);  // error after set wins
    EXPECT_EQ(t.message, "stop");
    EXPECT_TRUE(f.templateLines().empty());
}

TEST(WizardFile, ArgumentReaders) {
    // The quotes mark the argument: a missing closing quote takes the rest of the line, and a line
    // without quotes gives an empty text, not an error.
    EXPECT_EQ(TWzdFile::getArgument("caption('a b')"), "a b");
    EXPECT_EQ(TWzdFile::getArgument("caption('open end"), "open end");
    EXPECT_EQ(TWzdFile::getArgument("caption(none)"), "");
    EXPECT_EQ(TWzdFile::parseValue("init_value(TRUE)", TWzdVariable::BOOL), 1);
    EXPECT_EQ(TWzdFile::parseValue("init_value(False)", TWzdVariable::BOOL), 0);
    EXPECT_EQ(TWzdFile::parseInt("y_position(-12)"), -12);
    // 99999999999 does not fit into 32 bits, and 1e999 below does not fit into a double. Both are
    // refused, not cut to the nearest limit.
    EXPECT_EQ(textError("%define_group\nx_position(99999999999)\n%end_group\n"),
              "Wizard error: 99999999999 is not an integer value.");
    EXPECT_EQ(textError("%define_group\n%define_var('a')\ntype(real)\nmaximum(1e999)\n%end_var\n%end_group\n"),
              "Wizard error: 1e999 is not a real value.");
}

TEST(WizardFile, ParsingStartsAfresh) {
    TWzdFile f("x");
    f.parseText("%define_group('a')\n%end_group\nline\n");
    // The second text has no template line, so an empty template shows that "line" from the first
    // text is gone, as is group a.
    f.parseText("%define_group('b')\n%end_group\n");
    ASSERT_EQ(f.groups().size(), 1u);
    EXPECT_EQ(f.groups()[0]->caption, "b");
    EXPECT_TRUE(f.templateLines().empty());
}
