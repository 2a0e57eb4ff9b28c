/*
 * Exercises the backup reader from outside: path normalising, manifest look-ups, read-only
 * manifest queries, payload extraction, opening checks and Messages database validation. Each test
 * builds a throwaway backup with BackupBuilder inside a TempHome, often spoils it on purpose, then
 * drives BackupReader or the free functions and compares results, error sentences and error kinds.
 * Look-ups are checked two ways, straight against the manifest and through a FileLookup built once
 * and passed to the static cached search, and the tests pin down where those two answers differ.
 * The snapshot helper hashes every file before and after, to show that reading never changes the
 * backup folder.
 */
#include "backup/backup_reader.h"
#include "backup/encrypted/mbfile.h"
#include "common/error.h"
#include "common/plist.h"
#include "common/sqlite.h"
#include "support/backup_builder.h"
#include "support/failure_text.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace qb {

// Readable failure output for rows.
void PrintTo(const ManifestRow& row, std::ostream* os) {
    *os << "(" << row.file_id.toStdString() << ", " << row.domain.toStdString() << ", "
        << row.relative_path.toStdString() << ")";
}

namespace {

using test::backup_file_id;
using test::BackupBuilder;
using test::BuiltBackup;
using test::error_of;

// Domain names shared by the fixtures and expectations; for one path, MEDIA rows rank first, HOME
// second and any other domain after them.
const QString HOME = QStringLiteral("HomeDomain");
const QString MEDIA = QStringLiteral("MediaDomain");
const QString APP = QStringLiteral("AppDomain-com.example.app");

// The builder derives each file identifier from domain and path through backup_file_id, so this
// rebuilds exactly the row a built backup holds and can be compared with what the reader returns.
ManifestRow row_of(const QString& domain, const QString& path) {
    return ManifestRow{backup_file_id(domain, path), domain, path};
}

// Every file below a folder with its SHA-256, to prove a folder was left exactly as it was.
std::map<QString, QByteArray> snapshot(const QString& folder) {
    // Keyed by full path, so comparing two snapshots also catches a file that appeared or
    // vanished, such as a -wal or -shm file left by opening the database, not only changed
    // contents.
    std::map<QString, QByteArray> files;
    // Hidden and System widen the walk to entries QDir would otherwise skip, so those are hashed
    // as well.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // EXPECT rather than ASSERT because gtest's fatal assertions need a void function; an
        // unreadable file records a failure and hashes an empty read.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files[path] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    return files;
}

// The cases show the rules: surrounding whitespace trimmed, backslashes turned into slashes, empty
// and "." segments and a trailing slash dropped. "..." is an ordinary name and a drive letter
// stays a relative segment. Absolute, UNC and "~" paths, any ".." segment, and input that is empty
// after normalising all give nullopt.
TEST(SafeRelativePath, NormalisesOrRefuses) {
    const struct {
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {QStringLiteral("Library/SMS/sms.db"), QStringLiteral("Library/SMS/sms.db")},
        {QStringLiteral("  Library\\SMS\\sms.db \t"), QStringLiteral("Library/SMS/sms.db")},
        {QStringLiteral("Library//SMS/./sms.db/"), QStringLiteral("Library/SMS/sms.db")},
        {QStringLiteral("./a"), QStringLiteral("a")},
        {QStringLiteral("a/.../b"), QStringLiteral("a/.../b")},
        {QStringLiteral("C:\\Windows\\x"), QStringLiteral("C:/Windows/x")},
        {QStringLiteral("/etc/passwd"), std::nullopt},
        {QStringLiteral("\\\\server\\share"), std::nullopt},
        {QStringLiteral("~/Library/x"), std::nullopt},
        {QStringLiteral("a/../b"), std::nullopt},
        {QStringLiteral(".."), std::nullopt},
        {QStringLiteral("a\\..\\..\\b"), std::nullopt},
        {QStringLiteral("./."), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QString(), std::nullopt},
    };
    // The input is streamed after the check so a failing row names itself.
    for (const auto& c : cases) {
        EXPECT_EQ(safe_relative_path(c.in), c.out) << c.in.toStdString();
    }
}

// A "~/" prefix is removed. A "/var/mobile/" path yields two forms, the Library-relative one first
// and the full path without its leading slash second.
TEST(CandidatePaths, DevicePathsBecomeLibraryRelativeForms) {
    EXPECT_EQ(candidate_paths(QStringLiteral("~/Library/SMS/Attachments/0a/10/X/IMG.jpeg")),
              QStringList{QStringLiteral("Library/SMS/Attachments/0a/10/X/IMG.jpeg")});
    EXPECT_EQ(
        candidate_paths(QStringLiteral("/var/mobile/Library/SMS/x.db")),
        (QStringList{QStringLiteral("Library/SMS/x.db"), QStringLiteral("var/mobile/Library/SMS/x.db")}));
    // A mixed "/~//" prefix and a backslash still normalise to one plain relative form.
    EXPECT_EQ(candidate_paths(QStringLiteral("/~//Media\\DCIM/1.jpg")),
              QStringList{QStringLiteral("Media/DCIM/1.jpg")});
    // Input that only walks up with "..", or that is empty once its prefix is gone, gives no
    // candidates at all.
    EXPECT_TRUE(candidate_paths(QStringLiteral("../Library/../x")).isEmpty());
    EXPECT_TRUE(candidate_paths(QStringLiteral("~//")).isEmpty());
}

// A plain backup whose manifest exercises the look-up rules, written with either index: the rules are
// the same whichever the backup keeps.
class Lookups : public ::testing::TestWithParam<test::IndexFormat> {
protected:
    // The rows are chosen to exercise the look-up rules. The same path in three domains tests
    // ranking, a folder tests that folders are skipped, a ".." row tests refusal, a_b and axb test
    // the LIKE wildcard, UPPER tests case, and the MEDIA a_b under "other" tests the preferred
    // domain. The last row has a leading space, backslashes and non-ASCII letters, to test
    // normalising.
    void SetUp() override {
        BackupBuilder builder;
        // The parameter chooses Manifest.db or Mbdb, so every TEST_P runs once for each index.
        builder.index_format(GetParam());
        builder.add_file(APP, QStringLiteral("Library/SMS/sms.db"), "app")
            .add_file(HOME, QStringLiteral("Library/SMS/sms.db"), "home")
            .add_file(MEDIA, QStringLiteral("Library/SMS/sms.db"), "media")
            .add_folder(HOME, QStringLiteral("Library/SMS"))
            .add_file(MEDIA, QStringLiteral("Library/SMS/Attachments/0a/10/X/IMG.jpeg"), "jpeg")
            .add_file(MEDIA, QStringLiteral("Library/SMS/../evil/IMG.jpeg"), "unsafe")
            .add_file(HOME, QStringLiteral("Library/Foo/a_b.txt"), "underscore")
            .add_file(HOME, QStringLiteral("Library/Foo/axb.txt"), "x")
            .add_file(HOME, QStringLiteral("Library/Foo/UPPER.TXT"), "upper")
            .add_file(MEDIA, QStringLiteral("Library/Foo/other/a_b.txt"), "media underscore")
            .add_file(HOME, QStringLiteral(" Library\\Foo\\Cr\u00e8me br\u00fbl\u00e9e.JPG"), "odd spelling");
        // Only the folder path is kept; home_ is a member, so the folder stays until the fixture
        // is torn down.
        path_ = builder.write(home_.file(QStringLiteral("backup"))).path;
    }

