/*
 * Tests the encrypted-backup code end to end: keybag parsing and unlocking, reading the archived
 * per-file records, decrypting one file of a real legacy backup by hand, and reading synthetic
 * backups through BackupReader and EncryptedBackup. Small helpers at the top give hex decoding,
 * little-endian integers, a low-cost encryption setting and a sorted file listing. Most tests
 * build a backup with BackupBuilder inside a TempHome folder, optionally damage one part of it,
 * then check either the exact bytes that come back or the exact error sentence and ErrorKind.
 * Tests that need real data skip through QB_REALDATA_OR_SKIP when the fixture is absent.
 */
#include "backup/backup_reader.h"
#include "backup/encrypted/crypto.h"
#include "backup/encrypted/encrypted_backup.h"
#include "backup/encrypted/keybag.h"
#include "backup/encrypted/mbfile.h"
#include "common/error.h"
#include "common/plist.h"
#include "common/sqlite.h"
#include "support/backup_builder.h"
#include "support/failure_text.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::backup_file_id;
using test::BackupBuilder;
using test::BackupEncryption;
using test::BackupEntry;
using test::error_of;

const QString HOME = QStringLiteral("HomeDomain");
const QString MEDIA = QStringLiteral("MediaDomain");
// Spaces, a dash and accented letters, so every key derivation from this password also carries
// non-ASCII text through the password handling.
const QString PASSWORD = QStringLiteral("corr3ct horse – bätterý");

QByteArray hex(const QString& text) {
    // Hex digits are ASCII, so toLatin1 loses nothing before decoding.
    return QByteArray::fromHex(text.toLatin1());
}

// Least significant byte first: 3 gives the bytes 03 00 00 00, the form of the class prefix in
// front of a wrapped file key.
QByteArray le32(quint32 value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// Iteration counts of 3 and 5 keep PBKDF2 cheap in tests; because dp_iterations is set, the
// default is a two-stage derivation, which the round-trip test turns off for some variants.
BackupEncryption fast(const QString& password = PASSWORD) {
    BackupEncryption encryption;
    encryption.password = password;
    encryption.iterations = 3;
    encryption.dp_iterations = 5;
    return encryption;
}

// Recursive and including hidden files; sorting makes two listings comparable with ==, which the
// tests use to prove that nothing was added to a folder.
QStringList files_below(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next());
    }
    files.sort();
    return files;
}

// ---- Keybag -----------------------------------------------------------------------------------------

TEST(Keybag, ParsesTagsAndRefusesMalformedItems) {
    // Forty bytes, the size of one wrapped 32-byte key.
    const QByteArray wpky(40, 'k');
    // Bag-level tags come first and give the bag's own UUID, WRAP, SALT and ITER; each later UUID
    // starts a new class, and the CLAS, WRAP, KTYP and WPKY after it belong to that class. The
    // unknown ZZZZ item sits between them and must be stepped over by its length.
    const QByteArray bag = test::keybag_item("VERS", 3) + test::keybag_item("TYPE", 1) +
                           test::keybag_item("UUID", QByteArray(16, 'u')) + test::keybag_item("WRAP", 0) +
                           test::keybag_item("SALT", QByteArray(20, 's')) + test::keybag_item("ITER", 10000) +
                           test::keybag_item("ZZZZ", QByteArray("unknown tags are skipped")) +
                           test::keybag_item("UUID", QByteArray(16, 'a')) +
                           test::keybag_item("CLAS", 0x10000003) + test::keybag_item("WRAP", 2) +
                           test::keybag_item("KTYP", 0) + test::keybag_item("WPKY", wpky) +
                           test::keybag_item("UUID", QByteArray(16, 'b')) + test::keybag_item("CLAS", 5) +
                           test::keybag_item("WRAP", 3);
    const auto parsed = parse_keybag(bag);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->version, 3U);
    EXPECT_EQ(parsed->type, 1U);
    EXPECT_EQ(parsed->uuid, QByteArray(16, 'u'));
    EXPECT_EQ(parsed->salt, QByteArray(20, 's'));
    EXPECT_EQ(parsed->iterations, 10000U);
    // The bag has no DPIC item, so the second derivation stage is absent rather than zero.
    EXPECT_FALSE(parsed->dp_iterations.has_value());
    // Two classes, one for each UUID after the first; the second class has no WPKY and is still
    // counted.
    ASSERT_EQ(parsed->classes.size(), 2U);
    EXPECT_EQ(parsed->classes[0].protection_class, 3U) << "only the low four bits name the class";
    EXPECT_EQ(parsed->classes[0].wrap, 2U) << "a class's WRAP is its own, not the bag's";
    EXPECT_EQ(parsed->classes[0].wrapped_key, wpky);
    EXPECT_EQ(parsed->classes[1].wrap, 3U);

    // Setting the last of the four length bytes after SALT to 0xFF makes SALT claim more bytes
    // than the rest of the bag holds.
    QByteArray past_end = bag;
    past_end[bag.indexOf("SALT") + 7] = static_cast<char>(0xFF);
    QByteArray huge_length = test::keybag_item("SALT", QByteArray(4, 's'));
    // Byte 4 is the first length byte, so 0xFF there gives a length near 4 GiB; the parser must
    // reject it rather than try to allocate or read it.
    huge_length[4] = static_cast<char>(0xFF);
    // Every one of these must give an empty result; none may throw.
    const QByteArray bad[] = {
        QByteArray(),
        bag.left(bag.size() - 3),                             // value cut short
        bag + QByteArray("WPK"),                              // header cut short
        past_end,                                             // length runs past the end
        huge_length,                                          // length near 4 GiB
        test::keybag_item("ITER", QByteArray("\x01\x02", 2)), // integer of the wrong size
        QByteArray(2 * 1024 * 1024, '\0'),                    // far too large for a keybag
    };
    for (const QByteArray& bytes : bad) {
        // The first 16 bytes in hex identify which input was wrongly accepted.
        EXPECT_FALSE(parse_keybag(bytes).has_value()) << bytes.left(16).toHex().toStdString();
    }
}

