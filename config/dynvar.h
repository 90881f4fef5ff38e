// The observable variable tree. Every device parameter, setting and item of
// live state is a named variable below the root "root", found by its dotted
// name ("cfg.analyse.mode"). Handlers learn of changes of value, enabled
// flag, caption or range, and of children coming and going; they always run
// on the main thread, and the thread that made the change waits until they
// have run.
//
// Values and captions are written on whatever thread changes them and read
// on others, so they are guarded by the variable's lock; that lock is never
// held while handlers run (a worker waiting in `notify` for main-thread
// handlers that take the lock would otherwise never wake).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/named.h"
#include "config/method.h"

namespace ko {

using TVarChange = TMethod<uint8_t, void*>;

enum TVarEvent : uint8_t {
    VAR_CHILD_ADDED = 1,
    VAR_CHILD_REMOVED = 2,
    VAR_CHANGED = 3,
    VAR_ENABLED = 4,
    VAR_RANGE = 5,
};

// One event on its way to the main thread.
class TSyncEvent : public virtual TBase {
public:
    TSyncEvent(uint8_t code, void* data) : code(code), data(data) {}
    uint8_t code;
    void* data;
};

class TDynVar : public TNamed {
public:
    TDynVar() = default;
    explicit TDynVar(const std::string& name) : TNamed(name), m_caption(name) {}
    ~TDynVar() override = default;

    void add(TNamed* child) override;
    void remove(TNamed* child) override;

    // Runs the handlers on the main thread and returns when they have run.
    void notify(uint8_t code, void* data);
    // Main thread: calls the handlers with the event.
    void doEvent(TBase* event);
    void raiseChanged() { notify(VAR_CHANGED, this); }

    // Own flag and every ancestor's.
    bool isEnabled() const;
    bool getEnabled() const { return m_enabled.load(); }
    void setEnabled(bool enabled);
    std::string getCaption() const;
    void setCaption(const std::string& caption);
    // A number the owner keeps with the variable (a device adaptor stores
    // the hardware output channel there); 0 at creation.
    int32_t getTag() const { return m_tag.load(); }
    void setTag(int32_t tag) { m_tag.store(tag); }

    // Handlers. The list is changed on the main thread; these take the
    // variable's handler guard so a worker's `notify` may look at it.
    void subscribe(const TVarChange& handler);
    void unsubscribe(const TVarChange& handler);
    size_t handlerCount() const;

protected:
    static Logger& log();

private:
    std::atomic<bool> m_enabled{false};
    std::atomic<int32_t> m_tag{0};
    std::string m_caption;
    mutable std::mutex m_guard;  // caption and handler list
    std::vector<TVarChange> m_handlers;
};

bool hasVar(const TNamed* node, const std::string& name);
TDynVar* getVar(const TNamed* node, const std::string& name);
TDynVar* getVarAt(const TNamed* node, int index);

}  // namespace ko

namespace var {

class TRootVar : public ko::TDynVar {
public:
    TRootVar() : TDynVar("root") {}
};

ko::TNamed* root();
void createRoot();
void destroyRoot();
// Removes the handler from the variable of that dotted name; false when no
// such variable exists.
bool unbind(const std::string& name, const ko::TVarChange& handler);

}  // namespace var
