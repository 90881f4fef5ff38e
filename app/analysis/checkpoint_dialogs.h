// What the check-point dialogs decide, and the add, delete and edit
// sequences both analysis pages run through them. The forms (TdlgAddCheck,
// TdlgDelCheck in app/gui/) show these objects and hand them back.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "experiment/check_point.h"

namespace verdilux {

class TExpData;
class TExpCheckpoints;

// The add dialog: the name and the time text as the operator typed them.
// The name starts empty (OK refuses it until one is typed) and stays from
// one use to the next, as the form keeps its edit.
class TAddCheck {
public:
    std::string caption = "Add Checkpoints";
    std::string name;
    std::string timeText = "EditTime";

    void setTime(ko::TIME time) { timeText = time.toString(); }
    // On OK only (Cancel and the close box always close): the name must
    // begin with "A" or a later byte (not a digit, blank or sign, nor be
    // empty) and the time text must be a time. False, with the reason, keeps
    // the dialog open.
    bool acceptOk(std::string& message) const;
    // The check point of an accepted dialog.
    TFsCheck check() const;
};

// The delete (and edit) list: one row per check point, several selected.
class TDelCheck {
public:
    std::string caption = "Delete Checkpoints";
    std::vector<std::string> items;
    std::set<int32_t> selected;

    // The list text of every check point, in list order; no selection.
    void fill(const TExpCheckpoints& list);
    // The selected rows from the last to the first, each within the items.
    std::vector<int32_t> selectedFromLast() const;
};

// The forms as the sequences need them: each shows its dialog modally and
// answers true for OK (an accepted OK, for the add dialog).
class TCheckpointDialogs {
public:
    virtual ~TCheckpointDialogs() = default;
    virtual bool runAdd(TAddCheck& dialog) = 0;
    virtual bool runDel(TDelCheck& dialog) = 0;
};

// The page's check-point handlers over the document. Each does nothing on
// an empty experiment.
class TCheckpointCommands {
public:
    TCheckpointCommands(TExpData& doc, TCheckpointDialogs& dialogs, TAddCheck& add, TDelCheck& del)
        : m_doc(doc), m_dialogs(dialogs), m_add(add), m_del(del) {}

    // "Add Checkpoint" at the marked frame's time (the fluorescence frame,
    // or the thermal frame without fluorescence frames); true when the
    // dialog was confirmed (a taken name then adds nothing).
    bool add(int32_t currentFrame);
    // "Add Checkpoint" proposing the time given (the Pre-processing page:
    // the shown frame of the source shown).
    bool addAt(ko::TIME at);
    // "Delete Checkpoint": true when the dialog was confirmed (the page
    // then starts the analysis).
    bool remove();
    // "Edit Checkpoint": the selected check points one after another; true
    // when at least one edit was confirmed.
    bool edit();

private:
    TExpData& m_doc;
    TCheckpointDialogs& m_dialogs;
    TAddCheck& m_add;
    TDelCheck& m_del;
};

}  // namespace verdilux
