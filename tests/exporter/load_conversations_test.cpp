/*
 * Builds small iOS backups on disk with the test builders, runs load_conversations on them in a
 * fresh job workspace, and checks what comes back: the listed chats and their titles, the per-chat
 * index of message and attachment counts, the ambiguity records, and the exact sequence of status
 * texts. make_backup is shared by most tests and can encrypt the backup, keep the message rows
 * only in the -wal companion, or replace the address book with junk. Failing and cancelled loads
 * must throw and leave no workspace behind. Each successful load closes its database connection
 * before cleanup_workspace removes the workspace.
 */
#include "common/error.h"
#include "exporter/load_conversations.h"
#include "support/backup_builder.h"
#include "support/fixtures/address_book_builder.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/qt_printers.h"
#include "support/shared_data.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Converts a UTF-8 literal to QString, so that non-ASCII test text compares correctly against the
// loader's QString results.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Multiplier from seconds to the unit in which message dates are stored. Two messages whose dates
// are 100 * NS apart read back exactly 100 seconds apart in the index.
constexpr qint64 NS = 1000000000;

// Uses EXPECT, not ASSERT, so a file that cannot be opened records a failure and the caller
// carries on with whatever readAll returns from the unopened file.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Returns a pointer into the given vector, valid only while that vector is unchanged, or nullptr
// when no conversation has this chat id.
const Conversation* find(const std::vector<Conversation>& list, qint64 chat_id) {
    for (const Conversation& c : list) {
        if (c.chat_id == chat_id) {
            return &c;
        }
    }
    return nullptr;
}

// A small backup: Ada (in the address book) with attachments in every state, and a stranger.
struct SampleBackup {
    // Folder of the written backup, as returned by BackupBuilder::write.
    QString path;
    // Row ids returned by SmsDbBuilder, so tests can look chats up in the loaded list and in the
    // index.
    qint64 ada_chat = 0;
    qint64 stranger_chat = 0;
    // A chat created with no messages at all, which the loaded list must leave out.
    qint64 empty_chat = 0;
    // Filled in the same way the loader's callers would describe the device. encrypted follows
    // whether an encryption setting was passed.
    BackupInfo info;
};

