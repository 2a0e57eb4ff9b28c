#include "common/error.h"
#include "common/sqlite.h"
#include "contacts/contact_lookup.h"
#include "support/fixtures/address_book_builder.h"
#include "support/qt_printers.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <zip.h>

namespace qb {
namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(IdentifierKeys, NormalisesPhoneNumbersAndAddresses) {
    struct Case {
        const char* identifier;
        const char* key; // nullptr: no key
    };
    const std::vector<Case> cases = {
        {"+1 (555) 123-4567", "phone:15551234567"},
        {"555.123.4567", "phone:15551234567"},
        {"tel:15551234567", "phone:15551234567"},
        {"  TEL: 555 123 4567 ", "phone:15551234567"},
        {"sms:+15551234567", "phone:15551234567"},
        {"+44 20 7946 0958", "phone:442079460958"}, // twelve digits stay as they are
        {"123456789", "phone:123456789"},
        {"1234-5678", "phone:12345678"},
        {"1234567890123456", nullptr}, // sixteen digits
        {"123456", nullptr},           // a short code
        {"40404", nullptr},
        {"555-CALL-NOW", nullptr},
        {"Mixed.Case@Example.COM", "email:mixed.case@example.com"},
        {"mailto:mixed.case@example.com", "email:mixed.case@example.com"},
        {"imessage:Someone@icloud.com", "email:someone@icloud.com"},
        {"not an@address", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"tel:", nullptr},
    };
    for (const Case& c : cases) {
        const QStringList keys = _identifier_keys(u(c.identifier));
        if (c.key == nullptr) {
            EXPECT_TRUE(keys.isEmpty()) << c.identifier << " -> " << keys.join(u',').toStdString();
        } else {
            EXPECT_EQ(keys, QStringList{u(c.key)}) << c.identifier;
        }
    }
    EXPECT_TRUE(_looks_identifier(u("(555) 123-4567")));
    EXPECT_FALSE(_looks_identifier(std::nullopt));
    EXPECT_FALSE(_looks_identifier(u("Jane")));
}

TEST(ContactLookup, FirstNameStoredForAKeyStays) {
    ContactLookup lookup;
    lookup.add(u("(555) 123-4567"), u("  Ada Lovelace "));
    lookup.add(u("+1 555 123 4567"), u("Someone Else"));
    lookup.add(u("ada@example.com"), u("   "));
    lookup.add(u("555-CALL-NOW"), u("Nobody"));
    EXPECT_EQ(lookup.resolve(u("tel:+1-555-123-4567")), u("Ada Lovelace"));
    EXPECT_EQ(lookup.resolve(u("5551234567")), u("Ada Lovelace"));
    EXPECT_FALSE(lookup.resolve(u("ada@example.com")).has_value());
    EXPECT_FALSE(lookup.resolve(u("555-CALL-NOW")).has_value());
    EXPECT_FALSE(lookup.resolve(u("")).has_value());
    EXPECT_EQ(lookup.identifiers_indexed, 1);
    lookup.add(u("ADA@example.com"), u("Ada"));
    EXPECT_EQ(lookup.resolve(u("mailto:ada@EXAMPLE.com")), u("Ada"));
    EXPECT_EQ(lookup.identifiers_indexed, 2);
}

TEST(ScanAddressBook, ReadsDeviceLayoutsIncludingTheLog) {
    for (const auto schema : {test::AddressBookSchema::Ios9, test::AddressBookSchema::Ios16}) {
        for (const bool in_wal : {false, true}) {
            test::TempHome home;
            const QString path = home.file(QStringLiteral("AddressBook.sqlitedb"));
            {
                test::AddressBookBuilder book(path, schema, in_wal);
                book.add_person(
                    {u("Ada"), {}, u("Lovelace"), {}, {}, {u("(555) 123-4567")}, {u("Ada@Example.com")}});
                book.add_person({u("Sam"), {}, u("Sam"), {}, {}, {u("+44 20 7946 0958")}, {}});
                book.add_person({{}, {}, {}, u("Acme Plumbing"), {}, {u("555.987.6543")}, {}});
                book.add_person({{}, {}, {}, u("Ignored Org"), u("Bee"), {u("5559990000")}, {}});
                // Shares Ada's number; Ada was stored first and keeps it.
                book.add_person({u("Ada"), u("B."), u("Impostor"), {}, {}, {u("+1 555 123 4567")}, {}});
                book.add_person({u("Nobody"), {}, {}, {}, {}, {}, {}});
                book.add_person({u("Ada"), {}, u("Lovelace"), {}, {}, {}, {}}); // the same name again
            }
            if (in_wal) {
                ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0) << "rows must sit in the log";
            }
            ContactLookup lookup;
            scan_address_book(path, lookup);
            EXPECT_EQ(lookup.databases_scanned, 1);
            EXPECT_EQ(lookup.contacts_named, 6) << "distinct names";
            EXPECT_EQ(lookup.resolve(u("+15551234567")), u("Ada Lovelace"));
            EXPECT_EQ(lookup.resolve(u("ada@example.com")), u("Ada Lovelace"));
            EXPECT_EQ(lookup.resolve(u("+442079460958")), u("Sam")) << "same first and last name once";
            EXPECT_EQ(lookup.resolve(u("(555) 987-6543")), u("Acme Plumbing"));
            EXPECT_EQ(lookup.resolve(u("555 999 0000")), u("Bee Ignored Org"))
                << "nickname, then organisation";
            EXPECT_EQ(lookup.identifiers_indexed, 5);
        }
    }
}

