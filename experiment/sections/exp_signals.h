#pragma once
// Named on/off curves over the measurement time ("Measuring", "Actinic
// Light", ...): each signal is a name and a bit mask, and its curve is 1
// while the event in force has a bit of the mask set.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/vector.h"
#include "experiment/exp_base.h"

namespace verdilux {

class TExpEvents;

// A signal's mask as the archive's "SIGNAL" elements and the signals file
// both hold it: 32 event bits written as one integer, decimal, 0x hex or 0
// octal, with or without a sign ("0xFFFFFFFF", "4294967295" and "-1" all set
// every bit). False, with why, for a text that is no integer ("the mask 'ten'
// of the signal "Flash" is not an integer") or one beyond 32 bits ("the mask
// '0x100000001' of the signal "Flash" does not fit 32 bits"), which would
// lose bits without a word.
bool readSignalMask(const std::string& name, const std::string& text, int32_t& mask, std::string& why);

class TExpSignals : public TExpBase {
public:
    TExpSignals(TAttrChanged* changed, TExpEvents* events) : TExpBase(changed), m_events(events) {}

    void clear() override;
    // The definitions of FSDATA/SIGNALS, a signal for each child whatever
    // its tag: one without its name or mask, with a mask readSignalMask
    // refuses or with the name of an earlier one costs only itself (left
    // out, said in the log). Without SIGNALS, those of the definitions file.
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    // definitions
    void addSignal(const std::string& name, int32_t mask);
    int32_t definitionCount() const { return int32_t(m_names.size()); }
    std::string definitionName(int32_t i) const { return m_names[size_t(i)]; }
    int32_t definitionMask(int32_t i) const { return m_masks[size_t(i)]; }
    // The definitions file; "", "default" or a name where no file is gives
    // the built-in table. A file that is there is read whole or refused,
    // raising "Signal definitions <file>: <why>": one that cannot be read
    // (a folder, a link to nothing, no regular file, beyond 1 MiB), is
    // empty, is no XML text, has another root than one SIGNALS, holds in it
    // anything but SIGNAL elements (and comments), or a SIGNAL without its
    // name or mask, with a mask that readSignalMask refuses, with a name an
    // earlier one has, or with anything more than the two.
    void loadDefinitions(const std::string& source);
    // The definitions a measurement is saved with where nobody sets others
    // before its end (`loadFrom` without a storage then finds none), read
    // from the definitions file source when the measurement is prepared,
    // and raising as `loadDefinitions` does: a file that cannot be used
    // refuses the start rather than costing the run its signals at its
    // end, and the run keeps the definitions of its start whatever the file
    // holds by then. A failure leaves those of the last preparation.
    void prepareMeasurement(const std::string& source);

    // curves (of the definitions at the last load)
    int32_t count() const { return int32_t(m_curves.size()); }
    std::string getName(int32_t i) const { return m_names[size_t(i)]; }
    ko::TFloatVector* getSignal(int32_t i) const { return m_curves[size_t(i)].get(); }
    const ko::TTimeVector& getTimes() const { return m_times; }

private:
    // The definitions of the file (or the built-in table); raises as
    // loadDefinitions does.
    static void readDefinitions(const std::string& source, std::vector<std::string>& names,
                                std::vector<int32_t>& masks);

    std::vector<std::unique_ptr<ko::TFloatVector>> m_curves;
    std::vector<std::string> m_names;
    std::vector<int32_t> m_masks;
    ko::TTimeVector m_times;
    TExpEvents* m_events;
    // what prepareMeasurement read; clear() leaves them
    std::vector<std::string> m_runNames;
    std::vector<int32_t> m_runMasks;
    bool m_prepared = false;
};

}  // namespace verdilux
