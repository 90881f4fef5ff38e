// The Result page's "Notepad": the experiment's free-text description. The
// page shows it when it is rebuilt, a change the operator types marks the
// experiment modified, and the text goes into the document just before the
// experiment is saved. The description keeps the lines as the archive
// holds them (CR LF); the edit field has LF lines.
#pragma once

#include <string>

namespace verdilux {

class TExpData;

// The text to show: the description with LF lines; empty for an empty
// experiment.
std::string notepadText(const TExpData& doc);

// Before a save: the text (LF lines) into the description with CR LF lines;
// the experiment is marked modified only when the description changes.
void notepadToDocument(TExpData& doc, const std::string& text);

// The operator changed the text (`edited`: the field's own modified state):
// the experiment stays modified once it was, and becomes so now. Nothing
// for an empty experiment.
void notepadEdited(TExpData& doc, bool edited);

}  // namespace verdilux
