#pragma once
// Every result picture of an experiment under one running index, whichever
// list holds it: the script pictures first, then the Numerix pictures in the
// order of their definitions. The section owns no picture and stores
// nothing; the pictures come back when the analysis runs.
#include <cstdint>
#include <string>
#include <vector>

#include "experiment/exp_base.h"
#include "experiment/sections/sub_pic_list.h"

namespace verdilux {

class TExpPictures : public TExpBase {
public:
    using TExpBase::TExpBase;
    // Appends a list at the end of the order (not owned).
    void addList(ko::TSubPicList* list) { m_lists.push_back(list); }
    // Empties every list.
    void clear() override;
    void loadFrom(ko::TStorage*, ko::TXmlNode*) override {}
    void saveTo(ko::TStorage*, ko::TXmlNode*) override {}

    int32_t count() const;
    std::string getName(int32_t k) const;
    std::string getTerm(int32_t k) const;
    bool getMatrix(int32_t k, ko::TFloatMatrix& out) const;
    ko::TFloatMatrix* getMatrixPtr(int32_t k) const;
    bool isVisible(int32_t k) const;
    void setVisible(int32_t k, bool on);
    // 0 when out of range
    int32_t getGroup(int32_t k) const;
    int32_t getAccuracy(int32_t k) const;
    bool getRange(int32_t k, float& min, float& max) const;
    // a default record (flags 3) when out of range
    ko::TAreaResult getAreaResult(int32_t k, int32_t j) const;
    // The highest index with exactly that name; -1 when none.
    int32_t indexOf(const std::string& name) const;

    int32_t getGroupCount() const;
    // 0 when out of range
    int32_t getGroupId(int32_t e) const;
    // The last list with an entry for the group answers.
    bool getGroupRange(int32_t g, float& min, float& max) const;
    bool getGroupRange2(int32_t g, float& min, float& max) const;
    bool getGroupAvgRange(int32_t g, float& min, float& max) const;
    // From the largest and lowest float, merged over every list's pictures
    // of the group.
    bool getGroupValueRange(int32_t g, float& min, float& max) const;

private:
    // The list that holds picture k and its position there; null when out of range.
    ko::TSubPicList* find(int32_t k, int32_t& position) const;

    std::vector<ko::TSubPicList*> m_lists;
};

}  // namespace verdilux
