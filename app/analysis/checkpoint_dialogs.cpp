/*
 * Checks a typed check point and runs the add, delete and edit sequences: fill a dialog object,
 * show it through TCheckpointDialogs and, on OK, apply the result to the document's Checkpoints.
 * The dialog objects are references that live on between runs. check() converts the time text
 * without reporting an error, so acceptOk() has to pass first.
 */
#include "app/analysis/checkpoint_dialogs.h"

#include "app/analysis/checkpoint_file.h"
#include "experiment/exp_data.h"

namespace verdilux {

bool TAddCheck::acceptOk(std::string& message) const {
    if (name.empty()) {
        message = "The check point needs a name";
        return false;
    }
    // The cast matters where char is signed: a first byte such as 0xC9 would otherwise be negative
    // and be refused.
    if (static_cast<unsigned char>(name[0]) < 'A') {
        message = "The name of a check point must begin with a letter";
        return false;
    }
    ko::TIME t;
    if (!ko::TIME::tryParse(timeText, t)) {
        message = "'" + timeText + "' is not a time: a number with the unit s, ms or us (a number alone is ms)";
        return false;
    }
    return true;
}

TFsCheck TAddCheck::check() const { return TFsCheck(ko::TIME::fromUserText(timeText), name); }

void TDelCheck::fill(const TExpCheckpoints& list) {
    items.clear();
    selected.clear();
    for (int32_t i = 0; i < list.count(); ++i) items.push_back(checkpointLabel(list.get(i)));
}

std::vector<int32_t> TDelCheck::selectedFromLast() const {
    std::vector<int32_t> rows;
    // The set is sorted, so walking it backwards gives falling rows: with four items and {0, 2, 7}
    // selected the result is 2, 0.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        if (*it >= 0 && *it < int32_t(items.size())) rows.push_back(*it);
    return rows;
}

bool TCheckpointCommands::add(int32_t currentFrame) {
    if (m_doc.isEmpty()) return false;
    // Time 0 is proposed when the frame number fits no frame.
    ko::TIME at(0);
    if (m_doc.Frames.count() > 0) {
        if (currentFrame >= 0 && currentFrame < m_doc.Frames.count()) at = m_doc.Frames.getTime(currentFrame);
    } else if (currentFrame >= 0 && currentFrame < m_doc.IrFrames.count()) {
        at = m_doc.IrFrames.getTime(currentFrame);
    }
    return addAt(at);
}

bool TCheckpointCommands::addAt(ko::TIME at) {
    if (m_doc.isEmpty()) return false;
    m_add.setTime(at);
    m_add.caption = "Add Checkpoint";
    if (!m_dialogs.runAdd(m_add)) return false;
    m_doc.Checkpoints.add(m_add.check());
    return true;
}

bool TCheckpointCommands::remove() {
    if (m_doc.isEmpty()) return false;
    m_del.fill(m_doc.Checkpoints);
    m_del.caption = "Delete CheckPoints";
    if (!m_dialogs.runDel(m_del)) return false;
    // the names first: removing by name shifts the rows after it
    std::vector<std::string> names;
    // The rows were numbered when the dialog was filled, so each is tested against the list as it
    // stands now.
    for (int32_t row : m_del.selectedFromLast())
        if (row < m_doc.Checkpoints.count()) names.push_back(m_doc.Checkpoints.getName(row));
    for (const std::string& name : names) m_doc.Checkpoints.remove(name);
    // Also true when OK came with nothing selected.
    return true;
}

bool TCheckpointCommands::edit() {
    if (m_doc.isEmpty()) return false;
    m_del.fill(m_doc.Checkpoints);
    m_del.caption = "Edit CheckPoints";
    if (!m_dialogs.runDel(m_del)) return false;
    bool confirmed = false;
    for (int32_t row : m_del.selectedFromLast()) {
        if (row >= m_doc.Checkpoints.count()) continue;
        const TFsCheck old = m_doc.Checkpoints.get(row);
        m_add.setTime(old.time);
        // This is the object the add command uses too, so the next add starts from the name left
        // here.
        m_add.name = old.name;
        m_add.caption = "Edit Checkpoint";
        // Cancelling one edit moves on to the next; edits confirmed earlier stay.
        if (!m_dialogs.runAdd(m_add)) continue;
        m_doc.Checkpoints.replace(row, m_add.check());
        confirmed = true;
    }
    return confirmed;
}

}  // namespace verdilux