    test::TempHome home_;
    QString path_;
};

// Each spelling of the query normalises to the same stored path and gives three exact rows ranked
// MEDIA, HOME, APP, both from the manifest and from the cached lookup.
TEST_P(Lookups, ExactMatchesRankMediaThenHomeThenOthers) {
    BackupReader reader(path_);
    const std::vector<ManifestRow> expected{row_of(MEDIA, QStringLiteral("Library/SMS/sms.db")),
                                            row_of(HOME, QStringLiteral("Library/SMS/sms.db")),
                                            row_of(APP, QStringLiteral("Library/SMS/sms.db"))};
    // Built once here and reused across queries; the cached search is static and needs only this
    // table, not the reader.
    const FileLookup lookup = reader.build_file_lookup();
    for (const QString& query :
         {QStringLiteral("Library/SMS/sms.db"), QStringLiteral("/var/mobile/Library/SMS/sms.db"),
          QStringLiteral("~/Library/SMS/sms.db")}) {
        const FileCandidates direct = reader.find_file_candidates(query);
        EXPECT_EQ(direct.match_type, MatchType::Exact) << query.toStdString();
        EXPECT_EQ(direct.rows, expected) << query.toStdString();
        const FileCandidates cached = BackupReader::find_file_candidates_cached(query, &lookup);
        EXPECT_EQ(cached.match_type, MatchType::Exact);
        EXPECT_EQ(cached.rows, expected);
    }
    // find_file returns only the best-ranked row, here the MEDIA one.
    EXPECT_EQ(reader.find_file(QStringLiteral("Library/SMS/sms.db")), expected.front());
    // The last argument is a row limit: 2 keeps the first two of the three ranked rows, and the
    // cached call with 1 keeps only MEDIA.
    EXPECT_EQ(reader.find_file_candidates(QStringLiteral("Library/SMS/sms.db"), std::nullopt, 2).rows.size(),
              2U);
    EXPECT_EQ(BackupReader::find_file_candidates_cached(QStringLiteral("Library/SMS/sms.db"), &lookup,
                                                        std::nullopt, 1)
                  .rows,
              std::vector<ManifestRow>{expected.front()});
}

// With HOME preferred, the exact phase returns only HOME's row, although MEDIA would otherwise
// outrank it.
TEST_P(Lookups, PreferredDomainNarrowsTheExactPhase) {
    BackupReader reader(path_);
    const FileLookup lookup = reader.build_file_lookup();
    const std::vector<ManifestRow> home{row_of(HOME, QStringLiteral("Library/SMS/sms.db"))};
    EXPECT_EQ(reader.find_file_candidates(QStringLiteral("Library/SMS/sms.db"), HOME).rows, home);
    EXPECT_EQ(
        BackupReader::find_file_candidates_cached(QStringLiteral("Library/SMS/sms.db"), &lookup, HOME).rows,
        home);
    EXPECT_EQ(reader.find_file(QStringLiteral("Library/SMS/sms.db"), HOME), home.front());
}

// No stored path equals these queries, so each one falls through to the suffix phase; the two
// implementations agree on ranking but not on case, wildcards or preferred domain.
TEST_P(Lookups, SuffixPhaseDiffersBetweenManifestAndCachedLookup) {
    BackupReader reader(path_);
    const FileLookup lookup = reader.build_file_lookup();

    // Both: a suffix reaches every domain, ranked.
    const FileCandidates direct = reader.find_file_candidates(QStringLiteral("SMS/sms.db"));
    // "SMS/sms.db" ends three stored paths, one per domain, and MEDIA still comes first.
    EXPECT_EQ(direct.match_type, MatchType::Suffix);
    EXPECT_EQ(direct.rows.size(), 3U);
    EXPECT_EQ(direct.rows.front().domain, MEDIA);

    // LIKE ignores ASCII case; the cached lookup compares literally.
    EXPECT_EQ(reader.find_file_candidates(QStringLiteral("foo/upper.txt")).rows,
              std::vector<ManifestRow>{row_of(HOME, QStringLiteral("Library/Foo/UPPER.TXT"))});
    // "foo/upper.txt" differs from "Foo/UPPER.TXT" only in case, so the cached lookup finds
    // nothing at all.
    EXPECT_EQ(BackupReader::find_file_candidates_cached(QStringLiteral("foo/upper.txt"), &lookup).match_type,
              MatchType::None);

    // "_" is a LIKE wildcard; the cached lookup takes it literally.
    const FileCandidates wild = reader.find_file_candidates(QStringLiteral("Foo/a_b.txt"));
    // "_" matches any one character under LIKE, so "axb.txt" comes back beside "a_b.txt", in
    // manifest order.
    EXPECT_EQ(wild.rows, (std::vector<ManifestRow>{row_of(HOME, QStringLiteral("Library/Foo/a_b.txt")),
                                                   row_of(HOME, QStringLiteral("Library/Foo/axb.txt"))}));
    EXPECT_EQ(BackupReader::find_file_candidates_cached(QStringLiteral("Foo/a_b.txt"), &lookup).rows,
              std::vector<ManifestRow>{row_of(HOME, QStringLiteral("Library/Foo/a_b.txt"))});

    // The preferred domain is ignored in the manifest's suffix phase and honoured in the cached one.
    EXPECT_EQ(reader.find_file_candidates(QStringLiteral("a_b.txt"), MEDIA).rows.size(), 3U);
    // The cached phase keeps only the preferred domain's suffix matches, which leaves the single
    // MEDIA row.
    EXPECT_EQ(BackupReader::find_file_candidates_cached(QStringLiteral("a_b.txt"), &lookup, MEDIA).rows,
              std::vector<ManifestRow>{row_of(MEDIA, QStringLiteral("Library/Foo/other/a_b.txt"))});

    // The cached suffix phase goes path by path and stops at the limit.
    EXPECT_EQ(BackupReader::find_file_candidates_cached(QStringLiteral("sms.db"), &lookup, std::nullopt, 2)
                  .rows.size(),
              2U);
}

// A query with "..", a blank query and a path matching nothing all give MatchType::None on both
// routes, never an error.
TEST_P(Lookups, UnsafePathsAndRowsAreNeverReturned) {
    BackupReader reader(path_);
    const FileLookup lookup = reader.build_file_lookup();
    for (const QString& query : {QStringLiteral("Library/SMS/../evil/IMG.jpeg"), QStringLiteral(".."),
                                 QStringLiteral("   "), QStringLiteral("Library/x/nothing-like-this")}) {
        EXPECT_EQ(reader.find_file_candidates(query).match_type, MatchType::None) << query.toStdString();
        EXPECT_EQ(BackupReader::find_file_candidates_cached(query, &lookup).match_type, MatchType::None);
    }
    // "IMG.jpeg" matches the unsafe row by suffix too, but only the safe one comes back.
    const std::vector<ManifestRow> safe{
        row_of(MEDIA, QStringLiteral("Library/SMS/Attachments/0a/10/X/IMG.jpeg"))};
    // The suffix also matches "Library/SMS/../evil/IMG.jpeg"; that stored row fails the safe-path
    // check and is dropped from the result.
    EXPECT_EQ(reader.find_file_candidates(QStringLiteral("IMG.jpeg")).rows, safe);
    EXPECT_EQ(BackupReader::find_file_candidates_cached(QStringLiteral("IMG.jpeg"), &lookup).rows, safe);
    // A null lookup pointer is accepted and answers None.
    EXPECT_EQ(
        BackupReader::find_file_candidates_cached(QStringLiteral("Library/SMS/sms.db"), nullptr).match_type,
        MatchType::None);
}

TEST_P(Lookups, FileLookupGroupsUsableRowsUnderTheirSafePath) {
    BackupReader reader(path_);
    const FileLookup lookup = reader.build_file_lookup();
    // Seven paths: sms.db, which holds three rows, plus six single-row files, nine rows in all.
    // The folder and the ".." row are not counted.
    EXPECT_EQ(lookup.paths().size(), 7);
    EXPECT_EQ(lookup.row_count(), 9);
    // A stored path in another spelling is grouped under its normal form and kept as stored.
    const QString stored = QStringLiteral(" Library\\Foo\\Cr\u00e8me br\u00fbl\u00e9e.JPG");
    // The key is the normalised spelling, but the row keeps the stored relative_path with its
    // leading space and backslashes.
    EXPECT_EQ(lookup.exact(QStringLiteral("Library/Foo/Cr\u00e8me br\u00fbl\u00e9e.JPG")),
              std::vector<ManifestRow>{row_of(HOME, stored)});
    EXPECT_EQ(BackupReader::find_file_candidates_cached(
                  QStringLiteral("~/Library/Foo/Cr\u00e8me br\u00fbl\u00e9e.JPG"), &lookup)
                  .rows,
              std::vector<ManifestRow>{row_of(HOME, stored)});
    // sms.db was added first, so it heads paths().
    EXPECT_EQ(lookup.paths().first(), QStringLiteral("Library/SMS/sms.db"))
        << "paths keep the manifest's order";
    EXPECT_EQ(lookup.exact(QStringLiteral("Library/SMS/sms.db")).size(), 3U);
    EXPECT_FALSE(lookup.contains(QStringLiteral("Library/SMS"))) << "folders are not files";
    EXPECT_FALSE(lookup.contains(QStringLiteral("evil/IMG.jpeg")));
    EXPECT_TRUE(lookup.exact(QStringLiteral("evil/IMG.jpeg")).empty());
}

// The name generator labels each instance Mbdb or ManifestDb, so a failure shows which index
// format it came from.
INSTANTIATE_TEST_SUITE_P(Indexes, Lookups,
                         ::testing::Values(test::IndexFormat::ManifestDb, test::IndexFormat::Mbdb),
                         [](const ::testing::TestParamInfo<test::IndexFormat>& format) {
                             return std::string(format.param == test::IndexFormat::Mbdb ? "Mbdb"
                                                                                        : "ManifestDb");
                         });

TEST(FileLookup, KeepsEveryRowOfEveryPathInManifestOrder) {
    // FileLookup is filled by hand here, with no backup behind it: add takes the key path and the
    // row separately.
    FileLookup lookup;
    const QString odd_path = QStringLiteral("Library/Caf\u00e9/cr\u00e8me  br\u00fbl\u00e9e.jpg");
    // Enough paths to outgrow the first table several times, each with two rows.
    for (int i = 0; i < 5000; ++i) {
        const QString path = QStringLiteral("Media/DCIM/%1.JPG").arg(i);
        lookup.add(path, row_of(MEDIA, path));
        // This row is added under the normal key, though its own relative_path is spelled with
        // "//" and "./"; exact returns it as stored, after the MEDIA row added first.
        lookup.add(path, ManifestRow{QStringLiteral("id-%1").arg(i), APP,
                                     QStringLiteral("Media//DCIM/./%1.JPG").arg(i)});
    }
    // The row has an empty domain and a non-ASCII identifier; both are kept as given.
    lookup.add(odd_path, ManifestRow{QStringLiteral("\u00e9t\u00e9"), QString(), odd_path});
    EXPECT_EQ(lookup.path_count(), 5001);
    EXPECT_EQ(lookup.row_count(), 10001);
    EXPECT_EQ(lookup.path(0), QStringLiteral("Media/DCIM/0.JPG"));
    EXPECT_EQ(lookup.paths().last(), odd_path);
    EXPECT_EQ(lookup.exact(QStringLiteral("Media/DCIM/4321.JPG")),
              (std::vector<ManifestRow>{
                  row_of(MEDIA, QStringLiteral("Media/DCIM/4321.JPG")),
                  ManifestRow{QStringLiteral("id-4321"), APP, QStringLiteral("Media//DCIM/./4321.JPG")}}));
    EXPECT_EQ(lookup.exact(odd_path),
              (std::vector<ManifestRow>{ManifestRow{QStringLiteral("\u00e9t\u00e9"), QString(), odd_path}}));
    // The loop stops at 4999, so 5000 was never added.
    EXPECT_FALSE(lookup.contains(QStringLiteral("Media/DCIM/5000.JPG")));
    // contains compares exactly: a lower-case spelling of a stored path is not found.
    EXPECT_FALSE(lookup.contains(QStringLiteral("media/dcim/1.jpg")));
    // The suffix search also works when the last segment has non-ASCII letters.
    EXPECT_EQ(
        BackupReader::find_file_candidates_cached(QStringLiteral("br\u00fbl\u00e9e.jpg"), &lookup).match_type,
        MatchType::Suffix);
}

// The suffix phase answers from the paths sharing the candidate's last segment; it must give exactly what
// comparing the candidate against every path in order gives.
TEST(FileLookup, SuffixPhaseMatchesAWalkOverEveryPath) {
    // paths is the reference list: each distinct path once, in the order it was first added.
    FileLookup lookup;
    QStringList paths;
    const QStringList names = {QStringLiteral("IMG.jpg"), QStringLiteral("xIMG.jpg"),
                               QStringLiteral("other.png")};
    for (int i = 0; i < 3000; ++i) {
        // The three choices repeat with periods 7, 5 or 11, and 3, so paths recur often. For
        // example i = 0 gives "Library/SMS/Ax/IMG.jpg", i = 1 gives "Media/x1/xIMG.jpg" and i = 35
        // gives "Library/SMS/Ax/other.png".
        const QString path = QStringLiteral("%1/%2/%3")
                                 .arg(i % 7 == 0 ? QStringLiteral("Library/SMS") : QStringLiteral("Media"))
                                 .arg(i % 5 == 0 ? QStringLiteral("Ax") : QStringLiteral("x%1").arg(i % 11))
                                 .arg(names[i % names.size()]);
        // contains is checked before add so the reference records a path only on first sight,
        // matching the order the lookup keeps.
        if (!lookup.contains(path)) {
            paths.append(path);
        }
        // Even i gives MEDIA and odd i gives HOME. A recurring path can therefore receive the same
        // row more than once, which the reference below removes.
        lookup.add(path, row_of(i % 2 == 0 ? MEDIA : HOME, path));
    }
    // The reference uses a plain string endsWith, so "x/IMG.jpg" also matches ".../Ax/IMG.jpg",
    // and "IMG.jpg" also matches paths ending in "xIMG.jpg"; the lookup must agree.
    // "nowhere/IMG.jpg" matches nothing.
    for (const QString& query :
         {QStringLiteral("x/IMG.jpg"), QStringLiteral("x3/IMG.jpg"), QStringLiteral("IMG.jpg"),
          QStringLiteral("SMS/Ax/xIMG.jpg"), QStringLiteral("nowhere/IMG.jpg")}) {
        for (const int limit : {1, 7, 20}) {
            // Every path in order, its rows of the preferred domain, repeated rows once, up to the limit.
            std::vector<ManifestRow> wanted;
            for (const QString& path : paths) {
                if (!path.endsWith(query)) {
                    continue;
                }
                for (const ManifestRow& row : lookup.exact(path)) {
                    // The same filter the cached search is expected to apply: MEDIA rows only,
                    // each distinct row once, no more than the limit.
                    if (row.domain == MEDIA && wanted.size() < static_cast<std::size_t>(limit) &&
                        std::find(wanted.begin(), wanted.end(), row) == wanted.end()) {
                        wanted.push_back(row);
                    }
                }
            }
            const FileCandidates found =
                BackupReader::find_file_candidates_cached(query, &lookup, MEDIA, limit);
            EXPECT_EQ(found.rows, wanted) << query.toStdString() << " limit " << limit;
            // Suffix is expected exactly when at least one row is wanted, and None otherwise.
            EXPECT_EQ(found.match_type, wanted.empty() ? MatchType::None : MatchType::Suffix)
                << query.toStdString();
        }
    }
}

// The lookup's room must follow the number of rows, whatever rowid values the manifest holds.
TEST(FileLookup, IsSizedByTheRowsNotByTheLargestRowid) {
    test::TempHome home;
    const auto built = BackupBuilder()
                           .add_file(HOME, QStringLiteral("Library/SMS/sms.db"), "x")
                           .write(home.file(QStringLiteral("backup")));
    // rewrite_manifest hands the built backup's Manifest.db to the callback, which gives the only
    // row a very large rowid.
    test::rewrite_manifest(
        built, [](SqliteDb& db) { db.exec(QStringLiteral("UPDATE Files SET rowid = 2147483648")); });
    BackupReader reader(built.path);
    const FileLookup lookup = reader.build_file_lookup();
    EXPECT_EQ(lookup.row_count(), 1);
    EXPECT_LT(lookup.capacity(), 1000) << "one row sets aside room for a handful, not for two billion";
}

TEST(PlainManifest, QueriesLeaveTheBackupFolderUntouched) {
    test::TempHome home;
    BackupBuilder builder;
    builder.add_file(HOME, QStringLiteral("Library/SMS/sms.db"), "x")
        .add_folder(HOME, QStringLiteral("Library"));
    // Characters that mean something in a database URI must not change which file is opened.
    const QString path = builder.write(home.file(QStringLiteral("backup #1 ?x=y&100% ü"))).path;
    const auto before = snapshot(path);

    BackupReader reader(path);
    EXPECT_FALSE(reader.encrypted());
    // Parameters are bound in order to the "?" placeholders. The file row has flags 1, and the
    // folder row added above has flags 2, as the ORDER BY result below shows.
    const auto row = reader.manifest_query_one(
        QStringLiteral("SELECT fileID, domain FROM Files WHERE relativePath = ? AND flags = ?"),
        {QStringLiteral("Library/SMS/sms.db"), 1});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, (QVariantList{backup_file_id(HOME, QStringLiteral("Library/SMS/sms.db")), HOME}));
    // A query that finds no row gives nullopt, not an error.
    EXPECT_FALSE(
        reader.manifest_query_one(QStringLiteral("SELECT 1 FROM Files WHERE flags = 99")).has_value());
    // Integer columns come back as qint64 inside each QVariantList.
    EXPECT_EQ(reader.manifest_query_all(QStringLiteral("SELECT flags FROM Files ORDER BY flags")),
              (std::vector<QVariantList>{{qint64{1}}, {qint64{2}}}));
    // Both a bad column and a write statement throw SqliteError; the DELETE fails, so the manifest
    // still holds both rows.
    EXPECT_THROW(reader.manifest_query_all(QStringLiteral("SELECT nope FROM Files")), SqliteError);
    EXPECT_THROW(reader.manifest_query_all(QStringLiteral("DELETE FROM Files")), SqliteError);