TEST(Keybag, PublishedDerivationVectorsUnlock) {
    QB_REALDATA_OR_SKIP(path, "keybag-test-vectors/itunes_backup_keybag_vectors.json");
    // The JSON object holds a "vectors" array; each entry has name, password, keybag fields and
    // derived results.
    const QJsonArray vectors =
        QJsonDocument::fromJson(test::read_file(path)).object().value(QStringLiteral("vectors")).toArray();
    // Exactly four vectors are expected, so a changed fixture file shows up here.
    ASSERT_EQ(vectors.size(), 4);
    for (const QJsonValue& item : vectors) {
        const QJsonObject vector = item.toObject();
        SCOPED_TRACE(vector.value(QStringLiteral("name")).toString().toStdString());
        const QJsonObject fields = vector.value(QStringLiteral("fields")).toObject();
        const QJsonObject derived = vector.value(QStringLiteral("derived")).toObject();
        const QString password = vector.value(QStringLiteral("password")).toString();
        std::optional<quint32> dpic;
        if (!fields.value(QStringLiteral("DPIC")).isNull()) {
            dpic = static_cast<quint32>(fields.value(QStringLiteral("DPIC")).toDouble());
        }
        // Each vector becomes a keybag with a single class, protection class 1 with WRAP 2,
        // holding the vector's WPKY.
        const QByteArray bag =
            test::make_keybag(hex(fields.value(QStringLiteral("SALT")).toString()),
                              static_cast<quint32>(fields.value(QStringLiteral("ITER")).toInt()),
                              hex(fields.value(QStringLiteral("DPSL")).toString()), dpic,
                              {{1, 2, hex(fields.value(QStringLiteral("WPKY")).toString())}});
        const auto keybag = parse_keybag(bag);
        ASSERT_TRUE(keybag.has_value());
        // At 100000 rounds or more, the two checks that derive again are skipped: the separate KEK
        // comparison and the wrong-password attempt.
        const bool slow = dpic && *dpic >= 100000; // the realistic cost: derive once only
        if (!slow) {
            EXPECT_TRUE(derive_keybag_kek(*keybag, password) ==
                        hex(derived.value(QStringLiteral("kek_pbkdf2_sha1_SALT_ITER_32")).toString()));
        }
        const ClassKeys keys = unlock_keybag(*keybag, password);
        // unlock_keybag returns keys by protection class; class 1 must be present exactly once.
        ASSERT_EQ(keys.count(1), 1U);
        EXPECT_TRUE(keys.at(1) == hex(derived.value(QStringLiteral("unwrapped_WPKY_RFC3394")).toString()));
        if (!slow) {
            // One extra character in the password must give the wrong-password sentence, not the
            // damaged-bag one.
            const Error error = error_of([&] { unlock_keybag(*keybag, password + QStringLiteral("x")); });
            EXPECT_EQ(error.message(), QStringLiteral("The backup password is incorrect."));
            EXPECT_EQ(error.kind(), ErrorKind::InvalidData);
        }
    }
}