// Tables and columns are recognised by the normal form of their names, whatever the layout.
TEST(ScanAddressBook, FindsNamesAndValuesWithoutAFixedLayout) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("AddressBook-v22.abcddb"));
    {
        auto db = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
        db.exec(QStringLiteral(
            // The desktop Contacts layout: people and their values in separate tables, linked by owner.
            "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZFIRSTNAME VARCHAR, "
            "ZLASTNAME VARCHAR, ZORGANIZATION VARCHAR);"
            "CREATE TABLE ZABCDPHONENUMBER (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZFULLNUMBER VARCHAR);"
            "CREATE TABLE ZABCDEMAILADDRESS (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZADDRESSNORMALIZED "
            "VARCHAR);"
            "INSERT INTO ZABCDRECORD VALUES (7, 22, 'Grace', 'Hopper', NULL);"
            "INSERT INTO ZABCDPHONENUMBER VALUES (1, 7, '+1 (202) 555-0100');"
            "INSERT INTO ZABCDEMAILADDRESS VALUES (1, '7', 'grace@navy.example');"
            // A home-made table: names and numbers in one row, odd spellings of the column names.
            "CREATE TABLE \"My \"\"Friends\"\"\" (first_name TEXT, Family_Name TEXT, Mobile_Phone TEXT, "
            "E_Mail TEXT);"
            "INSERT INTO \"My \"\"Friends\"\"\" VALUES ('Alan', 'Turing', '020 7946 0000', NULL);"
            "INSERT INTO \"My \"\"Friends\"\"\" VALUES (NULL, NULL, '5550001111', 'ghost@example.com');"
            // A table without row ids still gives its rows.
            "CREATE TABLE people (person_id INTEGER PRIMARY KEY, GivenName TEXT, phone_number TEXT) WITHOUT "
            "ROWID;"
            "INSERT INTO people VALUES (90, 'Katherine', 5550002222);"
            "CREATE TABLE numbers (owner_id INTEGER, value TEXT);"
            "INSERT INTO numbers VALUES (90, 'kj@example.com');"
            "INSERT INTO numbers VALUES (91, 'stranger@example.com');"
            "INSERT INTO numbers VALUES ('not a number', 'x@example.com');"));
    }
    ContactLookup lookup;
    scan_address_book(path, lookup);
    EXPECT_EQ(lookup.resolve(u("2025550100")), u("Grace Hopper"));
    EXPECT_EQ(lookup.resolve(u("GRACE@navy.example")), u("Grace Hopper")) << "owner id stored as text";
    EXPECT_EQ(lookup.resolve(u("02079460000")), u("Alan Turing"));
    EXPECT_FALSE(lookup.resolve(u("5550001111")).has_value()) << "a row without a name is skipped";
    EXPECT_EQ(lookup.resolve(u("555-000-2222")), u("Katherine")) << "number stored as an integer";
    EXPECT_EQ(lookup.resolve(u("kj@example.com")), u("Katherine")) << "through a relation column";
    EXPECT_FALSE(lookup.resolve(u("stranger@example.com")).has_value());
    EXPECT_EQ(lookup.contacts_named, 3);
}