    EXPECT_EQ(snapshot(path), before) << "no -wal/-shm files, no changes";
}

TEST(PlainManifest, ChangesStillInTheWriteAheadLogAreSeenWithoutTouchingTheBackup) {
    test::TempHome home;
    // The source backup is a second folder, so the backup under test is only ever read.
    const QString source =
        BackupBuilder().add_file(HOME, QStringLiteral("a"), "a").write(home.file(QStringLiteral("src"))).path;
    const QString path = home.file(QStringLiteral("backup"));
    QDir().mkpath(path);
    {
        // Leave a committed row in the log only, as a connection that never checkpointed would.
        auto db = SqliteDb::open(source + QStringLiteral("/Manifest.db"), SqliteDb::Mode::ReadWrite);
        // With automatic checkpoints off, the inserted row stays in Manifest.db-wal and is not
        // written into Manifest.db.
        db.exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
        db.exec(QStringLiteral("INSERT INTO Files VALUES ('%1', 'HomeDomain', 'b', 1, NULL)")
                    .arg(backup_file_id(HOME, QStringLiteral("b"))));
        // The copies are taken while the connection is still open, so the copied log still holds
        // the new row; whatever happens to the source when it closes does not reach these copies.
        for (const QString& name : {QStringLiteral("Manifest.plist"), QStringLiteral("Manifest.db"),
                                    QStringLiteral("Manifest.db-wal")}) {
            ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + name, path + QLatin1Char('/') + name))
                << name.toStdString();
        }
    }
    // Ensures the log really holds data, or the test would not reach the log at all.
    ASSERT_GT(QFileInfo(path + QStringLiteral("/Manifest.db-wal")).size(), 0);
    const auto before = snapshot(path);
    BackupReader reader(path);
    // Two rows: "a" from the builder and "b" seen only through the copied log.
    EXPECT_EQ(reader.manifest_query_one(QStringLiteral("SELECT COUNT(*) FROM Files"))->at(0).toInt(), 2);
    EXPECT_EQ(reader.find_file(QStringLiteral("b")), row_of(HOME, QStringLiteral("b")));
    // Reading through the log created, changed and removed nothing in the backup folder.
    EXPECT_EQ(snapshot(path), before);

    // The private copy is made once per reader, not for every query: the log is not read again.
    ASSERT_TRUE(QFile::remove(path + QStringLiteral("/Manifest.db-wal")));
    EXPECT_EQ(reader.find_file(QStringLiteral("b")), row_of(HOME, QStringLiteral("b")));
    EXPECT_EQ(reader.manifest_query_all(QStringLiteral("SELECT relativePath FROM Files ORDER BY 1")),
              (std::vector<QVariantList>{{QStringLiteral("a")}, {QStringLiteral("b")}}));
}