// The address book stores the number as "(555) 123-4567" while the handle is "+15551234567". The
// load is still expected to title that chat with the contact's name, so the two forms must match.
// The inner scopes end each builder before its database file is read into the backup further down.
SampleBackup make_backup(const test::TempHome& home,
                         const std::optional<test::BackupEncryption>& encryption = {},
                         bool messages_in_wal = false, bool damage_address_book = false) {
    SampleBackup sample;
    const QString sms_path = home.file(QStringLiteral("build/sms.db"));
    const QString book_path = home.file(QStringLiteral("build/AddressBook.sqlitedb"));
    // Creates the build folder first, because both database builders write into it.
    QDir().mkpath(home.file(QStringLiteral("build")));
    {
        test::AddressBookBuilder book(book_path);
        book.add_person({u("Ada"), {}, u("Lovelace"), {}, {}, {u("(555) 123-4567")}, {}});
    }
    test::BackupBuilder builder;
    if (encryption) {
        builder.encrypt(*encryption);
    }
    {
        // With messages_in_wal, the rows are left in the sms.db-wal companion, which is why that
        // file is also copied into the backup below.
        test::SmsDbBuilder sms(sms_path, test::SmsSchema::Ios14, messages_in_wal);
        const qint64 ada = sms.add_handle(u("+15551234567"));
        const qint64 stranger = sms.add_handle(u("+15559876543"), u("SMS"));
        sample.ada_chat = sms.add_chat(u("+15551234567"), {}, {ada});
        sample.stranger_chat = sms.add_chat(u("+15559876543"), {}, {stranger});
        sample.empty_chat = sms.add_chat(u("+15550000000"));
        test::SmsMessageSpec m;
        m.handle_id = ada;
        m.text = u("hello");
        m.date = 700000000 * NS;
        const qint64 first = sms.add_message(sample.ada_chat, m);
        m.date = 700000100 * NS;
        const qint64 second = sms.add_message(sample.ada_chat, m);
        // Adds one attachment row (path under "~/", image/jpeg, last path segment as name, size 3)
        // and, when domain is given, a 4-byte file at that path in the backup. With twice, a
        // 5-byte copy also goes under HomeDomain, so the path has two candidates: 4 bytes in
        // MediaDomain and 5 in HomeDomain.
        auto attach = [&](qint64 message, const QString& relative, const char* domain, bool twice = false) {
            const qint64 id = sms.add_attachment(
                message, {u("~/") + relative, u("image/jpeg"), relative.section(u'/', -1), 3});
            if (domain != nullptr) {
                builder.add_file(QString::fromLatin1(domain), relative, QByteArray("jpeg"));
                if (twice) {
                    builder.add_file(u("HomeDomain"), relative, QByteArray("older"));
                }
            }
            return id;
        };
        // Join rows in the first chat are 2 here and 5 below, giving 7 references. After the
        // repeated join row and the plugin payload are left out, 5 are counted: present
        // (available), two rows at twice.jpg (ambiguous), missing.jpg and no-marker.jpg
        // (unavailable).
        attach(first, u("Library/SMS/Attachments/aa/01/A/present.jpg"), "MediaDomain");
        const qint64 shared =
            attach(first, u("Library/SMS/Attachments/aa/02/B/twice.jpg"), "MediaDomain", true);
        sms.join_attachment(second, shared); // the same attachment row again in this chat: counted once
        // No file is added for this row; it shares a path with the previous twice.jpg row, so both
        // end in the single ambiguity record for that path.
        attach(second, u("Library/SMS/Attachments/aa/02/B/twice.jpg"), nullptr); // another row, same path
        attach(second, u("Library/SMS/Attachments/aa/03/C/missing.jpg"), nullptr);
        // An absolute path with no "~/Library/SMS/Attachments" prefix: counted as unavailable
        // because it lies outside the message folders.
        sms.add_attachment(second, {u("/var/tmp/no-marker.jpg"), {}, u("no-marker.jpg"), 1});
        sms.add_attachment(second,
                           {u("~/Library/SMS/Attachments/aa/04/D/x.pluginPayloadAttachment"), {}, {}, 1});
        // The stranger's message carries no attachments, so its index entry reports zero
        // references.
        m.handle_id = stranger;
        m.date = 600000000 * NS;
        sms.add_message(sample.stranger_chat, m);
    }
    builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), read_bytes(sms_path));
    if (messages_in_wal) {
        builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db-wal"),
                         read_bytes(sms_path + QStringLiteral("-wal")));
    }
    // 4096 bytes of 'x' cannot be opened as SQLite, so the damaged address book is still present
    // but unreadable.
    builder.add_file(u("HomeDomain"), u("Library/AddressBook/AddressBook.sqlitedb"),
                     damage_address_book ? QByteArray(4096, 'x') : read_bytes(book_path));
    sample.path = builder.write(home.file(QStringLiteral("Backups/device"))).path;
    sample.info.path = sample.path;
    sample.info.device_name = u("Test iPhone");
    sample.info.ios_version = u("17.4");
    sample.info.encrypted = encryption.has_value();
    return sample;
}

