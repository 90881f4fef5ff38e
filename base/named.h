// Named objects and signals. `ko::TNamed` is a node of a tree found by dotted
// paths ("cfg.analyse.mode"); the tree does not own its nodes: whoever creates
// a node keeps it alive while it is in a tree and detaches it before deleting
// it. `ko::TSignal` holds counted objects under names until it is destroyed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/object.h"

namespace ko {

class TNamed : public virtual TBase {
public:
    TNamed() = default;
    explicit TNamed(const std::string& name) : m_name(name) {}
    ~TNamed() override = default;

    virtual void add(TNamed* child);
    virtual void remove(TNamed* child);

    void setParent(TNamed* parent);
    TNamed* getParent() const { return m_parent; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    int count() const { return static_cast<int>(m_names.size()); }
    std::string getPath() const;
    TNamed* find(const std::string& path) const;
    TNamed* operator[](const std::string& path) const;
    TNamed* operator[](int index) const;
    TNamed* operator[](const char* path) const { return (*this)[std::string(path)]; }

private:
    TNamed* m_parent = nullptr;
    std::string m_name;
    std::vector<std::string> m_names;
    std::map<std::string, TNamed*> m_children;
};

class TSignal : public virtual TBase {
public:
    TSignal() = default;
    ~TSignal() override;

protected:
    // Each entry owns one reference to its object.
    std::map<std::string, TBase*> m_objects;
};

// Registers the singleton "TSignal".
void registerSignal();

}  // namespace ko