TEST(Keybag, DamagedBagsAreToldApartFromWrongPasswords) {
    // The KEK built the two-stage way: a first PBKDF2 with the DPSL salt and 2 rounds, then a
    // second with SALT and 2 rounds; these match the salts and counts handed to every bag below.
    const QByteArray kek =
        test::pbkdf2(test::pbkdf2("pw", QByteArray(20, 'd'), 2, true), QByteArray(20, 's'), 2, false);
    const QByteArray key1 = test::random_bytes(32);
    // good wraps key1 under the right KEK; broken wraps another key and then has one bit flipped,
    // so its RFC 3394 integrity check fails.
    const QByteArray good = test::aes_wrap(kek, key1);
    QByteArray broken = test::aes_wrap(kek, test::random_bytes(32));
    broken[10] = static_cast<char>(broken[10] ^ 1);
    // Dereferences the parse result, so each spec passed here must parse; only unlocking is
    // expected to fail.
    auto bag = [](const QByteArray& salt, quint32 iter, const QByteArray& dpsl, std::optional<quint32> dpic,
                  std::vector<test::KeybagClassSpec> classes) {
        return *parse_keybag(test::make_keybag(salt, iter, dpsl, dpic, classes));
    };
    // A class that fails after the first one unwrapped is damaged: left out, the rest stays usable.
    const ClassKeys keys =
        unlock_keybag(bag(QByteArray(20, 's'), 2, QByteArray(20, 'd'), 2, {{1, 2, good}, {2, 2, broken}}),
                      QStringLiteral("pw"));
    // Only class 1 is returned; the broken class 2 is dropped instead of failing the whole unlock.
    EXPECT_EQ(keys.size(), 1U);
    EXPECT_TRUE(keys.at(1) == key1);
    // The first class failing is a wrong password (a damaged first class cannot be told apart from one).
    EXPECT_EQ(error_of([&] {
                  // The same two classes in the other order: now the broken one is tried first.
                  unlock_keybag(
                      bag(QByteArray(20, 's'), 2, QByteArray(20, 'd'), 2, {{2, 2, broken}, {1, 2, good}}),
                      QStringLiteral("pw"));
              }).message(),
              QStringLiteral("The backup password is incorrect."));
    const QString damaged =
        QStringLiteral("The backup's key bag is damaged, so the backup cannot be unlocked.");
    // Each bag parses but cannot be unlocked; every one must give the damaged-bag sentence, never
    // the wrong-password one.
    const Keybag bad_bags[] = {
        bag(QByteArray(), 2, QByteArray(20, 'd'), 2, {{1, 2, good}}),                  // no SALT
        bag(QByteArray(20, 's'), 0, QByteArray(20, 'd'), 2, {{1, 2, good}}),           // no rounds
        bag(QByteArray(20, 's'), 2, QByteArray(), 2, {{1, 2, good}}),                  // DPIC without DPSL
        bag(QByteArray(20, 's'), 2, QByteArray(20, 'd'), 4000000000U, {{1, 2, good}}), // absurd cost
        bag(QByteArray(20, 's'), 2, QByteArray(20, 'd'), 2, {{1, 1, good}}), // nothing password-wrapped
        bag(QByteArray(20, 's'), 2, QByteArray(20, 'd'), 2, {{1, 2, good.left(32)}}), // wrong key size
    };
    for (const Keybag& damaged_bag : bad_bags) {
        // The same "pw" as above, so only the bag's damage can cause the error.
        const Error error = error_of([&] { unlock_keybag(damaged_bag, QStringLiteral("pw")); });
        EXPECT_EQ(error.message(), damaged);
        EXPECT_EQ(error.kind(), ErrorKind::InvalidData);
    }
}

// ---- MBFile -----------------------------------------------------------------------------------------

QByteArray archive(const QVariantList& objects, const QVariant& root = QVariant::fromValue(PlistUid{1})) {
    // An NSKeyedArchiver-shaped plist: $top.root is a UID index into $objects, and the default
    // root of 1 skips index 0, which holds "$null" in such archives.
    return to_binary_plist(QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                                       {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), root}}},
                                       {QStringLiteral("$objects"), objects}});
}

// Wrapped in PlistUid so the plist writers emit a UID reference rather than an integer.
QVariant uid(quint64 value) {
    return QVariant::fromValue(PlistUid{value});
}

TEST(MbFile, FollowsReferencesAtEveryLevel) {
    const QByteArray key(44, 'k');
    // Arguments are path, size, protection class, key, mode and modification time; 0100644 is an
    // octal POSIX mode for a regular file.
    const QByteArray device =
        test::make_mbfile(QStringLiteral("Library/SMS/sms.db"), 278528, 4, key, 0100644, 1609459200);
    const auto parsed = parse_mbfile(device);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->size, 278528);
    EXPECT_EQ(parsed->protection_class, 4);
    EXPECT_EQ(parsed->encryption_key, key);
    EXPECT_EQ(parsed->mode, 0100644);
    // The time comes back as stored, in seconds since the epoch.
    EXPECT_EQ(parsed->last_modified, 1609459200);

    // NS.data one more reference away, a root that is not object 1, and the XML form with CF$UID.
    const QVariantList objects{QStringLiteral("$null"), key, QVariantMap{{QStringLiteral("NS.data"), uid(1)}},
                               QVariantMap{{QStringLiteral("Size"), 7},
                                           {QStringLiteral("EncryptionKey"), uid(2)},
                                           {QStringLiteral("ProtectionClass"), uid(4)}},
                               3};
    // The same archive in binary and in XML; the XML form is made by parsing the binary one and
    // writing it back out.
    for (const QByteArray& bytes :
         {archive(objects, uid(3)), to_xml_plist(parse_plist(archive(objects, uid(3)))->toMap())}) {
        const auto hop = parse_mbfile(bytes);
        ASSERT_TRUE(hop.has_value());
        EXPECT_EQ(hop->size, 7);
        EXPECT_EQ(hop->encryption_key, key);
        EXPECT_EQ(hop->protection_class, 3);
    }

    const auto directory =
        parse_mbfile(test::make_mbfile(QStringLiteral("Library"), 0, 0, std::nullopt, 040755, 1));
    ASSERT_TRUE(directory.has_value());
    EXPECT_FALSE(directory->encryption_key.has_value());
}