TEST(LoadConversations, BuildsTheListAndItsIndex) {
    test::TempHome home;
    const SampleBackup sample = make_backup(home);
    const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
    QStringList statuses;
    ConversationLoad load = load_conversations(sample.info, std::nullopt, workspace,
                                               [&](const QString& text) { statuses.append(text); });

    // The Messages database is copied out of the backup into the workspace and opened from there.
    EXPECT_EQ(load.sms_db_path, workspace + QStringLiteral("/sms.db"));
    // Counts all three messages in the database, including the stranger's, not just those of one
    // chat.
    EXPECT_EQ(load.validation.message_count, 3);
    ASSERT_EQ(load.conversations.size(), 2u) << "the chat without messages is not listed";
    EXPECT_EQ(find(load.conversations, sample.ada_chat)->title, u("Ada Lovelace"));
    // A chat with no matching contact is titled with its handle's number.
    EXPECT_EQ(find(load.conversations, sample.stranger_chat)->title, u("+15559876543"));
    // One contact phone number is indexed for name lookup.
    EXPECT_EQ(load.contact_info.identifiers_indexed, 1);

    const ConversationIndexEntry& ada = load.conversation_index.at(sample.ada_chat);
    EXPECT_EQ(ada.messages, 2);
    ASSERT_TRUE(ada.first_date && ada.last_date);
    EXPECT_EQ(ada.last_date->toSecsSinceEpoch() - ada.first_date->toSecsSinceEpoch(), 100);
    EXPECT_EQ(ada.referenced, 5) << "repeat of one row and preview data left out";
    EXPECT_EQ(ada.available, 1);
    EXPECT_EQ(ada.ambiguous, 2) << "two rows with one ambiguous path";
    EXPECT_EQ(ada.unavailable, 2) << "missing from the backup, and outside the message folders";
    EXPECT_EQ(ada.processing_failed, 0);
    ASSERT_EQ(ada.ambiguities.size(), 1) << "one record per distinct path";
    const AttachmentAmbiguity& record = ada.ambiguities.first();
    EXPECT_EQ(record.relative_path, u("Library/SMS/Attachments/aa/02/B/twice.jpg"));
    EXPECT_EQ(record.label, u("twice.jpg"));
    EXPECT_EQ(record.mime_type, u("image/jpeg"));
    EXPECT_FALSE(record.message_date.isEmpty());
    // The two candidates come from the two stored copies of twice.jpg. The MediaDomain copy is
    // listed first, as the exact match, and its stored file is readable on disk.
    ASSERT_EQ(record.candidates.size(), 2u);
    EXPECT_EQ(record.candidates[0].domain, u("MediaDomain"));
    EXPECT_EQ(record.candidates[0].match_type, u("exact"));
    EXPECT_TRUE(QFileInfo(record.candidates[0].source_path).isFile());
    EXPECT_EQ(record.candidates[0].size, 4);
    EXPECT_EQ(record.candidates[1].size, 5);
    EXPECT_EQ(ada.device_name, u("Test iPhone"));
    EXPECT_EQ(load.conversation_index.at(sample.stranger_chat).referenced, 0);

    // The "7 references" step counts every join row before repeats and preview data are set aside,
    // so it is larger than the indexed count of 5.
    const QStringList expected = {
        u("Extracting Messages database..."),
        u("Validating Messages database..."),
        u("Reading Contacts for names..."),
        u("Loading conversations..."),
        u("Indexing message details..."),
        u("Checking attachment availability... 7 references"),
        u("Checking attachment availability... complete"),
        u("Ready"),
    };
    EXPECT_EQ(statuses, expected);
    // The connection is closed before cleanup, so the workspace's database file is no longer open
    // when it is deleted.
    load.connection.close();
    cleanup_workspace(workspace);
}

TEST(LoadConversations, EncryptedBackupNeedsItsPassword) {
    test::TempHome home;
    // Encrypts the backup with the password "correct horse"; every load below must pass that
    // password to succeed.
    const SampleBackup sample = make_backup(home, test::BackupEncryption{u("correct horse"), 1, 1});
    {
        const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
        ConversationLoad load = load_conversations(sample.info, u("correct horse"), workspace);
        EXPECT_EQ(find(load.conversations, sample.ada_chat)->title, u("Ada Lovelace"));
        const ConversationIndexEntry& ada = load.conversation_index.at(sample.ada_chat);
        ASSERT_EQ(ada.ambiguities.size(), 1);
        // In an encrypted backup the stored bytes cannot be read in place, so no source path or
        // size is reported, but the ambiguity is still found from the manifest.
        EXPECT_TRUE(ada.ambiguities.first().candidates[0].source_path.isEmpty())
            << "stored files are encrypted";
        EXPECT_FALSE(ada.ambiguities.first().candidates[0].size.has_value());
        load.connection.close();
        cleanup_workspace(workspace);
    }
    // Both a missing password and a wrong one must throw Error, and the workspace made for the
    // attempt must be gone afterwards.
    for (const std::optional<QString>& password :
         {std::optional<QString>(), std::optional<QString>(u("wrong"))}) {
        const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
        EXPECT_THROW(load_conversations(sample.info, password, workspace), Error);
        EXPECT_FALSE(QFileInfo::exists(workspace)) << "a failed load leaves no workspace";
    }
}

