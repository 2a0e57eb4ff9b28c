#include "common/process_output.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace qb {
namespace {

// A child that writes far more than is kept: each channel keeps its own start, drained while it runs.
TEST(ProcessOutput, KeepsTheStartOfEachChannelUpToTheLimit) {
    QProcess child;
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral(
                     "printf start; head -c 300000 /dev/zero; printf E >&2; head -c 300000 /dev/zero >&2")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ProcessOutput output(1000);
    while (!child.waitForFinished(20)) {
        output.drain(child);
    }
    output.drain(child);
    EXPECT_EQ(output.out.size(), 1000);
    EXPECT_TRUE(output.out.startsWith("start"));
    EXPECT_EQ(output.err.size(), 1000);
    EXPECT_TRUE(output.err.startsWith("E"));

    ProcessOutput small(1000);
    QProcess quiet;
    quiet.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf ok")});
    ASSERT_TRUE(quiet.waitForFinished(10000));
    small.drain(quiet);
    EXPECT_EQ(small.out, QByteArray("ok"));
    EXPECT_EQ(small.err, QByteArray());
}

} // namespace
} // namespace qb
