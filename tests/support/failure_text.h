#pragma once

#include "common/error.h"

#include <QString>
#include <functional>

namespace qb::test {

// The user-facing sentence an action fails with, or "(no failure)" when it succeeds.
inline QString failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace qb::test
