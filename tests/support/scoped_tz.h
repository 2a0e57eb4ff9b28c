#pragma once

#include <QByteArray>
#include <optional>
#include <time.h>

namespace qb::test {

// Sets TZ (e.g. "America/New_York") for the life of the object and makes the C library and Qt see it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (qEnvironmentVariableIsSet("TZ")) {
            saved_ = qgetenv("TZ");
        }
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_) {
            qputenv("TZ", *saved_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<QByteArray> saved_;
};

} // namespace qb::test