TEST(ScanAddressBook, DamagedFilesFailWithAMessage) {
    test::TempHome home;
    const QString junk = home.file(QStringLiteral("junk.sqlitedb"));
    test::write_file(junk, QByteArray(8192, 'x'));
    ContactLookup lookup;
    EXPECT_THROW(scan_address_book(junk, lookup), Error);
    EXPECT_EQ(lookup.databases_scanned, 0);

    // A valid address book cut short: whatever SQLite can still read, and never a crash.
    const QString path = home.file(QStringLiteral("cut.sqlitedb"));
    {
        test::AddressBookBuilder book(path);
        for (int i = 0; i < 400; ++i) {
            book.add_person({QStringLiteral("Person%1").arg(i),
                             {},
                             {},
                             {},
                             {},
                             {QStringLiteral("555%1").arg(1000000 + i)},
                             {}});
        }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();
    try {
        scan_address_book(path, lookup);
    } catch (const Error& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

// Extracts the files of a zip archive whose names start with "AddressBook.sqlitedb" into dir.
void unzip_address_book(const QString& archive, const QString& dir) {
    int error = 0;
    zip_t* zip = zip_open(archive.toUtf8().constData(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name =
            QFileInfo(QString::fromUtf8(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0))).fileName();
        if (!name.startsWith(u"AddressBook.sqlitedb")) {
            continue;
        }
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat), 0);
        QByteArray data(static_cast<qsizetype>(stat.size), '\0');
        zip_file_t* entry = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(zip_fread(entry, data.data(), stat.size), static_cast<zip_int64_t>(stat.size));
        zip_fclose(entry);
        test::write_file(dir + u'/' + name, data);
    }
    zip_close(zip);
}

TEST(ScanAddressBook, RealAddressBooks) {
    {
        QB_REALDATA_OR_SKIP(archive, "abrignoni-iLEAPP/admin/test/cases/data/addressBook/"
                                     "testdata.addressBook.addressBook.josh_ios15_ffs.zip");
        test::TempHome home;
        unzip_address_book(archive, home.path());
        ContactLookup lookup;
        scan_address_book(home.file(QStringLiteral("AddressBook.sqlitedb")), lookup);
        EXPECT_EQ(lookup.databases_scanned, 1);
        EXPECT_EQ(lookup.contacts_named, 8);
        EXPECT_EQ(lookup.resolve(u("+19198887386")), u("This Is DFIR Two"));
        EXPECT_EQ(lookup.resolve(u("thisisdfirtwo@gmail.com")), u("This Is DFIR Two"));
        EXPECT_EQ(lookup.resolve(u("9192084530")), u("Liz"));
        EXPECT_EQ(lookup.resolve(u("tel:919-391-2507")), u("Josh Hickman"));
        EXPECT_EQ(lookup.resolve(u("(919) 802-7080")), u("Thom De'Fer"));
        EXPECT_EQ(lookup.identifiers_indexed, 8);
    }
    {
        QB_REALDATA_OR_SKIP(archive, "abrignoni-iLEAPP/admin/test/cases/data/addressBook/"
                                     "testdata.addressBook.addressBook.belkasoft_ctf6_ios_device1.zip");
        test::TempHome home;
        unzip_address_book(archive, home.path());
        ContactLookup lookup;
        scan_address_book(home.file(QStringLiteral("AddressBook.sqlitedb")), lookup);
        EXPECT_EQ(lookup.resolve(u("BillTheMegaKill@iCloud.com")), u("William Phorger"));
    }
    {
        QB_REALDATA_OR_SKIP(archive, "abrignoni-iLEAPP/admin/test/cases/data/addressBook/"
                                     "testdata.addressBook.addressBook.mvs_ios_2023.zip");
        test::TempHome home;
        unzip_address_book(archive, home.path());
        ContactLookup lookup;
        scan_address_book(home.file(QStringLiteral("AddressBook.sqlitedb")), lookup);
        EXPECT_EQ(lookup.databases_scanned, 1);
        EXPECT_EQ(lookup.contacts_named, 0);
        EXPECT_TRUE(lookup.by_identifier.isEmpty());
    }
    {
        QB_REALDATA_OR_SKIP(source, "multifreded-hv20/day23/Decrypted_Backup/HomeDomain/Library/"
                                    "AddressBook/AddressBook.sqlitedb");
        test::TempHome home;
        const QString copy = home.file(QStringLiteral("AddressBook.sqlitedb"));
        ASSERT_TRUE(QFile::copy(source, copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        ContactLookup lookup;
        scan_address_book(copy, lookup);
        EXPECT_EQ(lookup.contacts_named, 2);
        EXPECT_EQ(lookup.identifiers_indexed, 0);
    }
}

} // namespace
} // namespace qb
