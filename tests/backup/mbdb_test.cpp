/*
 * Tests MbdbIndex, the Manifest.mbdb parser, on byte strings built from MbdbRecordSpec values with
 * test::mbdb_record after MBDB_HEADER. Parsed records hold field references with an offset, a
 * length and a present flag, which the index resolves through text, bytes, raw and properties. The
 * cases cover how fields are read back, how a missing text differs from an empty one, the wording
 * of each refusal for damaged input, the record-count limit, and mbdb_subset. A last case checks
 * counts in a real iOS 9 index.
 */
#include "backup/mbdb.h"
#include "common/error.h"
#include "support/backup_builder.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::MBDB_HEADER;
using test::mbdb_record;
using test::MbdbRecordSpec;

// Computes the expected file id on its own: the hex SHA-1 of domain, '-', path; an empty domain
// and path give the hash of "-" alone.
QString sha1_name(const QByteArray& domain, const QByteArray& path) {
    return QString::fromLatin1(
        QCryptographicHash::hash(domain + '-' + path, QCryptographicHash::Sha1).toHex());
}

// The parser's sentence for bytes it refuses; fails the test when it accepts them.
QString refusal(const QByteArray& bytes) {
    // Any Error other than InvalidData still returns its message, but the kind check fails.
    try {
        MbdbIndex::parse(bytes);
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::InvalidData);
        return error.message();
    }
    // Returns empty after recording a failure, so callers that check the message also fail.
    ADD_FAILURE() << "accepted: " << bytes.toHex().toStdString();
    return {};
}

// Every field gets a value unlike its default, so a field read from the wrong place shows up.
MbdbRecordSpec full_record() {
    MbdbRecordSpec spec;
    spec.domain = QByteArray("MediaDomain");
    spec.path = QByteArray("Library/SMS/Attachments/0a/10/X/IMG_0001.JPG");
    spec.data_hash = QByteArray(20, '\x11');
    // 44 key bytes in all: a 4-byte prefix and 40 bytes of 0x5a.
    spec.encryption_key = QByteArray("\x03\x00\x00\x00", 4) + QByteArray(40, '\x5a');
    // Octal POSIX mode: a regular file, readable and writable by its owner.
    spec.mode = 0100600;
    spec.inode = 0x0102030405060708ULL;
    spec.user_id = 501;
    spec.group_id = 20;
    spec.last_modified = 1331431689;
    spec.last_accessed = 1331431690;
    spec.created = 1331431000;
    spec.size = 0x0000000100000002ULL; // beyond 32 bits
    spec.protection_class = 3;
    // A property value with 0x00 and 0xff shows that values are kept as raw bytes; "empty" has a
    // zero-length value.
    spec.properties = {{"com.apple.assetsd.UUID", QByteArray("\x00\xff\x10", 3)}, {"empty", ""}};
    return spec;
}

TEST(MbdbIndex, EveryFieldOfARecordIsReadBackAsWritten) {
    MbdbRecordSpec folder;
    folder.domain = QByteArray("HomeDomain");
    folder.path = QByteArray("Library/SMS");
    // Directory type bits, 040000.
    folder.mode = 040755;
    folder.protection_class = 0;
    MbdbRecordSpec link;
    link.path = QByteArray("Library/link");
    link.link_target = QByteArray("/private/var/mobile/Library/x");
    // Symbolic-link type bits, 0120000.
    link.mode = 0120755;
    const QByteArray first = mbdb_record(full_record());
    const QByteArray data = MBDB_HEADER + first + mbdb_record(folder) + mbdb_record(link);

    const MbdbIndex index = MbdbIndex::parse(data);
    ASSERT_EQ(index.records().size(), 3U);
    const MbdbRecord& r = index.records()[0];
    EXPECT_EQ(index.text(r.domain), QStringLiteral("MediaDomain"));
    EXPECT_EQ(index.text(r.path), QStringLiteral("Library/SMS/Attachments/0a/10/X/IMG_0001.JPG"));
    // present() tells an absent field from an empty one.
    EXPECT_FALSE(r.link_target.present());
    EXPECT_EQ(index.bytes(r.data_hash).toByteArray(), QByteArray(20, '\x11'));
    EXPECT_EQ(index.bytes(r.encryption_key).toByteArray(), *full_record().encryption_key);
    EXPECT_EQ(r.mode, 0100600);
    EXPECT_EQ(r.inode, 0x0102030405060708ULL);
    EXPECT_EQ(r.user_id, 501U);
    EXPECT_EQ(r.group_id, 20U);
    EXPECT_EQ(r.last_modified, 1331431689U);
    EXPECT_EQ(r.last_accessed, 1331431690U);
    EXPECT_EQ(r.created, 1331431000U);
    EXPECT_EQ(r.size, 0x0000000100000002ULL);
    EXPECT_EQ(r.protection_class, 3);
    EXPECT_EQ(index.properties(r),
              (std::vector<std::pair<QByteArray, QByteArray>>{
                  {"com.apple.assetsd.UUID", QByteArray("\x00\xff\x10", 3)}, {"empty", ""}}));
    // raw returns the record's exact bytes as written, which mbdb_subset and the short-key test
    // rely on.
    EXPECT_EQ(index.raw(r).toByteArray(), first);
    EXPECT_EQ(MbdbIndex::file_id(r),
              sha1_name("MediaDomain", "Library/SMS/Attachments/0a/10/X/IMG_0001.JPG"));

    EXPECT_EQ(index.text(index.records()[2].link_target), QStringLiteral("/private/var/mobile/Library/x"));
    EXPECT_TRUE(index.properties(index.records()[1]).empty());
    // The kind of item comes from the file-type bits of the mode alone.
    EXPECT_EQ(MbdbIndex::flags(index.records()[0]), 1);
    EXPECT_EQ(MbdbIndex::flags(index.records()[1]), 2);
    EXPECT_EQ(MbdbIndex::flags(index.records()[2]), 4);
    MbdbRecord other;
    // FIFO (0x1000), socket (0xC000 with permissions) and no type all give 0, while 0x81FF is a
    // regular file whatever its permission bits.
    for (const auto& [mode, flags] : {std::pair{0x1000, 0}, {0xC1FF, 0}, {0x0000, 0}, {0x81FF, 1}}) {
        other.mode = static_cast<quint16>(mode);
        EXPECT_EQ(MbdbIndex::flags(other), flags) << mode;
    }
}