TEST(Extraction, CopiesBytesTimesAndPermissionsFromEitherLayout) {
    // TwoLevel stores a payload under a folder named by the first two characters of its
    // identifier; Flat stores it directly in the backup folder.
    for (const auto layout : {test::PayloadLayout::TwoLevel, test::PayloadLayout::Flat}) {
        test::TempHome home;
        // 3 MiB and 5 random bytes, so any lost, repeated or reordered part of the copy shows in
        // the byte comparison.
        const QByteArray content = test::random_bytes(3 * 1024 * 1024 + 5);
        const QString path =
            BackupBuilder()
                .layout(layout)
                .add_file(MEDIA, QStringLiteral("Library/SMS/Attachments/ab/cd/IMG.heic"), content)
                .write(home.file(QStringLiteral("backup")))
                .path;
        const QString id = backup_file_id(MEDIA, QStringLiteral("Library/SMS/Attachments/ab/cd/IMG.heic"));
        // Where the builder put the payload for this layout; its time and permissions are set
        // here, so the extraction must carry them over.
        const QString stored = layout == test::PayloadLayout::TwoLevel
                                   ? path + QStringLiteral("/") + id.left(2) + QStringLiteral("/") + id
                                   : path + QStringLiteral("/") + id;
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(1577836800);
        {
            QFile file(stored);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
            ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup));
        }

        BackupReader reader(path);
        const QString destination = home.file(QStringLiteral("out/deep/IMG.heic"));
        // The destination already exists with other contents and must be replaced, not appended to
        // or refused.
        test::write_file(destination, "stale content to be replaced");
        // The device form with "~/" is normalised before look-up, and the return value is the
        // destination path.
        EXPECT_EQ(
            reader.extract_file(QStringLiteral("~/Library/SMS/Attachments/ab/cd/IMG.heic"), destination),
            destination);
        EXPECT_EQ(test::read_file(destination), content);
        const QFileInfo out(destination);
        EXPECT_EQ(out.lastModified(), modified);
        EXPECT_EQ(out.permissions() & QFileDevice::Permissions(0x7077),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        // Only the result is in out/deep, so no temporary file remains beside it.
        EXPECT_EQ(QDir(home.file(QStringLiteral("out/deep"))).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "no temporary file left beside the result";
        // resolved_stored_file gives the canonical path of the stored payload, whichever layout
        // holds it.
        EXPECT_EQ(reader.resolved_stored_file(id), QFileInfo(stored).canonicalFilePath());
    }
}

