/*
 * Prints a named target, and assigns to it by cloning the value and handing the clone to the
 * engine.
 */
#include "numerix/numerix_var.h"

#include "base/logger.h"
#include "numerix/numerix.h"

namespace ko {

std::string TNamedVar::toString() const { return TBase::shortClassName(this) + ": " + m_name; }

void TNamedVar::assign(TNumerixVar* value) {
    TBase* clone = value->clone();
    TNumerixVar* copy = dynamic_cast<TNumerixVar*>(clone);
    // Nothing else owns the clone yet, so it is deleted before the error.
    if (!copy) {
        delete clone;
        raiseError("TNamedVar::assign -> %s can not be copied", value->typeName().c_str());
    }
    m_engine->setVar(m_name, copy);
}

}  // namespace ko
