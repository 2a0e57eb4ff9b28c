#pragma once

#include <QString>
#include <exception>
#include <string>

namespace qb {

// Kinds of failure that callers tell apart. Backup reading distinguishes a missing file from damaged
// data; everything else is a general failure.
enum class ErrorKind { General, NotFound, InvalidData };

// The one exception type of the engine: carries one complete sentence meant for the user.
class Error : public std::exception {
public:
    explicit Error(QString message, ErrorKind kind = ErrorKind::General);
    // details: what a support person needs to know beyond the sentence, such as the underlying cause;
    // shown only with the technical details of a failure.
    Error(QString message, QString details, ErrorKind kind = ErrorKind::General);

    const QString& message() const noexcept { return message_; }
    const QString& details() const noexcept { return details_; }
    ErrorKind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    QString details_;
    ErrorKind kind_;
    std::string utf8_;
};

// Raised at a cancellation point when the user asked the running job to stop.
class OperationCancelled : public Error {
public:
    OperationCancelled();
};

// The message a caller shows for any exception: our own sentence, or the standard text of a foreign one.
QString error_message(const std::exception& error);

} // namespace qb