TEST(Extraction, RefusesBadRowsBeforeTouchingTheBackup) {
    test::TempHome home;
    BackupBuilder builder;
    builder.add_file(HOME, QStringLiteral("Library/ok.txt"), "ok")
        .add_file(HOME, QStringLiteral("Library/missing.txt"), "gone");
    // This row stays in the manifest but no payload file is written for it.
    builder.entries().back().store_payload = false;
    // The "%1" in the name checks that the error message is not built by filling a placeholder
    // inside the name.
    builder.add_file(HOME, QStringLiteral("Library/emptied %1.txt"), "12345");
    const QString path = builder.write(home.file(QStringLiteral("backup"))).path;
    const QString emptied_id = backup_file_id(HOME, QStringLiteral("Library/emptied %1.txt"));
    // The payload is made empty while the manifest still records five bytes for it.
    test::write_file(path + u'/' + emptied_id.left(2) + u'/' + emptied_id, "");
    const QString outside = home.file(QStringLiteral("secret.txt"));
    test::write_file(outside, "outside the backup");
    const QString ok_id = backup_file_id(HOME, QStringLiteral("Library/ok.txt"));
    // Three hand-made 40-character identifiers: one linked out of the backup under "11/", one
    // linked flat to ok's payload inside the backup, and one that is a folder under "33/".
    const QString link_out = QStringLiteral("1111111111111111111111111111111111111111");
    const QString link_in = QStringLiteral("2222222222222222222222222222222222222222");
    const QString folder = QStringLiteral("3333333333333333333333333333333333333333");
    QDir().mkpath(path + QStringLiteral("/11"));
    ASSERT_TRUE(QFile::link(outside, path + QStringLiteral("/11/") + link_out));
    ASSERT_TRUE(QFile::link(path + QStringLiteral("/") + ok_id.left(2) + QStringLiteral("/") + ok_id,
                            path + QStringLiteral("/") + link_in));
    QDir().mkpath(path + QStringLiteral("/33/") + folder);

    // Each row must fail before anything is read or written. A missing row is NotFound. A ".." or
    // absolute relative path is InvalidData. So is an identifier holding a path, with 39 or 41
    // characters, or with a "g". A missing payload and an empty one are NotFound, and a link
    // leading out or a folder is InvalidData.
    const struct {
        std::optional<ManifestRow> row;
        QString message;
        ErrorKind kind;
    } cases[] = {
        {std::nullopt, QStringLiteral("Invalid backup manifest row"), ErrorKind::NotFound},
        {ManifestRow{ok_id, HOME, QStringLiteral("../ok.txt")},
         QStringLiteral("Unsafe attachment path in backup manifest"), ErrorKind::InvalidData},
        {ManifestRow{ok_id, HOME, QStringLiteral("/etc/ok.txt")},
         QStringLiteral("Unsafe attachment path in backup manifest"), ErrorKind::InvalidData},
        {ManifestRow{QStringLiteral("../../secret.txt"), HOME, QStringLiteral("a")},
         QStringLiteral("Invalid backup file identifier"), ErrorKind::InvalidData},
        {ManifestRow{ok_id.left(39), HOME, QStringLiteral("a")},
         QStringLiteral("Invalid backup file identifier"), ErrorKind::InvalidData},
        {ManifestRow{ok_id + QStringLiteral("0"), HOME, QStringLiteral("a")},
         QStringLiteral("Invalid backup file identifier"), ErrorKind::InvalidData},
        {ManifestRow{ok_id.left(39) + QStringLiteral("g"), HOME, QStringLiteral("a")},
         QStringLiteral("Invalid backup file identifier"), ErrorKind::InvalidData},
        {row_of(HOME, QStringLiteral("Library/missing.txt")),
         QStringLiteral("Data file not found for Library/missing.txt"), ErrorKind::NotFound},
        // The recorded size goes in beside the name, never into a placeholder the name holds.
        {row_of(HOME, QStringLiteral("Library/emptied %1.txt")),
         QStringLiteral("Data file for Library/emptied %1.txt is empty, though the backup records 5 bytes"),
         ErrorKind::NotFound},
        {ManifestRow{link_out, HOME, QStringLiteral("a")},
         QStringLiteral("Backup file resolves outside the selected backup"), ErrorKind::InvalidData},
        {ManifestRow{folder, HOME, QStringLiteral("a")},
         QStringLiteral("Backup attachment candidate is not a regular file"), ErrorKind::InvalidData},
    };
    BackupReader reader(path);
    const auto before = snapshot(path);
    for (const auto& c : cases) {
        // The same destination serves every case, and it must not exist after any of them.
        const QString destination = home.file(QStringLiteral("out/file"));
        // error_of runs the call and returns the Error it throws.
        const Error error = error_of([&] { reader.extract_manifest_row(c.row, destination); });
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.kind(), c.kind) << c.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(destination)) << c.message.toStdString();
    }
    // None of the refused rows changed the backup folder.
    EXPECT_EQ(snapshot(path), before);
    // Two values are too few for a row and give nullopt. With four, a null domain becomes an empty
    // QString and the fourth value is ignored.
    EXPECT_FALSE(manifest_row_from_values({QStringLiteral("id"), HOME}).has_value());
    EXPECT_EQ(manifest_row_from_values({QStringLiteral("id"), QVariant(), QStringLiteral("p"), 1}),
              (ManifestRow{QStringLiteral("id"), QString(), QStringLiteral("p")}));

    // A link that stays inside the backup is fine.
    reader.extract_manifest_row(ManifestRow{link_in, HOME, QStringLiteral("a")},
                                home.file(QStringLiteral("out/in")));
    // link_in resolves to ok's payload inside the backup, so its bytes are copied.
    EXPECT_EQ(test::read_file(home.file(QStringLiteral("out/in"))), QByteArray("ok"));
    // Neither a link that leads out of the backup nor a traversal identifier resolves to a stored
    // file.
    EXPECT_FALSE(reader.resolved_stored_file(link_out).has_value());
    EXPECT_FALSE(reader.resolved_stored_file(QStringLiteral("../../secret.txt")).has_value());
}

