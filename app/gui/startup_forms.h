// The forms the program keeps, once made, until the exit procedure: the
// check-point dialogs both analysis pages show ("Add Checkpoints", "Delete
// Checkpoints"), the "Numerix Visible" list, the door warning, "Select
// Light", the error-mail page "SMTP Logger" and "Numeric Constants". The
// GUI program puts `createStartupForms` into the start-up list (the form
// row of that name), which registers each as a singleton under its class
// name, after the module rows; a form is made at the first call of its
// accessor, and the exit procedure deletes those made in their order with
// the other singletons.
//
// Every accessor answers null without the registration (a page made by a
// test without the program's start makes forms of its own); none makes a
// form once the exit procedure has begun.
#pragma once

namespace verdilux {

class TdlgAddCheck;
class TdlgDelCheck;
class TfmNumVisible;
class TfmDoor;
class TfmSelectLight;
class TfmSMTP;
class TfmNumericConstants;

// Registers the seven; each is made (top-level, hidden) when first asked for.
void createStartupForms();

TdlgAddCheck* dlgAddCheck();
TdlgDelCheck* dlgDelCheck();
TfmNumVisible* fmNumVisible();
TfmDoor* fmDoor();
TfmSelectLight* fmSelectLight();
TfmSMTP* fmSMTP();
TfmNumericConstants* fmNumericConstants();

}  // namespace verdilux
