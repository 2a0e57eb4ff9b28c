/*
 * Checks how the backup tool's log is decoded and read for progress. Helpers reproduce the three
 * output styles byte for byte: the older tools' per-batch and overall bar lines, and the newest
 * tools' block redrawn with terminal codes. These run through _decode_mobilebackup2_output,
 * parse_backup_progress and read_log_tail to cover encoding detection, which figure counts, phase
 * flags and reading only the log's end.
 */
#include "direct_backup/backup_progress.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QFile>
#include <QStringEncoder>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Encodes as little-endian UTF-16, with a byte order mark in front only when mark is set.
QByteArray utf16le(const QString& text, bool mark) {
    QStringEncoder encoder(QStringEncoder::Utf16LE,
                           mark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return encoder(text);
}

// The older tools' progress, byte for byte: per-batch lines and overall "Finished" lines.
QString old_batch(int percent) {
    // The bar holds percent/2 '=' signs padded to 50 columns and the figure is right-aligned in
    // three, so 40 gives 20 '=' then 30 spaces and " 40%"; the leading carriage return and missing
    // newline match a line redrawn in place.
    return QStringLiteral("\r[%1] %2% (48.0 KB/576.0 KB)     ")
        .arg(QString(percent / 2, QLatin1Char('=')).leftJustified(50, QLatin1Char(' ')))
        .arg(percent, 3);
}
QString old_overall(int percent) {
    // At least one '=' is drawn even at 0 %, and each line ends with a newline; 8 gives four '='
    // and "  8% Finished".
    return QStringLiteral("\r[%1] %2% Finished\n")
        .arg(QString(std::max(1, percent / 2), QLatin1Char('=')).leftJustified(50, QLatin1Char(' ')))
        .arg(percent, 3);
}
// The newest tools' block, redrawn in place with terminal codes.
QString newest_block(int percent, const QString& status = QStringLiteral("Receiving files")) {
    // The bar holds percent*30/100 '#' padded with '.' to 30, so 68 gives 20 '#' and 10 '.'. Each
    // block restores the saved cursor, moves up three lines, clears and rewrites four lines, then
    // saves the cursor, so each call draws over the last.
    return QStringLiteral(
               "\x1b[u\x1b[1A\x1b[1A\x1b[1A\x1b[2K\rBackup     [%1] %2%\n\x1b[2K\rReceiving  /var/x\n"
               "\x1b[2K\r           [=====>        ]   8.3%   1.0 MB / 2.0 MB     \n\x1b[2K\rStatus     "
               "%3\x1b[s")
        .arg(QString(percent * 30 / 100, QLatin1Char('#')).leftJustified(30, QLatin1Char('.')))
        .arg(percent, 3)
        .arg(status);
}

TEST(BackupProgress, DecodesUtf8AndUtf16Logs) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    const QString text = QStringLiteral("Backup will be encrypted. Gerät ✓");
    // The FE FF mark is written by hand ahead of unmarked big-endian units.
    const QByteArray big_endian_marked = QByteArray("\xFE\xFF", 2) + [&] {
        QStringEncoder encoder(QStringEncoder::Utf16BE);
        return QByteArray(encoder(text));
    }();
    // Broken UTF-8 bytes become U+FFFD instead of failing the decode, and UTF-16 is recognised by
    // a mark of either byte order or, without one, by its zero bytes.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), QString()},
        {"utf-8", text.toUtf8(), text},
        {"utf-8 with a broken byte", QByteArray("ok \xFF end"), QStringLiteral("ok \uFFFD end")},
        {"short utf-16 with a mark", utf16le(QStringLiteral("Hi"), true), QStringLiteral("Hi")},
        {"utf-16 big-endian with a mark", big_endian_marked, text},
        {"utf-16 without a mark, told by its zero bytes", utf16le(text, false), text},
        // Read while the writer is mid-unit: the half unit at the end waits for the next read.
        {"utf-16 of odd length", utf16le(text, false) + QByteArray(1, 'X'), text},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_decode_mobilebackup2_output(c.bytes), c.expected) << c.name;
    }
}