TEST(LoadConversations, ReplaysTheMessagesLogAndSurvivesADamagedAddressBook) {
    test::TempHome home;
    const SampleBackup sample =
        make_backup(home, std::nullopt, /*messages_in_wal=*/true, /*damage_address_book=*/true);
    const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
    ConversationLoad load = load_conversations(sample.info, std::nullopt, workspace);
    // Both chats with messages are listed, so the -wal companion was applied to the copied
    // database before it was read.
    ASSERT_EQ(load.conversations.size(), 2u) << "the rows live only in the -wal companion";
    EXPECT_EQ(find(load.conversations, sample.ada_chat)->title, u("+15551234567"))
        << "no names, still loaded";
    // The unreadable address book gives no scanned databases and exactly one recorded error, and
    // titles fall back to handles.
    EXPECT_EQ(load.contact_info.databases_scanned, 0);
    EXPECT_EQ(load.contact_info.errors.size(), 1);
    load.connection.close();
    cleanup_workspace(workspace);
}

TEST(LoadConversations, FailuresRemoveTheWorkspace) {
    test::TempHome home;
    // One failing backup per case: fill builds its contents, and the thrown Error's message is
    // checked against message and, when given, detail.
    struct Case {
        const char* name;
        std::function<void(test::BackupBuilder&)> fill;
        const char* message;     // start of the error text
        const char* detail = ""; // what follows a blank line, when anything should
    };
    const std::vector<Case> cases = {
        {"no messages database",
         [](test::BackupBuilder& b) { b.add_file(u("HomeDomain"), u("Library/x"), "x"); }, "The backup in ",
         "Library/SMS/sms.db"},
        {"messages database listed without its stored file",
         [](test::BackupBuilder& b) {
             // The manifest lists sms.db but store_payload = false writes no stored file, so
             // lookup by path succeeds and reading the data fails.
             b.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), "x");
             b.entries().back().store_payload = false;
         },
         "The backup in ", "Data file not found for Library/SMS/sms.db"},
        {"not SQLite",
         [](test::BackupBuilder& b) {
             // 8192 bytes of 'j' under the database's path: present and non-empty, but not SQLite.
             b.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), QByteArray(8192, 'j'));
         },
         "The Messages database could not be read as SQLite: "},
        {"empty",
         [](test::BackupBuilder& b) { b.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), QByteArray()); },
         "The Messages database is missing or empty."},
        {"neither today's layout nor the older one",
         [&](test::BackupBuilder& b) {
             // A real SQLite file holding only a message table, so validation reports chat and
             // handle as missing.
             const QString path = home.file(QStringLiteral("other.db"));
             {
                 SqliteDb other = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
                 other.exec(QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT)"));
             }
             b.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), read_bytes(path));
         },
         "Messages database is missing required table(s): chat, handle"},
    };
    int n = 0;
    for (const Case& c : cases) {
        test::BackupBuilder builder;
        c.fill(builder);
        BackupInfo info;
        // Each case writes to its own caseN folder, so backups from earlier cases never mix with
        // the current one.
        info.path = builder.write(home.file(QStringLiteral("case%1").arg(++n))).path;
        const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
        try {
            load_conversations(info, std::nullopt, workspace);
            ADD_FAILURE() << c.name << ": expected a failure";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.message)))
                << c.name << ": " << error.message().toStdString();
            // Only the cases with a detail are checked for a two-part message: a summary
            // containing "holds no Messages database", a blank line, and then exactly the detail.
            if (*c.detail != '\0') {
                EXPECT_TRUE(error.message()
                                .section(QStringLiteral("\n\n"), 0, 0)
                                .contains(u("holds no Messages database")))
                    << c.name;
                EXPECT_EQ(error.message().section(QStringLiteral("\n\n"), 1), QString::fromUtf8(c.detail))
                    << c.name;
            }
        }
        // Checked for every case, including one that wrongly succeeds.
        EXPECT_FALSE(QFileInfo::exists(workspace)) << c.name;
    }
}

