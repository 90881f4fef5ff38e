// What the script commands' source files share: the argument helpers and the
// handlers that live outside script_commands.cpp, which lists every row.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "app/script_commands.h"
#include "base/int_cast.h"
#include "scheme/core.h"
#include "scheme/value.h"

namespace verdilux::cmd {

using scm::TScmBase;
using scm::TScmCore;
using scm::TScmEnv;

inline TScriptCommands& self(void* user) { return *static_cast<TScriptCommands*>(user); }

// A number taken as an integer: truncated toward zero; one beyond the
// integer's range is held at its limit, and NaN counts as 0.
inline int32_t intArg(TScmBase* value) { return ko::truncToInt32(scm::asNumber(value)->value); }
inline double numberArg(TScmBase* value) { return scm::asNumber(value)->value; }
inline const std::string& textArg(TScmBase* value) { return scm::asString(value)->text; }

inline bool stopped(const TScriptCommands& c) { return c.script && c.script->stop.load(); }

// ---- dialogs, files, stage, images and the serial channel (script_commands_files.cpp)

void xyMove(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void compileProtocol(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void askRepeatParam(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void selectDir(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void currentTime(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void readBarcode(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void selectFile(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void webCamGetImage(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void existRgbLucam(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void rgbLucamGetImage(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void saveImage(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void sendViaSerial(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);

// The filter text of "select-file": "<pattern> | <pattern>", "*.* | *.*"
// without one.
std::string fileFilter(const std::string& pattern);
// "current-time" of a date and time text: '.', ' ', ':' and '/' as '-'.
std::string fileStamp(const std::string& dateTime);

// ---- experiment, pre-processing and cameras (script_commands_exp.cpp)

// The experiment's sections (pixel size, web-camera pictures, thermometer),
// the Pre-processing page's selection, shapes, intervals and background
// exclusion, the analysis and its values.
void expAddImage(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void expAddThermo(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void expSetPixelPs(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void setSelectionAuto(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void setSelectionManual(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void backgroundExclusion(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void expAnalyse(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void shapesLoad(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void vxShapesLoad(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void vxShapesPixelPs(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void intervalsLoad(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);
void analyseGetValue(void* user, TScmCore* core, TScmEnv* env, TScmBase* args);

// ---- script start, progress and end (script_commands_run.cpp)

}  // namespace verdilux::cmd