// The lookup for a path the backup lacks fails with NotFound, and the message is the requested
// path itself.
TEST(Extraction, MissingFileIsNotFoundWithTheRequestedPath) {
    test::TempHome home;
    const QString path = BackupBuilder()
                             .add_file(HOME, QStringLiteral("Library/a"), "a")
                             .write(home.file(QStringLiteral("backup")))
                             .path;
    BackupReader reader(path);
    const QString destination = home.file(QStringLiteral("work/x/sms.db-wal"));
    const Error error =
        error_of([&] { reader.extract_file(QStringLiteral("Library/SMS/sms.db-wal"), destination, HOME); });
    EXPECT_EQ(error.kind(), ErrorKind::NotFound);
    EXPECT_EQ(error.message(), QStringLiteral("Library/SMS/sms.db-wal"));
    // The destination's parent folders are made before the look-up fails, yet no file is written.
    EXPECT_TRUE(QFileInfo(home.file(QStringLiteral("work/x"))).isDir()) << "parent folders come first";
    EXPECT_FALSE(QFileInfo::exists(destination));
}

TEST(Opening, EncryptedBackupWithoutPasswordFailsBeforeReadingAnything) {
    test::TempHome home;
    // A damaged keybag and no manifest at all: the password is asked for before either is looked at.
    const QString path = home.file(QStringLiteral("backup"));
    // The plist marks the backup encrypted and carries a junk keybag; there is no Manifest.db.
    test::write_file(path + QStringLiteral("/Manifest.plist"),
                     to_binary_plist(QVariantMap{{QStringLiteral("IsEncrypted"), true},
                                                 {QStringLiteral("BackupKeyBag"), QByteArray("junk")}}));
    // No password and an empty password both fail with the same request for a password.
    for (const std::optional<QString>& password :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        const Error error = error_of([&] { BackupReader reader(path, password); });
        EXPECT_EQ(error.message(), QStringLiteral("This backup is encrypted. Enter the backup password."));
        EXPECT_EQ(error.kind(), ErrorKind::InvalidData);
    }
    // A plain backup is not touched at opening, not even when its manifest is missing.
    const QString plain = home.file(QStringLiteral("plain"));
    QDir().mkpath(plain);
    // The password is ignored for a plain backup. The constructor succeeds without reading the
    // missing manifest, and the first query throws instead.
    BackupReader reader(plain, QStringLiteral("ignored"));
    EXPECT_FALSE(reader.encrypted());
    EXPECT_THROW(reader.manifest_query_one(QStringLiteral("SELECT 1 FROM Files")), SqliteError);
    // The failed query did not create an empty Manifest.db.
    EXPECT_FALSE(QFileInfo::exists(plain + QStringLiteral("/Manifest.db")));
}

