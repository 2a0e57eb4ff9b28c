/*
 * Defines the engine's exception, which keeps its message as UTF-8 as well, so that what() returns
 * a pointer that lives as long as the object.
 */
#include "common/error.h"

namespace qb {

// utf8_ is built from message_ and not from the moved-from parameter. This works because message_
// is declared before utf8_.
Error::Error(QString message, ErrorKind kind)
    : message_(std::move(message)), kind_(kind), utf8_(message_.toStdString()) {}

Error::Error(QString message, QString details, ErrorKind kind)
    : message_(std::move(message)), details_(std::move(details)), kind_(kind), utf8_(message_.toStdString()) {
}

OperationCancelled::OperationCancelled() : Error(QStringLiteral("Operation canceled by user.")) {}

QString error_message(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

} // namespace qb