TEST(MbdbIndex, MissingAndEmptyTextsAreTold) {
    MbdbRecordSpec spec;
    // reset leaves the field with no value at all, unlike the empty path on the next line.
    spec.domain.reset(); // no value at all
    spec.path = QByteArray();
    const MbdbIndex index = MbdbIndex::parse(MBDB_HEADER + mbdb_record(spec));
    const MbdbRecord& r = index.records().front();
    EXPECT_FALSE(r.domain.present());
    EXPECT_TRUE(r.path.present());
    // Resolving an absent field gives empty text.
    EXPECT_TRUE(index.text(r.domain).isEmpty());
    // The stored name counts a missing domain as empty text.
    EXPECT_EQ(MbdbIndex::file_id(r), sha1_name("", ""));

    EXPECT_TRUE(MbdbIndex::parse(MBDB_HEADER).records().empty()) << "an index without records is valid";
}

TEST(MbdbIndex, DamagedAndHostileIndexesAreRefusedWithWhereAndWhat) {
    const QByteArray record = mbdb_record(full_record());
    QByteArray long_domain = record;
    // The domain "MediaDomain" is 11 bytes long (0x000b); a high byte of 0x7f makes the length
    // 0x7f0b, which is 32,523.
    long_domain[0] = '\x7f'; // 32,523 bytes claimed, far fewer there
    QByteArray almost_absent = record;
    almost_absent[0] = '\xff';
    // 0xfffe is 65,534, one below 0xffff, the no-value marker, so it is read as a real length.
    almost_absent[1] = '\xfe'; // 65,534 bytes, not the no-value marker
    MbdbRecordSpec many_properties;
    many_properties.path = QByteArray("a");
    QByteArray promises_properties = mbdb_record(many_properties);
    // The last byte of a record without properties is its property count.
    promises_properties[promises_properties.size() - 1] = '\xff'; // 255 properties, none written
    // The header is 6 bytes long, so the first record's domain starts at byte 6, the offset the
    // messages name.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {"empty file", QByteArray(), "does not start with the header"},
        {"another format", QByteArray("bplist00") + record, "does not start with the header"},
        {"older header", QByteArray("mbdb\x04\x00", 6) + record, "does not start with the header"},
        {"header cut short", QByteArray("mbdb\x05", 5), "does not start with the header"},
        {"text longer than the file", MBDB_HEADER + long_domain, "the domain at byte 6 needs 32523 bytes"},
        {"length next to the no-value marker", MBDB_HEADER + almost_absent,
         "the domain at byte 6 needs 65534"},
        {"properties promised, none there", MBDB_HEADER + promises_properties, "property name"},
        {"stray byte after the last record", MBDB_HEADER + record + QByteArray(1, '\0'),
         "last 1 bytes, from byte"},
        {"half a record after a whole one", MBDB_HEADER + record + record.left(49), "last 49 bytes"},
    };
    // Every message must carry the common prefix and also the phrase that says where or what
    // failed.
    for (const auto& c : cases) {
        const QString message = refusal(c.bytes);
        EXPECT_TRUE(message.startsWith(QStringLiteral("The backup index (Manifest.mbdb) is damaged: ")))
            << c.name << ": " << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.says))) << c.name << ": " << message.toStdString();
    }

    // More records than the limit (lowered here) are refused, the limit itself is not.
    const QByteArray three = MBDB_HEADER + record + record + record;
    // The second argument sets the record limit; exactly as many records as the limit is accepted.
    EXPECT_EQ(MbdbIndex::parse(three, 3).records().size(), 3U);
    try {
        MbdbIndex::parse(three, 2);
        ADD_FAILURE() << "three records accepted under a limit of two";
    } catch (const Error& error) {
        EXPECT_EQ(
            error.message(),
            QStringLiteral("The backup index (Manifest.mbdb) is damaged: it holds more than 2 records, more "
                           "than any phone writes."));
    }

    // A record cut anywhere is refused, never read past its end.
    for (qsizetype length = 1; length < record.size(); ++length) {
        const QString message = refusal(MBDB_HEADER + record.left(length));
        EXPECT_FALSE(message.isEmpty()) << length;
    }
}