// Only the last overall figure counts and anything over 100 is capped; terminal codes inside the
// bar are skipped, and the older tools' per-batch lines never count, so a log holding only batches
// has no figure.
TEST(BackupProgress, ReadsTheLastOverallFigure) {
    struct Case {
        const char* name;
        QString log;
        std::optional<int> percent;
    };
    const std::vector<Case> cases = {
        {"nothing yet", QStringLiteral("Backup directory is \"B1\"\n"), std::nullopt},
        {"plain newest-style lines", QStringLiteral("Backup [=====     ] 42%\nBackup [=======   ] 57%\n"),
         57},
        {"newest block with terminal codes",
         QStringLiteral("\n\n\n\x1b[s") + newest_block(32) + newest_block(68), 68},
        {"codes inside the bar", QStringLiteral("Backup \x1b[1m[####\x1b[0m......]  41%"), 41},
        {"over 100 is limited", QStringLiteral("Backup [==========] 150%"), 100},
        {"older tools: overall lines",
         QStringLiteral("Receiving files\n") + old_batch(100) + QStringLiteral("\n") + old_overall(2) +
             old_overall(8),
         8},
        // A batch at 100 % after an overall 8 % is still 8 % of the backup.
        {"older tools: batch figures never count",
         old_overall(8) + QStringLiteral("Receiving files\n") + old_batch(20) + old_batch(96), 8},
        {"older tools: only batches so far", QStringLiteral("Receiving files\n") + old_batch(40),
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_backup_progress(c.log).percent, c.percent) << c.name;
    }
}

// Expected values are listed in BackupProgress's field order, percent first; lines that arrive
// together must still set every phase they carry.
TEST(BackupProgress, PhasesHoldWhenBufferedLinesArriveLateOrTogether) {
    struct Case {
        const char* name;
        QString log;
        BackupProgress expected;
    };
    const QString preamble =
        QStringLiteral("Backup directory is \"B1\"\nStarted \"com.apple.mobilebackup2\" service on "
                       "port 49202.\nNegotiated Protocol Version 2.1\nStarting backup...\n"
                       "Backup will be encrypted.\nRequesting backup from device...\n"
                       "Full backup mode.\n");
    const std::vector<Case> cases = {
        {"only the request",
         QStringLiteral("Requesting backup from device...\n"),
         {std::nullopt, false, true}},
        {"passcode prompt of the newer tools",
         QStringLiteral("*** Waiting for passcode to be entered on the device ***\n"),
         {std::nullopt, false, true}},
        {"preamble flushed with the first figures",
         preamble + QStringLiteral("Receiving files\n") + old_batch(100) + QStringLiteral("\n") +
             old_overall(0),
         {0, true, true, true, false}},
        {"newest block arriving with the preamble",
         preamble + QStringLiteral("\n\n\n\x1b[s") + newest_block(2),
         {2, true, true, true, false}},
        // Figures mean data is moving, even when the "Receiving" words are still in the tool's buffer.
        {"a figure alone", QStringLiteral("Backup [#.....] 3%"), {3, true, false}},
        {"unencrypted",
         QStringLiteral("Backup will be unencrypted.\n"),
         {std::nullopt, false, false, false, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_backup_progress(c.log), c.expected) << c.name;
    }
}

TEST(BackupProgress, TailReadsOnlyTheEndOfTheLog) {
    test::TempHome home;
    const QString log = home.file(QStringLiteral("tool.log"));
    EXPECT_EQ(read_log_tail(log), QString()) << "a missing log reads as nothing";
    EXPECT_EQ(mobilebackup2_progress(nullptr), BackupProgress{});

    // The default tail still ends with the last figure after 200000 bytes of padding, so 13 is
    // read, not 12.
    test::write_file(log, QByteArray(200000, 'x') + QByteArray("Backup [####] 12%\nBackup [#####] 13%\n"));
    const QString tail = read_log_tail(log, 64);
    EXPECT_LE(tail.size(), 65) << "64 bytes, one more when the start moves to an even offset";
    EXPECT_TRUE(tail.endsWith(QStringLiteral("Backup [#####] 13%\n")));
    EXPECT_EQ(parse_backup_progress(read_log_tail(log)).percent, 13);

    // A UTF-16 log whose tail would start at an odd offset starts one byte earlier, on a unit boundary.
    const QByteArray units =
        utf16le(QStringLiteral("Requesting backup from device...\nBackup [##] 7%"), true);
    test::write_file(log, units);
    // 25 bytes from the end is an odd offset, so the tail starts 26 bytes back: 13 UTF-16 units,
    // whose last 12 must match.
    EXPECT_EQ(read_log_tail(log, 25).right(12), QStringLiteral("Backup [##] 7%").right(12));
    // size - 1 bytes back is offset 1, which is odd, so the tail moves to offset 0 and takes in
    // the mark; the whole log decodes and 7 is read.
    EXPECT_EQ(parse_backup_progress(read_log_tail(log, units.size() - 1)).percent, 7);
}

} // namespace
} // namespace qb
