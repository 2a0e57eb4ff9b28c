#pragma once

#include "common/error.h"

#include <QString>
#include <functional>
#include <gtest/gtest.h>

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

// The qb::Error an action throws; fails the test (and gives an empty error) when it throws none.
inline Error error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return Error(QString());
}

} // namespace qb::test
