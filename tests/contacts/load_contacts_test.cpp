#include "backup/backup_reader.h"
#include "contacts/load_contacts.h"
#include "support/backup_builder.h"
#include "support/cancelled_run.h"
#include "support/fixtures/address_book_builder.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// An address book file holding one person, as bytes for the backup.
QByteArray address_book(const test::TempHome& home, const QString& first, const QString& phone,
                        bool in_wal = false, QByteArray* wal = nullptr) {
    const QString path = home.file(QStringLiteral("build-%1.sqlitedb").arg(first));
    {
        test::AddressBookBuilder book(path, test::AddressBookSchema::Ios16, in_wal);
        book.add_person({first, {}, QStringLiteral("Tester"), {}, {}, {phone}, {}});
    }
    if (wal != nullptr) {
        *wal = read_bytes(path + QStringLiteral("-wal"));
    }
    return read_bytes(path);
}

TEST(LoadContactLookup, FindsAddressBooksWithTheirCompanions) {
    test::TempHome home;
    QByteArray wal;
    const QByteArray main_book = address_book(home, u("Ada"), u("(555) 100-0001"), /*in_wal=*/true, &wal);
    ASSERT_FALSE(wal.isEmpty());
    test::BackupBuilder builder;
    builder.add_file(u("HomeDomain"), u("Library/AddressBook/AddressBook.sqlitedb"), main_book);
    builder.add_file(u("HomeDomain"), u("Library/AddressBook/AddressBook.sqlitedb-wal"), wal);
    builder.add_file(u("HomeDomain"), u("Library/AddressBook/AddressBookImages.sqlitedb"),
                     address_book(home, u("Images"), u("555-100-0009")));
    builder.add_file(u("AppDomainGroup-group.com.apple.contacts"), u("Library/Contacts/Other.abcddb"),
                     address_book(home, u("Grace"), u("555-100-0002")));
    builder.add_file(u("HomeDomain"), u("Library/Contacts/Broken.sqlite"), QByteArray(4096, 'x'));
    builder.add_folder(u("HomeDomain"), u("Library/AddressBook/Folder.sqlitedb"));
    const auto built = builder.write(home.file(QStringLiteral("backup")));
    const QString workspace = home.file(QStringLiteral("work"));
    QDir().mkpath(workspace);

    BackupReader reader(built.path);
    auto [lookup, info] =
        _load_contact_lookup_with_patterns(reader, workspace, default_contact_database_patterns());
    EXPECT_EQ(lookup.resolve(u("+15551000001")), u("Ada Tester")) << "rows held only in the -wal companion";
    EXPECT_EQ(lookup.resolve(u("5551000002")), u("Grace Tester"));
    EXPECT_FALSE(lookup.resolve(u("5551000009")).has_value()) << "image databases are not address books";
    EXPECT_EQ(info.databases_scanned, 2);
    EXPECT_EQ(info.contacts_named, 2);
    EXPECT_EQ(info.identifiers_indexed, 2);
    ASSERT_EQ(info.errors.size(), 1);
    EXPECT_TRUE(info.errors.first().startsWith(u"Library/Contacts/Broken.sqlite: "))
        << info.errors.first().toStdString();
    // Local copies are numbered in the order found (pattern by pattern), keeping the extension.
    EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/contacts/contacts_1.sqlitedb")));
    EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/contacts/contacts_1.sqlitedb-wal")));
    EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/contacts/contacts_2.sqlite")));
    EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/contacts/contacts_3.abcddb")));
}

TEST(LoadContactLookup, CancelIsNotAnAddressBookError) {
    test::TempHome home;
    test::BackupBuilder builder;
    builder.add_file(u("HomeDomain"), u("Library/AddressBook/AddressBook.sqlitedb"),
                     address_book(home, u("Ada"), u("(555) 100-0001")));
    const auto built = builder.write(home.file(QStringLiteral("backup")));
    const QString workspace = home.file(QStringLiteral("work"));
    QDir().mkpath(workspace);
    BackupReader reader(built.path);
    const QString outcome = test::outcome_when_cancelled([&] {
        const auto loaded =
            _load_contact_lookup_with_patterns(reader, workspace, default_contact_database_patterns());
        ADD_FAILURE() << "the load ran on; errors: " << loaded.second.errors.join(u'|').toStdString();
    });
    EXPECT_EQ(outcome, QStringLiteral("canceled"));
}

TEST(LoadContactLookup, NoAddressBookIsNoError) {
    test::TempHome home;
    test::BackupBuilder builder;
    builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), QByteArray("x"));
    const auto built = builder.write(home.file(QStringLiteral("backup")));
    BackupReader reader(built.path);
    auto [lookup, info] =
        _load_contact_lookup_with_patterns(reader, home.path(), default_contact_database_patterns());
    EXPECT_TRUE(lookup.by_identifier.isEmpty());
    EXPECT_EQ(info.databases_scanned, 0);
    EXPECT_TRUE(info.errors.isEmpty());
}

TEST(LoadContactLookup, LimitsAndUnsafeNames) {
    test::TempHome home;
    test::BackupBuilder builder;
    // Twelve damaged address books: ten are tried, five errors are reported.
    for (int i = 0; i < 12; ++i) {
        builder.add_file(
            u("HomeDomain"),
            QStringLiteral("Library/AddressBook/Broken%1.sqlitedb").arg(i, 2, 10, QLatin1Char('0')),
            QByteArray(2048, 'z'));
    }
    // A name whose extension would mean something else to the file system gets a plain one.
    builder.add_file(u("HomeDomain"), u("Library/Contacts/book.db:stream"),
                     address_book(home, u("Lin"), u("555-100-0003")));
    const auto built = builder.write(home.file(QStringLiteral("backup")));
    BackupReader reader(built.path);
    const QString workspace = home.file(QStringLiteral("work"));
    {
        auto [lookup, info] =
            _load_contact_lookup_with_patterns(reader, workspace, default_contact_database_patterns());
        EXPECT_EQ(info.errors.size(), 5);
        EXPECT_EQ(info.databases_scanned, 0);
        EXPECT_EQ(QDir(workspace + QStringLiteral("/contacts")).entryList(QDir::Files).size(), 10);
    }
    {
        // Patterns outside the address-book folders or climbing out of them are not used at all.
        auto [lookup, info] = _load_contact_lookup_with_patterns(
            reader, workspace, {u("../Library/Contacts/%"), u("Media/%"), u("Library\\Contacts\\%")});
        EXPECT_EQ(lookup.resolve(u("5551000003")), u("Lin Tester"));
        EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/contacts/contacts_1.sqlite")));
        EXPECT_EQ(info.databases_scanned, 1);
    }
}

} // namespace
} // namespace qb