TEST(MbFile, OddArchivesGiveAbsentFieldsOrNothing) {
    // Each field is broken in its own way; the record still parses and just those fields come back
    // absent.
    const QVariantMap file{{QStringLiteral("Size"), QStringLiteral("12")}, // wrong type
                           {QStringLiteral("EncryptionKey"), uid(99)},     // dangling
                           {QStringLiteral("ProtectionClass"), uid(2)}};   // a reference to itself
    // Object 2 is uid(2) itself, so following ProtectionClass would loop forever unless the parser
    // stops on a reference to itself.
    const auto odd = parse_mbfile(archive({QStringLiteral("$null"), file, uid(2)}));
    ASSERT_TRUE(odd.has_value());
    EXPECT_FALSE(odd->size.has_value());
    EXPECT_FALSE(odd->encryption_key.has_value());
    EXPECT_FALSE(odd->protection_class.has_value());

    // Unlike the odd fields above, these break the archive as a whole, so no record comes back at
    // all.
    const QByteArray not_archives[] = {
        QByteArray(),
        QByteArray("bplist00 garbage"),
        to_binary_plist(QVariantList{1, 2}),
        archive({QStringLiteral("$null")}),                      // root out of range
        archive({QStringLiteral("$null"), QStringLiteral("x")}), // root not a dictionary
        archive({QStringLiteral("$null"), uid(1)}),              // root refers to itself
        to_binary_plist(QVariantMap{{QStringLiteral("$objects"), QVariantList{}}}),
    };
    for (const QByteArray& bytes : not_archives) {
        EXPECT_FALSE(parse_mbfile(bytes).has_value()) << bytes.toHex().toStdString();
    }
}

// ---- Real legacy backup -----------------------------------------------------------------------------

// The record of one file in a pre-iOS 10 Manifest.mbdb: its 44-byte wrapped key.
std::optional<QByteArray> mbdb_key(const QByteArray& mbdb, const QByteArray& domain, const QByteArray& path) {
    // Skips the six header bytes before the first record.
    qsizetype pos = 6;
    // Reads 0 past the end instead of reading out of range; pos still grows below, so the outer
    // loop ends on a truncated file.
    auto u8 = [&]() -> quint32 { return pos < mbdb.size() ? static_cast<uchar>(mbdb.at(pos++)) : 0; };
    // Big-endian: the bytes 01 02 give 0x0102.
    auto u16 = [&]() { return (u8() << 8) | u8(); };
    auto text = [&]() -> QByteArray {
        const quint32 n = u16();
        // 0xFFFF marks an absent string, which has no bytes after its length.
        if (n == 0xFFFF) {
            return {};
        }
        const QByteArray out = mbdb.mid(pos, n);
        pos += n;
        return out;
    };
    while (pos < mbdb.size()) {
        const QByteArray rec_domain = text();
        const QByteArray rec_path = text();
        text();                                   // link target
        text();                                   // digest
        const QByteArray key = text();            // encryption key
        // Skips the fixed-size fields, 39 bytes in all.
        pos += 2 + 8 + 4 + 4 + 4 + 4 + 4 + 8 + 1; // mode, inode, uid, gid, three times, size, class
        // A one-byte count of properties follows, each stored as a name string and a value string.
        const quint32 properties = u8();
        for (quint32 i = 0; i < properties; ++i) {
            text();
            text();
        }
        // The first record whose domain and path both match wins; with no match the result is
        // empty.
        if (rec_domain == domain && rec_path == path) {
            return key;
        }
    }
    return std::nullopt;
}

