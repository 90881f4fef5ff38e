#pragma once
// The named constants of an experiment that the Numerix computation puts
// into its formula engine: numbers, float matrices and series of values,
// ordered by name (byte order). The Numerix section keeps the list inside
// its element of "/data.xml": one CONST element with a DOUBLE, FLOATMTX or
// ARRAY child per constant; a matrix is a member of its own under
// "/result/".
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/object.h"

namespace ko {
class TNumerixVar;
class TStorage;
class TXmlNode;
}  // namespace ko

namespace verdilux {

class TConstList {
public:
    TConstList() = default;
    TConstList(const TConstList&) = delete;
    TConstList& operator=(const TConstList&) = delete;
    virtual ~TConstList();

    void clear();
    int32_t count() const { return int32_t(m_entries.size()); }
    // i-th in name order; ERangeError "Index out of range" outside [0, count).
    std::string getName(int32_t i) const;
    ko::TNumerixVar* get(int32_t i) const;
    // Replaces a constant of the same name; the list keeps a reference.
    void set(const std::string& name, ko::TNumerixVar* value);
    void addDouble(const std::string& name, double value);
    // A series of the values at 1, 2, 3 ... microseconds.
    void addArray(const std::string& name, const std::vector<double>& values);

    // Reads element/CONST (nothing without one); what was set before a
    // failure stays.
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* element);
    // Appends a CONST element to the element and writes the matrices.
    void saveTo(ko::TStorage* storage, ko::TXmlNode* element) const;

    // The member a float-matrix constant is written to, for every
    // name/time text in write order: "/result/" followed by the name when
    // that is a plain file name no other constant and no other result member
    // takes, else a safe and unique form of it.
    static std::vector<std::string> memberNames(const std::vector<std::string>& names);

private:
    std::map<std::string, ko::iptr<ko::TNumerixVar>> m_entries;
};

}  // namespace verdilux
