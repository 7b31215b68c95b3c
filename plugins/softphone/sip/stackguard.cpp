/*
 * Runs a step and returns what it threw as text instead of letting it propagate. The text names
 * the thrown type, demangled when that works.
 */
#include "stackguard.h"

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace softphone {

namespace {

// The type of the exception being handled, as the program's source writes it.
QString thrownType()
{
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("an exception");
    int status = 0;
    char *readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // When demangling fails, the mangled name is used.
    const QString name = QString::fromLatin1(status == 0 && readable ? readable : type->name());
    std::free(readable);
    return name;
}

} // namespace

QString StackGuard::run(const std::function<void()> &step)
{
    try {
        step();
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (const std::exception &thrown) {
        // The exception's text is cut to 200 characters and follows its type, as
        // "std::runtime_error (bad value)".
        return QStringLiteral("%1 (%2)").arg(thrownType(), QString::fromUtf8(thrown.what()).left(200));
    } catch (...) {
        return thrownType();
    }
    return QString();
}

} // namespace softphone