TEST(RealLegacyBackup, KeybagUnlocksAndAStoredFileDecryptsByteForByte) {
    QB_REALDATA_OR_SKIP(folder, "multifreded-hv20/day23/Backup");
    QB_REALDATA_OR_SKIP(expected, "multifreded-hv20/day23/Decrypted_Backup/HomeDomain/Library/SMS/sms.db");
    // Works on a copy inside a temporary home, so the fixture folder is never touched.
    test::TempHome home;
    const QString copy = home.file(QStringLiteral("Backup"));
    QDir().mkpath(copy);
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(folder + QLatin1Char('/') + name, copy + QLatin1Char('/') + name));
    }

    const QVariantMap manifest = read_plist_dict(copy + QStringLiteral("/Manifest.plist"));
    const auto keybag = parse_keybag(manifest.value(QStringLiteral("BackupKeyBag")).toByteArray());
    ASSERT_TRUE(keybag.has_value());
    // Eleven classes, and the one-stage ITER count of this older bag.
    EXPECT_EQ(keybag->classes.size(), 11U);
    EXPECT_EQ(keybag->iterations, 10000U);
    EXPECT_TRUE(keybag->dp_salt.isEmpty()) << "made before iOS 10.2: one derivation stage";
    // A near miss must fail as a wrong password before the right one is tried.
    EXPECT_EQ(error_of([&] { unlock_keybag(*keybag, QStringLiteral("20201224")); }).message(),
              QStringLiteral("The backup password is incorrect."));
    const ClassKeys keys = unlock_keybag(*keybag, QStringLiteral("20201225"));
    // Class 3 is required because the record's prefix below names class 3.
    ASSERT_EQ(keys.count(3), 1U);

    const auto record = mbdb_key(test::read_file(copy + QStringLiteral("/Manifest.mbdb")), "HomeDomain",
                                 "Library/SMS/sms.db");
    ASSERT_TRUE(record.has_value());
    // 44 bytes: a 4-byte little-endian class number, then 40 bytes of a wrapped 32-byte key.
    ASSERT_EQ(record->size(), 44);
    EXPECT_EQ(record->left(4), le32(3));
    // The unwrap uses the class 3 key on the 40 bytes after the prefix; an empty result would mean
    // a failed integrity check.
    const auto file_key = crypto::aes_key_unwrap(keys.at(3), record->mid(4));
    ASSERT_TRUE(file_key.has_value());
    // In this older backup the stored files lie directly in the backup folder, named by their
    // identifier.
    QByteArray data = test::read_file(copy + QStringLiteral("/3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    // Decrypts the whole file in place with a single update call.
    crypto::CbcDecryptor decryptor(*file_key);
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    decryptor.update(bytes, static_cast<std::size_t>(data.size()), bytes);
    // The padding length is read from the last 16-byte block and chopped off, leaving the plain
    // file to compare with the reference copy.
    const auto padding = crypto::pkcs7_padding(bytes + data.size() - 16);
    ASSERT_TRUE(padding.has_value());
    data.chop(static_cast<qsizetype>(*padding));
    EXPECT_EQ(data, test::read_file(expected));
}

// ---- Round trip -------------------------------------------------------------------------------------

struct Variant {
    const char* name;
    test::PlistFormat format;
    test::PayloadLayout layout;
    // two_stage decides whether dp_iterations is set; encrypt_manifest decides whether Manifest.db
    // is stored encrypted under manifest_class.
    bool two_stage;
    bool encrypt_manifest;
    quint32 manifest_class;
};

TEST(EncryptedRoundTrip, EveryFileComesBackByteExact) {
    const Variant variants[] = {
        {"binary, two-level, iOS 10.2+", test::PlistFormat::Binary, test::PayloadLayout::TwoLevel, true, true,
         4},
        {"XML, flat, class-3 manifest", test::PlistFormat::Xml, test::PayloadLayout::Flat, true, true, 3},
        {"iOS 10.0/10.1: one stage, plain manifest", test::PlistFormat::Binary, test::PayloadLayout::TwoLevel,
         false, false, 4},
        {"one stage, encrypted manifest", test::PlistFormat::Xml, test::PayloadLayout::TwoLevel, false, true,
         4},
    };
    // Sizes straddle the 16-byte AES block (0, 1, 15, 16, 17) and the 1 MiB mark, so padding and
    // boundaries are both exercised.
    const int sizes[] = {0, 1, 15, 16, 17, 1024 * 1024, 1024 * 1024 + 17, 3 * 1024 * 1024 - 16};
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        test::TempHome home;
        BackupEncryption encryption = fast();
        // Without dp_iterations the builder writes a one-stage keybag, as the older variants need.
        encryption.dp_iterations = variant.two_stage ? std::optional<quint32>(5) : std::nullopt;
        encryption.encrypt_manifest = variant.encrypt_manifest;
        encryption.manifest_class = variant.manifest_class;
        BackupBuilder builder;
        builder.plist_format(variant.format).layout(variant.layout).encrypt(encryption);
        std::map<QString, QByteArray> contents;
        // Cycles 1, 2, 3, 4, 1, 2, 3, 4 over the eight sizes, so each protection class wraps two
        // files.
        quint32 cls = 1;
        for (const int size : sizes) {
            const QString path = QStringLiteral("Library/SMS/Attachments/f%1.bin").arg(size);
            BackupEntry entry;
            // Even sizes (0, 16, 1 MiB, 3 MiB - 16) go to MediaDomain and odd ones to HomeDomain,
            // so both domains are read.
            entry.domain = size % 2 == 0 ? MEDIA : HOME;
            entry.relative_path = path;
            entry.content = test::random_bytes(size);
            entry.protection_class = cls;
            cls = cls % 4 + 1;
            contents[path] = entry.content;
            builder.add(entry);
        }
        // A doubled slash and a "./" segment; the lookup must still find it by its normal form.
        builder.add_file(HOME, QStringLiteral("Library//SMS/./odd spelling.txt"), "found by its normal form");
        builder.add_folder(HOME, QStringLiteral("Library/SMS"));
        const test::BuiltBackup built = builder.write(home.file(QStringLiteral("backup")));
        // False when the manifest is plain, so the check only bites when it should be encrypted
        // and still starts with the SQLite header.
        EXPECT_FALSE(
            test::read_file(built.path + QStringLiteral("/Manifest.db")).startsWith("SQLite format 3") &&
            variant.encrypt_manifest);
        const QStringList stored_before = files_below(built.path);

        BackupReader reader(built.path, PASSWORD);
        EXPECT_TRUE(reader.encrypted());
        // Nine rows with flags 1: the eight sized files and the oddly spelled one; the folder row
        // is not among them.
        EXPECT_EQ(
            reader.manifest_query_one(QStringLiteral("SELECT COUNT(*) FROM Files WHERE flags = ?"), {1})
                ->at(0)
                .toInt(),
            9);
        // Writes must fail even though the manifest was decrypted for reading.
        EXPECT_THROW(reader.manifest_query_all(QStringLiteral("DELETE FROM Files")), SqliteError)
            << "the manifest is read-only";
        const FileLookup lookup = reader.build_file_lookup();
        EXPECT_EQ(lookup.paths().size(), 9);
        for (const auto& [path, content] : contents) {
            const QString out = home.file(QStringLiteral("out/") + path);
            // Found by full device path; the call returns the output path it wrote.
            EXPECT_EQ(reader.extract_file(QStringLiteral("/var/mobile/") + path, out), out);
            EXPECT_EQ(test::read_file(out), content) << path.toStdString();
            // Each extracted file takes the modification time recorded for it.
            EXPECT_EQ(QFileInfo(out).lastModified(), QDateTime::fromSecsSinceEpoch(1609459200));
        }
        // Only the lookup groups rows by their normal form; the encrypted reader finds the row by it too.
        const QString odd = home.file(QStringLiteral("out/odd.txt"));
        // Asked by the normal form, although the manifest row stores the odd spelling.
        const auto odd_rows = lookup.exact(QStringLiteral("Library/SMS/odd spelling.txt"));
        ASSERT_EQ(odd_rows.size(), 1U);
        reader.extract_manifest_row(odd_rows.front(), odd);
        EXPECT_EQ(test::read_file(odd), QByteArray("found by its normal form"));
        EXPECT_EQ(files_below(built.path), stored_before) << "nothing decrypted lands in the backup";
        // Exactly the results: eight sized files plus the odd one, so any leftover temporary file
        // raises the count.
        EXPECT_EQ(files_below(home.file(QStringLiteral("out"))).size(),
                  static_cast<qsizetype>(contents.size()) + 1)
            << "no temporary files left beside the results";
    }
}