// A manifest row is not an attachment: the list counts one whose stored bytes are missing, empty where the
// manifest records content, linked out of the backup, or under a bad identifier as unavailable, and the
// export says the same instead of calling it a failure of its own. A truly empty file is available.
TEST(LoadConversations, RowsWithoutTheirStoredBytesAreUnavailable) {
    test::TempHome home;
    const QString sms_path = home.file(QStringLiteral("sms.db"));
    const QString outside = home.file(QStringLiteral("outside.jpg"));
    // A real file outside the backup, which linked.jpg is later made to point to.
    test::write_file(outside, "not in the backup");
    const QStringList names = {u("present.jpg"), u("empty-file.txt"), u("missing.jpg"),
                               u("emptied.jpg"), u("linked.jpg"),     u("bad-id.jpg")};
    qint64 chat = 0;
    qint64 message = 0;
    {
        test::SmsDbBuilder sms(sms_path);
        chat = sms.add_chat(u("+15550001111"));
        message = sms.add_message(chat, {});
        // One message in one chat references all six names, each with size 4.
        for (const QString& name : names) {
            sms.add_attachment(message,
                               {u("~/Library/SMS/Attachments/aa/") + name, u("image/jpeg"), name, 4});
        }
    }
    const auto path_of = [](const QString& name) { return u("Library/SMS/Attachments/aa/") + name; };
    // The same checks run on a plain backup and on an encrypted one, with the password supplied in
    // the encrypted pass.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        test::BackupBuilder builder;
        if (encrypted) {
            builder.encrypt(test::BackupEncryption{u("pw"), 1, 1});
        }
        builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), read_bytes(sms_path));
        for (const QString& name : names) {
            // Every name gets a stored file of "jpeg"; only empty-file.txt is truly empty, and the
            // manifest records that.
            builder.add_file(u("MediaDomain"), path_of(name),
                             name == u("empty-file.txt") ? QByteArray() : "jpeg");
        }
        // The last name added, bad-id.jpg, gets a file identifier that is not a valid one and no
        // stored bytes.
        builder.entries().back().file_id = u("not-a-file-id");
        builder.entries().back().store_payload = false;
        BackupInfo info;
        info.path = builder.write(home.file(encrypted ? u("enc") : u("plain"))).path;
        // Computes where a stored file sits in the backup: the identifier for domain and path,
        // under a folder named by its first two characters.
        const auto stored = [&](const QString& name) {
            const QString id = test::backup_file_id(u("MediaDomain"), path_of(name));
            return info.path + u'/' + id.left(2) + u'/' + id;
        };
        // After the backup is written, missing.jpg loses its stored file, emptied.jpg is truncated
        // although the manifest records content, and linked.jpg is replaced by a link to the
        // outside file.
        ASSERT_TRUE(QFile::remove(stored(u("missing.jpg"))));
        test::write_file(stored(u("emptied.jpg")), QByteArray());
        ASSERT_TRUE(QFile::remove(stored(u("linked.jpg"))));
        ASSERT_TRUE(QFile::link(outside, stored(u("linked.jpg"))));

        const std::optional<QString> password = encrypted ? std::optional<QString>(u("pw")) : std::nullopt;
        const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
        ConversationLoad load = load_conversations(info, password, workspace);
        const ConversationIndexEntry& entry = load.conversation_index.at(chat);
        EXPECT_EQ(entry.referenced, 6);
        // Available: present.jpg and empty-file.txt. Unavailable: missing, emptied, linked and
        // bad-id. None count as processing failures.
        EXPECT_EQ(entry.available, 2);
        EXPECT_EQ(entry.unavailable, 4);
        EXPECT_EQ(entry.processing_failed, 0);

        const QString out = home.file(u("out-%1").arg(encrypted));
        QDir().mkpath(out);
        // One set shared by all six exports in this pass.
        QSet<QString> used;
        for (const QString& name : names) {
            // Export must agree with the index: a copy and ATTACHMENT_AVAILABLE only for the two
            // present files, and ATTACHMENT_REFERENCED_UNAVAILABLE with no copy for the other
            // four.
            const auto [copied, status] = export_attachment(load.reader, path_of(name), out, used);
            const bool present = name == u("present.jpg") || name == u("empty-file.txt");
            EXPECT_EQ(status, present ? ATTACHMENT_AVAILABLE : ATTACHMENT_REFERENCED_UNAVAILABLE)
                << name.toStdString();
            EXPECT_EQ(copied.has_value(), present) << name.toStdString();
        }
        // Only the two available files end up in the output folder.
        EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{u("empty-file.txt"), u("present.jpg")}));
        load.connection.close();
        cleanup_workspace(workspace);
    }
}

