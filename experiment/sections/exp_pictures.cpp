/*
 * Maps one running index onto several picture lists without copying anything. find() turns the
 * index into a list and a position there, and the accessors pass that position on or answer with a
 * neutral value when there is none. No offsets are kept, so the mapping follows the lists as they
 * change, and an index is good only until a list before or around it does. The group queries walk
 * the lists themselves.
 */
#include "experiment/sections/exp_pictures.h"

namespace verdilux {

void TExpPictures::clear() {
    for (ko::TSubPicList* list : m_lists) list->clear();
}

ko::TSubPicList* TExpPictures::find(int32_t k, int32_t& position) const {
    if (k < 0) return nullptr;
    for (ko::TSubPicList* list : m_lists) {
        if (k < list->count()) {
            position = k;
            return list;
        }
        // With lists of 2 and 3 pictures, k = 3 becomes 1 here and is found at position 1 of the
        // second list; k = 5 runs past both and gives null, leaving position untouched.
        k -= list->count();
    }
    return nullptr;
}

int32_t TExpPictures::count() const {
    int32_t n = 0;
    for (const ko::TSubPicList* list : m_lists) n += list->count();
    return n;
}

std::string TExpPictures::getName(int32_t k) const {
    int32_t at = 0;
    const ko::TSubPicList* list = find(k, at);
    return list ? list->getName(at) : std::string();
}

std::string TExpPictures::getTerm(int32_t k) const {
    int32_t at = 0;
    const ko::TSubPicList* list = find(k, at);
    return list ? list->getTerm(at) : std::string();
}

bool TExpPictures::getMatrix(int32_t k, ko::TFloatMatrix& out) const {
    int32_t at = 0;
    const ko::TSubPicList* list = find(k, at);
    return list && list->getMatrix(at, out);
}

ko::TFloatMatrix* TExpPictures::getMatrixPtr(int32_t k) const {
    int32_t at = 0;
    const ko::TSubPicList* list = find(k, at);
    return list ? list->getMatrixPtr(at) : nullptr;
}

bool TExpPictures::isVisible(int32_t k) const {
    int32_t at = 0;
    const ko::TSubPicList* list = find(k, at);
    return list && list->isVisible(at);
}

void TExpPictures::setVisible(int32_t k, bool on) {
    int32_t at = 0;
    if (ko::TSubPicList* list = find(k, at)) list->setVisible(at, on);
}

int32_t TExpPictures::getGroup(int32_t k) const {
    int32_t at = 0;
    const ko::TSubPicList* list = find(k, at);
    return list ? list->getGroup(at) : 0;
}

int32_t TExpPictures::getAccuracy(int32_t k) const {
    int32_t at = 0;
    const ko::TSubPicList* list = find(k, at);
    return list ? list->getAccuracy(at) : 0;
}

bool TExpPictures::getRange(int32_t k, float& min, float& max) const {
    int32_t at = 0;
    const ko::TSubPicList* list = find(k, at);
    return list && list->getRange(at, min, max);
}

ko::TAreaResult TExpPictures::getAreaResult(int32_t k, int32_t j) const {
    int32_t at = 0;
    ko::TSubPicList* list = find(k, at);
    return list ? list->getAreaResult(at, j) : ko::TAreaResult();
}

int32_t TExpPictures::indexOf(const std::string& name) const {
    // Counting down lets a picture of a later list win over one of the same name in an earlier
    // list.
    for (int32_t k = count() - 1; k >= 0; --k)
        if (getName(k) == name) return k;
    return -1;
}

int32_t TExpPictures::getGroupCount() const {
    int32_t n = 0;
    // Counts are simply added, so a group present in two lists counts twice and has two indexes in
    // getGroupId.
    for (const ko::TSubPicList* list : m_lists) n += list->getGroupCount();
    return n;
}

int32_t TExpPictures::getGroupId(int32_t e) const {
    if (e < 0) return 0;
    for (const ko::TSubPicList* list : m_lists) {
        if (e < list->getGroupCount()) return list->getGroupId(e);
        e -= list->getGroupCount();
    }
    return 0;
}

bool TExpPictures::getGroupRange(int32_t g, float& min, float& max) const {
    bool any = false;
    // The call stands left of the "||" so that every list is asked; the other way round the first
    // hit would skip the rest.
    for (const ko::TSubPicList* list : m_lists) any = list->getGroupRange(g, min, max) || any;
    return any;
}

bool TExpPictures::getGroupRange2(int32_t g, float& min, float& max) const {
    bool any = false;
    for (const ko::TSubPicList* list : m_lists) any = list->getGroupRange2(g, min, max) || any;
    return any;
}

bool TExpPictures::getGroupAvgRange(int32_t g, float& min, float& max) const {
    bool any = false;
    for (const ko::TSubPicList* list : m_lists) any = list->getGroupAvgRange(g, min, max) || any;
    return any;
}

bool TExpPictures::getGroupValueRange(int32_t g, float& min, float& max) const {
    // The limits start reversed so that the first value replaces both, and each list widens what
    // the earlier ones left: 0.2 to 0.5 and 0.4 to 0.9 give 0.2 to 0.9.
    min = 3.4028235e38f;
    max = -3.4028235e38f;
    bool any = false;
    for (const ko::TSubPicList* list : m_lists) any = list->getGroupValueRange(g, min, max) || any;
    return any;
}

}  // namespace verdilux