TEST(EncryptedOpening, WrongPasswordFailsInOneSentenceAndTheRightOneIsNotKept) {
    test::TempHome home;
    // A minimal encrypted backup with a single file.
    const QString path = BackupBuilder()
                             .encrypt(fast())
                             .add_file(HOME, QStringLiteral("a"), "a")
                             .write(home.file(QStringLiteral("b")))
                             .path;
    // A prefix of the password and the password with a leading space: neither may pass, so no
    // trimming or prefix match takes place.
    for (const QString& wrong : {QStringLiteral("corr3ct horse"), QStringLiteral(" ") + PASSWORD}) {
        const Error error = error_of([&] { BackupReader reader(path, wrong); });
        EXPECT_EQ(error.message(), QStringLiteral("The backup password is incorrect."));
        EXPECT_EQ(error.kind(), ErrorKind::InvalidData);
    }

    // A password text of its own: any copy the opened reader kept would share its data.
    const std::optional<QString> password = QString::fromUtf8(PASSWORD.toUtf8());
    // Detached means no other QString shares this data yet.
    ASSERT_TRUE(password->isDetached());
    const BackupReader reader(path, password);
    EXPECT_TRUE(reader.encrypted());
    // Still detached after opening, so the reader kept no shared copy of the password text.
    EXPECT_TRUE(password->isDetached()) << "the opened reader still holds the password";
}

// Damaged backups: each is refused with its own sentence.
TEST(EncryptedOpening, DamagedPartsAreRefusedClearly) {
    // damage changes one part of a fresh backup; message and kind are what opening must then
    // report, InvalidData unless a case says otherwise.
    struct Case {
        const char* name;
        std::function<void(const test::BuiltBackup&)> damage;
        QString message;
        ErrorKind kind = ErrorKind::InvalidData;
    };
    // Reads Manifest.plist, lets the caller edit it, and writes it back in binary form whatever
    // form it had before.
    auto edit_plist = [](const test::BuiltBackup& b, const std::function<void(QVariantMap&)>& edit) {
        QVariantMap plist = read_plist_dict(b.path + QStringLiteral("/Manifest.plist"));
        edit(plist);
        test::write_file(b.path + QStringLiteral("/Manifest.plist"), to_binary_plist(plist));
    };
    // The returned damage function copies edit and edit_plist, since it runs after keybag_edit has
    // returned.
    auto keybag_edit = [&](const std::function<void(QByteArray&)>& edit) {
        return [=](const test::BuiltBackup& b) {
            edit_plist(b, [&](QVariantMap& plist) {
                QByteArray bag = plist.value(QStringLiteral("BackupKeyBag")).toByteArray();
                edit(bag);
                plist.insert(QStringLiteral("BackupKeyBag"), bag);
            });
        };
    };
    const QString bad_keybag =
        QStringLiteral("The backup's key bag is damaged, so the backup cannot be unlocked.");
    const QString bad_db =
        QStringLiteral("The backup's Manifest.db could not be decrypted; the backup may be damaged.");
    const Case cases[] = {
        {"truncated keybag", keybag_edit([](QByteArray& bag) { bag.chop(3); }), bad_keybag},
        {"keybag length past the end",
         keybag_edit([](QByteArray& bag) { bag[bag.indexOf("SALT") + 6] = '\x7f'; }), bad_keybag},
        {"keybag without SALT", keybag_edit([](QByteArray& bag) { bag.replace("SALT", "SALX"); }),
         bad_keybag},
        {"keybag not data",
         [&](const test::BuiltBackup& b) {
             // The key bag replaced by an integer, so there are no bytes to parse.
             edit_plist(b, [](QVariantMap& p) { p.insert(QStringLiteral("BackupKeyBag"), 7); });
         },
         bad_keybag},
        {"ManifestKey too short",
         [&](const test::BuiltBackup& b) {
             edit_plist(b, [](QVariantMap& p) {
                 // 43 bytes, one short of the 44 that a class prefix and a wrapped key take.
                 p.insert(QStringLiteral("ManifestKey"),
                          p.value(QStringLiteral("ManifestKey")).toByteArray().left(43));
             });
         },
         QStringLiteral("The backup's manifest key is damaged.")},
        {"ManifestKey of a device-bound class",
         [&](const test::BuiltBackup& b) {
             edit_plist(b, [](QVariantMap& p) {
                 QByteArray key = p.value(QStringLiteral("ManifestKey")).toByteArray();
                 // Sets the low byte of the little-endian class prefix, so the manifest key names
                 // class 9, which the unlocked keys cannot unwrap.
                 key[0] = 9;
                 p.insert(QStringLiteral("ManifestKey"), key);
             });
         },
         QStringLiteral("The backup's manifest key could not be unlocked; the backup may be damaged.")},
        {"ManifestKey of another class",
         [&](const test::BuiltBackup& b) {
             edit_plist(b, [](QVariantMap& p) {
                 QByteArray key = p.value(QStringLiteral("ManifestKey")).toByteArray();
                 // Names class 2 instead; this must give the same sentence as class 9.
                 key[0] = 2;
                 p.insert(QStringLiteral("ManifestKey"), key);
             });
         },
         QStringLiteral("The backup's manifest key could not be unlocked; the backup may be damaged.")},
        {"manifest decrypting to non-SQLite bytes",
         [](const test::BuiltBackup& b) {
             // Encrypted under the real manifest key, so decryption works but yields bytes with no
             // SQLite header.
             test::write_file(b.path + QStringLiteral("/Manifest.db"),
                              test::aes_cbc_encrypt(b.manifest_key, QByteArray(8192, 'x')));
         },
         bad_db},
        {"manifest not a whole number of blocks",
         [](const test::BuiltBackup& b) {
             // One extra byte leaves the length short of a multiple of 16.
             test::write_file(b.path + QStringLiteral("/Manifest.db"),
                              test::read_file(b.path + QStringLiteral("/Manifest.db")) + "x");
         },
         bad_db},
        {"manifest cut short",
         [](const test::BuiltBackup& b) {
             // A single block is not enough for a whole database.
             test::write_file(b.path + QStringLiteral("/Manifest.db"),
                              test::read_file(b.path + QStringLiteral("/Manifest.db")).left(16));
         },
         bad_db},
        {"manifest of another database",
         [](const test::BuiltBackup& b) {
             // A valid SQLite database that decrypts fine but lacks the manifest's layout, which
             // gets its own sentence.
             test::write_file(b.path + QStringLiteral("/Manifest.db"),
                              test::aes_cbc_encrypt(b.manifest_key, test::minimal_sms_db(1, 1)));
         },
         QStringLiteral("The backup's Manifest.db is damaged or is not a backup manifest.")},
        {"manifest missing",
         [](const test::BuiltBackup& b) { QFile::remove(b.path + QStringLiteral("/Manifest.db")); },
         QStringLiteral("The backup folder has no Manifest.db."), ErrorKind::NotFound},
        {"Manifest.plist damaged",
         [](const test::BuiltBackup& b) {
             const QByteArray plist = test::read_file(b.path + QStringLiteral("/Manifest.plist"));
             // Cuts the plist in half so it no longer parses.
             test::write_file(b.path + QStringLiteral("/Manifest.plist"), plist.left(plist.size() / 2));
         },
         QStringLiteral("The backup's Manifest.plist is damaged.")},
    };
    // Each case builds its own backup, so damages never combine.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const test::BuiltBackup built = BackupBuilder()
                                            .encrypt(fast())
                                            .add_file(HOME, QStringLiteral("a"), "a")
                                            .write(home.file(QStringLiteral("b")));
        c.damage(built);
        // Calls EncryptedBackup::open directly rather than going through BackupReader.
        const Error error = error_of([&] { EncryptedBackup::open(built.path, PASSWORD); });
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.kind(), c.kind);
    }
}

