#include "direct_backup/keep_awake.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Without a system bus there is nobody to ask: both calls say so instead of pretending.
TEST(KeepAwake, FalseWithoutASystemBus) {
    test::TempHome home;
    home.set_env("DBUS_SYSTEM_BUS_ADDRESS",
                 QStringLiteral("unix:path=") + home.file(QStringLiteral("no-bus")));
    EXPECT_FALSE(enable_keep_awake());
    EXPECT_FALSE(disable_keep_awake());
}

} // namespace
} // namespace qb
