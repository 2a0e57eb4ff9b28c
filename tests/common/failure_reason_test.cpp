// Error sentences that end in the system's reason for a failure end as every other sentence does.
#include "common/failure_reason.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(FailureReason, TheSentenceEndsWithOneFullStop) {
    const struct {
        const char* reason;
        const char* sentence;
    } cases[] = {
        {"Read-only file system", "Could not write /b/x: Read-only file system."},
        {"Permission denied.", "Could not write /b/x: Permission denied."},
        {"No space left on device ..\n", "Could not write /b/x: No space left on device."},
        {"", "Could not write /b/x."},
        {" . ", "Could not write /b/x."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_reason(QStringLiteral("Could not write /b/x"), QString::fromUtf8(c.reason)),
                  QString::fromUtf8(c.sentence))
            << c.reason;
    }
}

} // namespace
} // namespace qb