TEST(MbdbIndex, SubsetKeepsChosenRecordsByteForByte) {
    MbdbRecordSpec a;
    a.path = QByteArray("Library/SMS/sms.db");
    MbdbRecordSpec b = full_record();
    MbdbRecordSpec c;
    c.path = QByteArray("Library/Notes/notes.sqlite");
    const QByteArray data = MBDB_HEADER + mbdb_record(a) + mbdb_record(b) + mbdb_record(c);
    const MbdbIndex index = MbdbIndex::parse(data);

    // Keeps every record whose path does not start with Library/Notes.
    const QByteArray subset = mbdb_subset(index, [&index](const MbdbRecord& r) {
        return !index.text(r.path).startsWith(QStringLiteral("Library/Notes"));
    });
    // Kept records come out byte for byte in their original order, after the header.
    EXPECT_EQ(subset, MBDB_HEADER + mbdb_record(a) + mbdb_record(b));
    EXPECT_EQ(MbdbIndex::parse(subset).records().size(), 2U);
    // Keeping nothing leaves the header alone, which still parses as an index with no records.
    EXPECT_EQ(mbdb_subset(index, [](const MbdbRecord&) { return false; }), MBDB_HEADER);
}

TEST(MbdbIndex, RealIndexOfAnIos9Backup) {
    QB_REALDATA_OR_SKIP(path, "multifreded-hv20/day23/Backup/Manifest.mbdb");
    const MbdbIndex index = MbdbIndex::parse(test::read_file(path));
    // 757 is 321 files, 429 folders and 7 links.
    ASSERT_EQ(index.records().size(), 757U);
    int files = 0;
    int folders = 0;
    int links = 0;
    const MbdbRecord* sms = nullptr;
    for (const MbdbRecord& r : index.records()) {
        const int flags = MbdbIndex::flags(r);
        files += flags == 1 ? 1 : 0;
        folders += flags == 2 ? 1 : 0;
        links += flags == 4 ? 1 : 0;
        // Every file of an encrypted backup carries its wrapped key; nothing else does.
        EXPECT_EQ(r.encryption_key.present(), flags == 1) << index.text(r.path).toStdString();
        if (flags == 1) {
            EXPECT_EQ(r.encryption_key.length, 44);
        }
        // The file id of each record matches the hash of its own domain and path bytes.
        EXPECT_EQ(MbdbIndex::file_id(r),
                  sha1_name(index.bytes(r.domain).toByteArray(), index.bytes(r.path).toByteArray()));
        if (index.text(r.domain) == QLatin1String("HomeDomain") &&
            index.text(r.path) == QLatin1String("Library/SMS/sms.db")) {
            sms = &r;
        }
    }
    EXPECT_EQ(files, 321);
    EXPECT_EQ(folders, 429);
    EXPECT_EQ(links, 7);
    ASSERT_NE(sms, nullptr);
    EXPECT_EQ(MbdbIndex::file_id(*sms), QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    // The recorded size is smaller than the file's real length, which the reader test checks it
    // ignores.
    EXPECT_EQ(sms->size, 118784U) << "smaller than the 176,128 bytes the file really holds";
    EXPECT_EQ(sms->protection_class, 3);
    EXPECT_EQ(index.bytes(sms->encryption_key).first(4).toByteArray(), QByteArray("\x03\x00\x00\x00", 4));
}

} // namespace
} // namespace qb