TEST(LoadConversations, WithoutAttachmentTablesTheListStillLoads) {
    test::TempHome home;
    const QString sms_path = home.file(QStringLiteral("sms.db"));
    qint64 chat = 0;
    {
        test::SmsDbBuilder sms(sms_path);
        chat = sms.add_chat(u("+15550001111"));
        sms.add_message(chat, {});
        // Without the join table, attachments cannot be linked to messages.
        sms.exec(QStringLiteral("DROP TABLE message_attachment_join"));
    }
    test::BackupBuilder builder;
    builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), read_bytes(sms_path));
    BackupInfo info;
    info.path = builder.write(home.file(QStringLiteral("backup"))).path;
    const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
    QStringList statuses;
    ConversationLoad load = load_conversations(info, std::nullopt, workspace,
                                               [&](const QString& text) { statuses.append(text); });
    // The chat is still indexed; its attachment step counts as one processing failure, and a
    // status text tells the user the list is still usable.
    EXPECT_EQ(load.conversation_index.at(chat).processing_failed, 1);
    EXPECT_TRUE(statuses.contains(
        u("Attachment availability could not be indexed; conversation list is still available.")));
    load.connection.close();
    cleanup_workspace(workspace);
}

// Cancellation asked for at each step: the job stops at its next cancellation point and leaves no
// workspace behind.
TEST(LoadConversations, CancellationLeavesNoWorkspace) {
    test::TempHome home;
    const SampleBackup sample = make_backup(home);
    // One run per status text. The callback requests interruption when it sees its text, on the
    // thread running the load.
    for (const QString& at :
         {u("Extracting Messages database..."), u("Reading Contacts for names..."),
          u("Indexing message details..."), u("Checking attachment availability... 7 references")}) {
        const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
        bool cancelled = false;
        // The load runs on its own QThread because interruption is requested through
        // QThread::currentThread. cancelled is captured by reference and read only after wait
        // returns.
        QThread* thread = QThread::create([&] {
            try {
                load_conversations(sample.info, std::nullopt, workspace, [&](const QString& text) {
                    if (text == at) {
                        QThread::currentThread()->requestInterruption();
                    }
                });
            } catch (const OperationCancelled&) {
                cancelled = true;
            }
        });
        thread->start();
        thread->wait();
        delete thread;
        EXPECT_TRUE(cancelled) << at.toStdString();
        EXPECT_FALSE(QFileInfo::exists(workspace)) << at.toStdString();
    }
}

// A real iOS 14 backup whose Messages database was cut down to two tables by the people who published
// it: found and copied through the real manifest, then refused with the validation's sentence.
TEST(LoadConversations, RealCutDownBackupIsRefusedClearly) {
    // Skips when the shared real-data sample is not available; source is the path of its
    // Manifest.db.
    QB_REALDATA_OR_SKIP(source, "mvt-project-mvt/tests/artifacts/ios_backup/Manifest.db");
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("Backups/mvt"));
    const QString from = QFileInfo(source).absolutePath();
    // Copies only the manifest, Info.plist and the one stored file needed, keeping the stored file
    // under its two-character subfolder as in a real backup.
    for (const QString& name :
         {u("Manifest.db"), u("Info.plist"), u("3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28")}) {
        QDir().mkpath(QFileInfo(folder + u'/' + name).absolutePath());
        ASSERT_TRUE(QFile::copy(from + u'/' + name, folder + u'/' + name));
        // Gives each copy owner read and write permission whatever the source file's permissions
        // were.
        QFile::setPermissions(folder + u'/' + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    BackupInfo info;
    info.path = folder;
    info.ios_version = u("14.3");
    const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
    try {
        load_conversations(info, std::nullopt, workspace);
        ADD_FAILURE() << "expected the validation to fail";
    } catch (const Error& error) {
        // The sample's database still has a handle table, so only chat is reported missing.
        EXPECT_EQ(error.message(), u("Messages database is missing required table(s): chat"));
    }
    EXPECT_FALSE(QFileInfo::exists(workspace));
}

} // namespace
} // namespace qb