// A damaged Manifest.db or Manifest.plist fails with a sentence that names the backup, SQLite's words
// below it; either of them linked from outside the backup folder is never read.
TEST(Opening, DamagedOrOutsideManifestsFailWithASentence) {
    test::TempHome home;
    const QString outside = home.file(QStringLiteral("elsewhere"));
    // The donor backup sits outside every folder under test; its Manifest.db and a separate plist
    // become link targets.
    const BuiltBackup donor = BackupBuilder()
                                  .add_file(HOME, QStringLiteral("Library/a"), "a")
                                  .write(outside + QStringLiteral("/donor"));
    const QString outside_plist = outside + QStringLiteral("/Manifest.plist");
    // This plist is well formed and says not encrypted, so only its position outside the backup
    // can cause the refusal.
    test::write_file(outside_plist, to_binary_plist(QVariantMap{{QStringLiteral("IsEncrypted"), false}}));
    const QByteArray manifest = test::read_file(donor.path + QStringLiteral("/Manifest.db"));
    QByteArray malformed = manifest;
    // Page 2 onwards (the Files table) overwritten: the header still says SQLite.
    for (qsizetype i = 4096; i < malformed.size(); ++i) {
        malformed[i] = static_cast<char>(0xA5);
    }
    const QString damaged = QStringLiteral("is damaged or is not a backup manifest");
    const QString linked = QStringLiteral("is a link to a place outside the backup");
    // Each case spoils one freshly built backup. expected must appear in the first paragraph of
    // the message, and detail is the text after the blank line, or empty when there is none.
    const struct {
        const char* name;
        std::function<void(const QString& folder)> spoil;
        QString expected;
        QString detail; // empty: none
    } cases[] = {
        {"not a database",
         [](const QString& f) {
             test::write_file(f + QStringLiteral("/Manifest.db"), QByteArray(4096, 'x'));
         },
         damaged, QStringLiteral("file is not a database")},
        {"no Files table",
         [](const QString& f) {
             // Replaced with a valid database that has no Files table.
             QFile::remove(f + QStringLiteral("/Manifest.db"));
             SqliteDb::open(f + QStringLiteral("/Manifest.db"), SqliteDb::Mode::ReadWriteCreate)
                 .exec(QStringLiteral("CREATE TABLE Other (x)"));
         },
         damaged, QStringLiteral("no such table: Files")},
        {"malformed",
         [&](const QString& f) { test::write_file(f + QStringLiteral("/Manifest.db"), malformed); }, damaged,
         QStringLiteral("database disk image is malformed")},
        {"manifest linked from outside",
         [&](const QString& f) {
             QFile::remove(f + QStringLiteral("/Manifest.db"));
             QFile::link(donor.path + QStringLiteral("/Manifest.db"), f + QStringLiteral("/Manifest.db"));
         },
         linked,
         {}},
        {"Manifest.plist linked from outside",
         [&](const QString& f) {
             QFile::remove(f + QStringLiteral("/Manifest.plist"));
             QFile::link(outside_plist, f + QStringLiteral("/Manifest.plist"));
         },
         linked,
         {}},
        {"Manifest.plist damaged",
         [](const QString& f) {
             test::write_file(f + QStringLiteral("/Manifest.plist"), "bplist00 damaged");
         },
         QStringLiteral("Manifest.plist of the backup in"),
         {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new backup per case, numbered backup0, backup1 and so on, so one spoiled folder never
        // affects the next.
        const QString folder = BackupBuilder()
                                   .add_file(HOME, QStringLiteral("Library/a"), "a")
                                   .write(home.file(QStringLiteral("backup%1").arg(n++)))
                                   .path;
        c.spoil(folder);
        const Error error = error_of([&] {
            BackupReader reader(folder);
            // build_file_lookup forces the manifest to be read, since a plain backup's constructor
            // does not read it.
            reader.build_file_lookup();
        });
        // The first paragraph must name the backup folder in native separators and end with a full
        // stop.
        const QString sentence = error.message().section(QStringLiteral("\n\n"), 0, 0);
        EXPECT_TRUE(sentence.contains(c.expected)) << c.name << ": " << error.message().toStdString();
        EXPECT_TRUE(sentence.contains(QDir::toNativeSeparators(folder))) << c.name;
        EXPECT_TRUE(sentence.endsWith(u'.')) << c.name;
        // Every paragraph after the first; empty when the message has a single sentence.
        EXPECT_EQ(error.message().section(QStringLiteral("\n\n"), 1), c.detail) << c.name;
    }

    // An encrypted backup's manifests are confined the same way.
    test::BackupEncryption encryption;
    encryption.password = QStringLiteral("pw");
    const BuiltBackup encrypted = BackupBuilder()
                                      .encrypt(encryption)
                                      .add_file(HOME, QStringLiteral("Library/a"), "a")
                                      .write(home.file(QStringLiteral("encrypted")));
    QFile::rename(encrypted.path + QStringLiteral("/Manifest.db"), outside + QStringLiteral("/enc.db"));
    QFile::link(outside + QStringLiteral("/enc.db"), encrypted.path + QStringLiteral("/Manifest.db"));
    const Error error = error_of([&] { BackupReader reader(encrypted.path, QStringLiteral("pw")); });
    EXPECT_TRUE(error.message().contains(linked)) << error.message().toStdString();
}

TEST(ValidateSmsDatabase, ReportsEachProblemInOneSentence) {
    test::TempHome home;
    // Runs the SQL in a newly created database file and returns its path.
    auto make_db = [&](const QString& name, const QString& sql) {
        const QString path = home.file(name);
        auto db = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
        db.exec(sql);
        return path;
    };
    const QString good = home.file(QStringLiteral("good.db"));
    // minimal_sms_db(3, 2) gives three messages and two chats, the counts expected below.
    test::write_file(good, test::minimal_sms_db(3, 2));
    const QString empty = home.file(QStringLiteral("empty.db"));
    test::write_file(empty, QByteArray());
    const QString junk = home.file(QStringLiteral("junk.db"));
    test::write_file(junk, QByteArray(8192, 'x'));
    // A table named "Handle" satisfies the handle requirement: the error below lists only chat and
    // message as missing.
    const QString handle_only =
        make_db(QStringLiteral("handle.db"), QStringLiteral("CREATE TABLE Handle(id)"));
    // A NULL in a column the schema now declares NOT NULL: quick_check reports it.
    const QString broken = make_db(
        QStringLiteral("broken.db"),
        QStringLiteral(
            "CREATE TABLE chat(a); CREATE TABLE handle(a); CREATE TABLE message(a);"
            "INSERT INTO message VALUES (NULL); PRAGMA writable_schema = ON;"
            "UPDATE sqlite_master SET sql = 'CREATE TABLE message(a NOT NULL)' WHERE name = 'message';"));

    // The layout of iOS 5 and older: its message groups are its chats. A group table alone, without
    // messages, is nothing of the kind.
    const QString older =
        make_db(QStringLiteral("older.db"),
                QStringLiteral("CREATE TABLE message(address, date, text);"
                               "CREATE TABLE msg_group(type); INSERT INTO msg_group VALUES (0);"
                               "INSERT INTO message VALUES ('+1', 1331431689, 'hi');"
                               "INSERT INTO message VALUES ('+1', 1331431690, 'ho');"));
    const QString groups_only =
        make_db(QStringLiteral("groups.db"), QStringLiteral("CREATE TABLE msg_group(a)"));

    // Both layouts validate, with quick_check "ok" and the counts each database was built with.
    for (const auto& [path, messages, chats] : {std::tuple{good, 3, 2}, std::tuple{older, 2, 1}}) {
        const SmsDatabaseValidation result = validate_sms_database(path);
        EXPECT_EQ(result.message_count, messages);
        EXPECT_EQ(result.chat_count, chats);
        EXPECT_EQ(result.quick_check, QStringLiteral("ok"));
    }

    // An absent path, a folder and an empty file all give the same missing-or-empty sentence.
    // Unreadable bytes give SQLite's own text after a colon, and missing tables are listed in a
    // fixed order. Every failure is ErrorKind::General.
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {home.file(QStringLiteral("absent.db")),
         QStringLiteral("The Messages database is missing or empty.")},
        {home.path(), QStringLiteral("The Messages database is missing or empty.")},
        {empty, QStringLiteral("The Messages database is missing or empty.")},
        {junk, QStringLiteral("The Messages database could not be read as SQLite: file is not a database")},
        {handle_only, QStringLiteral("Messages database is missing required table(s): chat, message")},
        {broken, QStringLiteral("SQLite quick_check failed: NULL value in message.a")},
        {groups_only,
         QStringLiteral("Messages database is missing required table(s): chat, handle, message")},
    };
    for (const auto& c : cases) {
        const Error error = error_of([&] { validate_sms_database(c.path); });
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.kind(), ErrorKind::General);
    }
}

