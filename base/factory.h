// Class factories by name. Every module registers one factory per creatable
// class under its short class name at start-up; `ko::createObject` makes the
// object (or returns the singleton). At exit the registry gives every created
// singleton its `shutdown`, and later deletes factories and singletons in
// registration order.
#pragma once

#include <string>
#include <vector>

#include "base/object.h"

namespace ko {

class TFactory : public virtual TBase {
public:
    virtual TBase* create(const std::string& name) = 0;
    virtual bool matches(const std::string& name) const = 0;
    ~TFactory() override = default;
};

using TCreateFunction = TBase* (*)();

class TSimpleFactory : public TFactory {
public:
    TSimpleFactory(const std::string& className, TCreateFunction create);
    TBase* create(const std::string& name) override;
    bool matches(const std::string& name) const override;
    std::string toString() const override;
    const std::string& name() const { return m_name; }

protected:
    std::string m_name;
    TCreateFunction m_create;
};

class TSingletonFactory : public TSimpleFactory {
public:
    using TSimpleFactory::TSimpleFactory;
    ~TSingletonFactory() override;
    TBase* create(const std::string& name) override;
    void shutdown() override;
    TBase* object() const { return m_object; }

private:
    TBase* m_object = nullptr;
};

class TFactories : public virtual TBase {
public:
    ~TFactories() override;
    void shutdown() override;
    std::string toString() const override;

    static TFactories* instance();
    void add(TFactory* factory);
    TFactory* find(const std::string& name) const;
    TBase* create(const std::string& name) const;
    const std::vector<TFactory*>& factories() const { return m_factories; }

private:
    std::vector<TFactory*> m_factories;
};

void registerFactory(TFactory* factory);
TBase* createObject(const std::string& name);
void shutdownFactories();
void freeFactories();

// Registration helpers for the usual create function `new T`.
template <class T>
TBase* newObject() {
    return new T;
}
template <class T>
void registerClass(const std::string& name) {
    registerFactory(new TSimpleFactory(name, &newObject<T>));
}
template <class T>
void registerSingleton(const std::string& name) {
    registerFactory(new TSingletonFactory(name, &newObject<T>));
}

}  // namespace ko
