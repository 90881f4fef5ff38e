// Shows the program's forms as a machine whose sans-serif family is another
// one does: every font that names no installed family (the application's
// default font, and the Windows families forms name, such as "Arial", which
// fontconfig maps to a family of the machine) resolves to the chosen family.
// Families that are installed and named by a form (the dialogs' "DejaVu
// Sans") stay as they are. The form-shot programs take it from their
// --family option, so a form is pictured and checked in each family a
// desktop may map its fonts to.
#pragma once

#include <string>

namespace ko {

// Arranges the fonts of this process; call before the application object is
// made. False (with the reason) when fontconfig refuses the rule.
bool preferSansFamily(const std::string& family, std::string& error);

// Once the application object is made: empty when the default font resolves
// to `family`, else what is wrong (the family is not installed).
std::string sansFamilyProblem(const std::string& family);

// The form-picture programs' options before their arguments: "--check"
// (what a form does not show whole is printed) and "--family <family>".
// Reading them also arranges the family (before the application object is
// made); `usable` is false, with the reason printed, when it cannot be.
struct TShotOptions {
    bool check = false;
    std::string family;
    int first = 1;  // argv's first argument after the options
    bool usable = true;
};
TShotOptions shotOptions(int argc, char** argv);

// Once the application object is made: false, with the reason printed, when
// the chosen family is not the one the forms show.
bool shotFamilyShown(const TShotOptions& options);

}  // namespace ko
