// The forms the program makes once at its start, after the module rows, and
// keeps until the exit procedure: the check-point dialogs both analysis
// pages show ("Add Checkpoints", "Delete Checkpoints"), the "Numerix
// Visible" list, the door warning, "Select Light", the error-mail page
// "SMTP Logger" and "Numeric Constants". The GUI program puts
// `createStartupForms` into the start-up list (the form row of that name);
// each form is a singleton registered under its class name, so the exit
// procedure deletes them in their order with the other singletons.
//
// Every accessor answers null while the forms do not exist (a page made by
// a test without the program's start makes forms of its own).
#pragma once

namespace verdilux {

class TdlgAddCheck;
class TdlgDelCheck;
class TfmNumVisible;
class TfmDoor;
class TfmSelectLight;
class TfmSMTP;
class TfmNumericConstants;

// Registers the seven and makes them (top-level, hidden).
void createStartupForms();

TdlgAddCheck* dlgAddCheck();
TdlgDelCheck* dlgDelCheck();
TfmNumVisible* fmNumVisible();
TfmDoor* fmDoor();
TfmSelectLight* fmSelectLight();
TfmSMTP* fmSMTP();
TfmNumericConstants* fmNumericConstants();

}  // namespace verdilux