TEST(RealManifest, FindsTheMessagesDatabaseOfAnIos14Backup) {
    // The test is skipped when the sample files are not available on this machine.
    QB_REALDATA_OR_SKIP(manifest, "mvt-project-mvt/tests/artifacts/ios_backup/Manifest.db");
    QB_REALDATA_OR_SKIP(
        sms, "mvt-project-mvt/tests/artifacts/ios_backup/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    test::TempHome home;
    const QString path = home.file(QStringLiteral("backup"));
    // Only the manifest and the Messages payload are copied, under the two-level layout, with a
    // minimal plist saying the backup is not encrypted.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/3d")));
    ASSERT_TRUE(QFile::copy(manifest, path + QStringLiteral("/Manifest.db")));
    ASSERT_TRUE(QFile::copy(sms, path + QStringLiteral("/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28")));
    test::write_file(path + QStringLiteral("/Manifest.plist"),
                     to_xml_plist(QVariantMap{{QStringLiteral("IsEncrypted"), false}}));
    const auto before = snapshot(path);

    BackupReader reader(path);
    // The sample manifest holds 1089 file rows.
    EXPECT_EQ(reader.manifest_query_one(QStringLiteral("SELECT COUNT(*) FROM Files WHERE flags = 1"))
                  ->at(0)
                  .toInt(),
              1089);
    // The device path with HOME preferred finds the Messages database row through both the
    // manifest and the cached lookup.
    const auto row = reader.find_file(QStringLiteral("/var/mobile/Library/SMS/sms.db"), HOME);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->file_id, QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    const FileLookup lookup = reader.build_file_lookup();
    EXPECT_EQ(
        BackupReader::find_file_candidates_cached(QStringLiteral("Library/SMS/sms.db"), &lookup, HOME).rows,
        std::vector<ManifestRow>{*row});
    // No file path equals or ends with "Library/SMS", and its own rows are folders, so nothing
    // matches.
    EXPECT_EQ(BackupReader::find_file_candidates_cached(QStringLiteral("Library/SMS"), &lookup).match_type,
              MatchType::None)
        << "the Library/SMS rows are folders";

    // Every file record of the real manifest reads as an MBFile archive with its size.
    int records = 0;
    for (const QVariantList& values :
         reader.manifest_query_all(QStringLiteral("SELECT file FROM Files WHERE flags = 1"))) {
        // Each file column of the sample parses as an MBFile archive carrying a size.
        const auto record = parse_mbfile(values.at(0).toByteArray());
        ASSERT_TRUE(record.has_value());
        EXPECT_TRUE(record->size.has_value());
        ++records;
    }
    EXPECT_EQ(records, 1089);
    const auto sms_record = parse_mbfile(
        reader.manifest_query_one(QStringLiteral("SELECT file FROM Files WHERE fileID = ?"), {row->file_id})
            ->at(0)
            .toByteArray());
    // The record of the Messages database gives its size and protection class.
    EXPECT_EQ(sms_record->size, 278528);
    EXPECT_EQ(sms_record->protection_class, 4);

    // The sample's Messages database was cut down to two tables.
    const QString extracted = reader.extract_file(QStringLiteral("Library/SMS/sms.db"),
                                                  home.file(QStringLiteral("work/sms.db")), HOME);
    // The record says 278528 bytes but 28672 come out, and the extraction still succeeds; above, a
    // size mismatch was refused only for an empty payload.
    EXPECT_EQ(test::read_file(extracted).size(), 28672);
    const Error error = error_of([&] { validate_sms_database(extracted); });
    // The cut-down sample has no chat table, so validation reports it as the one missing table.
    EXPECT_EQ(error.message(), QStringLiteral("Messages database is missing required table(s): chat"));
    // Querying, looking up and extracting changed nothing in the copied backup.
    EXPECT_EQ(snapshot(path), before);
}

} // namespace
} // namespace qb