// Damaged stored files and records: each fails with its own sentence and leaves nothing at the output.
TEST(EncryptedExtraction, DamagedFilesLeaveNothingUsableBehind) {
    test::TempHome home;
    // 100 bytes, which PKCS#7 pads to 112 bytes of stored data.
    const QByteArray content = test::random_bytes(100);
    BackupBuilder builder;
    builder.encrypt(fast());
    // Each name is also a relative path; entries() keeps this order, so "no key" is index 1,
    // "missing" 10 and "bad id" 12.
    for (const char* name : {"ok", "no key", "short", "bigger", "smaller", "bad padding", "wrong class",
                             "key size", "no record", "garbage record", "missing", "outside", "bad id"}) {
        builder.add_file(HOME, QString::fromLatin1(name), content);
    }
    // A file with no content and no key; it must still extract, as the end of the test checks.
    BackupEntry empty;
    empty.domain = HOME;
    empty.relative_path = QStringLiteral("empty without key");
    empty.with_key = false;
    builder.add(empty);
    builder.entries()[1].with_key = false;                                   // "no key"
    builder.entries()[10].store_payload = false;                             // "missing"
    // An identifier that climbs out of the backup folder; with no payload stored for it, only the
    // identifier check can stop it.
    builder.entries()[12].file_id = QStringLiteral("../../../../etc/hosts"); // "bad id"
    builder.entries()[12].store_payload = false;
    const test::BuiltBackup built = builder.write(home.file(QStringLiteral("b")));

    // The two-level layout: the first two characters of the identifier name the subfolder.
    auto stored = [&](const char* name) {
        const QString id = backup_file_id(HOME, QString::fromLatin1(name));
        return built.path + QLatin1Char('/') + id.left(2) + QLatin1Char('/') + id;
    };
    // A record with protection class 3, the given size and the given wrapped key.
    auto record_with = [&](const char* name, qint64 size, const std::optional<QByteArray>& key) {
        return test::make_mbfile(QString::fromLatin1(name), size, 3, key, 0100644, 0);
    };
    // A little-endian prefix naming the class `prefix`, then the file key wrapped with the key of
    // `wrapping_class`; "wrong class" passes 1 and 2, so the named class did not wrap the key.
    auto wrapped = [&](const char* name, quint32 prefix, quint32 wrapping_class) {
        return le32(prefix) +
               test::aes_wrap(built.class_keys.at(wrapping_class),
                              built.file_keys.at(backup_file_id(HOME, QString::fromLatin1(name))));
    };
    // Stored-file damage.
    test::write_file(stored("short"), test::read_file(stored("short")).left(100));
    // The raw file key lets the test write its own ciphertext for this entry.
    const QByteArray raw_key = built.file_keys.at(backup_file_id(HOME, QStringLiteral("bad padding")));
    // 112 bytes, seven whole blocks, ending in a zero byte, which no valid PKCS#7 padding ends
    // with.
    test::write_file(stored("bad padding"),
                     test::aes_cbc_encrypt(raw_key, test::random_bytes(111) + '\0', false));
    // A readable copy of a real stored file outside the backup; the symlink below points at it, so
    // only the outside-path check can refuse it.
    const QString secret = home.file(QStringLiteral("secret"));
    test::write_file(secret, test::read_file(stored("ok")));
    QFile::remove(stored("outside"));
    ASSERT_TRUE(QFile::link(secret, stored("outside")));
    // Record damage.
    test::rewrite_manifest(built, [&](SqliteDb& db) {
        // Replaces a row's record blob; "bigger" records 116 bytes, more than the 112 stored,
        // "smaller" 99, one less than what decrypts, and "key size" cuts the wrapped key to 43
        // bytes.
        auto set = [&](const char* name, const QVariant& blob) {
            db.query_all(QStringLiteral("UPDATE Files SET file = ? WHERE relativePath = ?"),
                         {blob, QString::fromLatin1(name)});
        };
        set("bigger", record_with("bigger", 116, wrapped("bigger", 3, 3)));
        set("smaller", record_with("smaller", 99, wrapped("smaller", 3, 3)));
        set("wrong class", record_with("wrong class", 100, wrapped("wrong class", 1, 2)));
        set("key size", record_with("key size", 100, wrapped("key size", 3, 3).left(43)));
        set("no record", QVariant());
        set("garbage record", QByteArray("bplist00\x01\x02"));
    });

    // Opened after every change, so these failures show up at extraction, not at opening.
    BackupReader reader(built.path, PASSWORD);
    const struct {
        const char* name;
        QString message;
        ErrorKind kind = ErrorKind::InvalidData;
    } cases[] = {
        {"no key", QStringLiteral("The backup holds no encryption key for no key.")},
        {"short",
         QStringLiteral("The stored file for short is damaged: its length is not a multiple of 16 bytes.")},
        {"bigger",
         QStringLiteral(
             "The stored file for bigger does not match its recorded size; the backup may be damaged.")},
        {"smaller",
         QStringLiteral(
             "The stored file for smaller does not match its recorded size; the backup may be damaged.")},
        {"bad padding",
         QStringLiteral(
             "The stored file for bad padding could not be decrypted; the backup may be damaged.")},
        {"wrong class",
         QStringLiteral(
             "The encryption key of wrong class could not be unlocked; the backup may be damaged.")},
        {"key size", QStringLiteral("The encryption key of key size is damaged.")},
        {"no record", QStringLiteral("The backup's record for no record is damaged.")},
        {"garbage record", QStringLiteral("The backup's record for garbage record is damaged.")},
        {"missing", QStringLiteral("Data file not found for missing"), ErrorKind::NotFound},
        {"outside", QStringLiteral("Backup file resolves outside the selected backup")},
        {"bad id", QStringLiteral("Invalid backup file identifier")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = home.file(QStringLiteral("out/") + QString::fromLatin1(c.name));
        // A stale file at the output path; a failed extraction must remove it, not leave it
        // behind.
        test::write_file(out, "left over from an earlier run");
        // Extracts by path relative to HomeDomain.
        const Error error = error_of([&] { reader.extract_file(QString::fromLatin1(c.name), out, HOME); });
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // The output folder must be empty, so failed extractions leave no partial or temporary files.
    EXPECT_TRUE(files_below(home.file(QStringLiteral("out"))).isEmpty()) << "no temporary files either";

    // An unsafe manifest path is refused before the encrypted reader is asked.
    EXPECT_EQ(error_of([&] {
                  // The row points at a real stored file, so only the "../" in its path makes it
                  // fail.
                  reader.extract_manifest_row(
                      ManifestRow{backup_file_id(HOME, QStringLiteral("ok")), HOME, QStringLiteral("../ok")},
                      home.file(QStringLiteral("out/x")));
              }).message(),
              QStringLiteral("Unsafe attachment path in backup manifest"));
    // The undamaged neighbours still extract.
    reader.extract_file(QStringLiteral("ok"), home.file(QStringLiteral("out/ok")), HOME);
    // The undamaged file still comes back intact after all the failures above.
    EXPECT_EQ(test::read_file(home.file(QStringLiteral("out/ok"))), content);
    // No key is needed when there is nothing to decrypt: the result is a zero-length file.
    reader.extract_file(QStringLiteral("empty without key"), home.file(QStringLiteral("out/empty")), HOME);
    EXPECT_TRUE(QFileInfo(home.file(QStringLiteral("out/empty"))).isFile());
    EXPECT_EQ(QFileInfo(home.file(QStringLiteral("out/empty"))).size(), 0);
}

} // namespace
} // namespace qb
