#include "ui/core/worker.h"

#include "common/error.h"

#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

namespace qb {
namespace {

QString type_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) {
        return QString::fromUtf8(demangled.get());
    }
#endif
    return QString::fromUtf8(type.name());
}

QString kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::NotFound:
        return QStringLiteral("not found");
    case ErrorKind::InvalidData:
        return QStringLiteral("invalid data");
    case ErrorKind::General:
        break;
    }
    return QStringLiteral("general failure");
}

// The user's sentence first, then after a blank line what a support person needs: the kind of error
// and which job raised it. The error dialog shows the part before the blank line up front.
QString failure_text(const std::exception& error, const QString& context) {
    QString message = error_message(error).trimmed();
    if (message.isEmpty()) {
        message = QStringLiteral("Unknown error");
    }
    QStringList details;
    const auto* own = dynamic_cast<const Error*>(&error);
    if (own != nullptr && !own->details().isEmpty()) {
        details << QStringLiteral("Cause: %1").arg(own->details());
    }
    details << QStringLiteral("Error type: %1").arg(type_name(typeid(error)));
    if (own != nullptr) {
        details << QStringLiteral("Error kind: %1").arg(kind_name(own->kind()));
    }
    if (!context.isEmpty()) {
        details << QStringLiteral("While: %1").arg(context);
    }
    return message + QStringLiteral("\n\n") + details.join(QLatin1Char('\n'));
}

} // namespace

std::atomic<int> Worker::running_{0};

Worker::Worker(Job job, QString context, QObject* parent)
    : QThread(parent), job_(std::move(job)), context_(std::move(context)) {}

Worker::~Worker() {
    if (isRunning()) {
        requestInterruption();
        wait();
    }
}

void Worker::cancel() {
    requestInterruption();
}

int Worker::running_count() {
    return running_.load();
}

void Worker::run() {
    ++running_;
    try {
        const StatusFn report = [this](QString text) { emit status(text); };
        QVariant result = job_ ? job_(report) : QVariant();
        emit done(result);
    } catch (const OperationCancelled&) {
        emit canceled();
    } catch (const std::exception& error) {
        emit failed(failure_text(error, context_));
    } catch (...) {
        QString text =
            QStringLiteral("An unexpected error occurred.\n\nError type: unknown (not a standard exception)");
        if (!context_.isEmpty()) {
            text += QStringLiteral("\nWhile: %1").arg(context_);
        }
        emit failed(text);
    }
    // What the job holds (a loaded list, a workspace) is let go as soon as it has ended, not whenever
    // this object happens to be deleted: whoever waited for the job may then remove those things.
    job_ = nullptr;
    --running_;
}

} // namespace qb
