// Writes a large plain backup for the load benchmark: by default 1,000,000 messages in 2,000 chats with
// 150,000 attachment references, a 400,000-row manifest and an address book of 5,000 people.
//
//   qb_make_large_backup OUTPUT_FOLDER [--messages N] [--chats N] [--attachments N] [--manifest-rows N]
//                        [--people N] [--attachment-bytes N]
//
// With --attachment-bytes the attachments in the manifest also have stored files, of N bytes on average
// (from N/2 to 3N/2); without it (the conversation-list load needs none) they have no stored files.
//
// Shaped like a real phone: chats of very different sizes, every message with its archived body, a few
// attachments that are preview data, outside the message folders, missing from the backup or stored
// twice, and a manifest mostly made of unrelated files. Deterministic for given sizes.
#include "support/backup_builder.h"
#include "support/fixtures/address_book_builder.h"
#include "support/fixtures/sms_db_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

struct Sizes {
    qint64 messages = 1000000;
    qint64 chats = 2000;
    qint64 attachments = 150000;
    qint64 manifest_rows = 400000;
    qint64 people = 5000;
    qint64 attachment_bytes = 0;
};

QString phone_number(qint64 n) {
    return QStringLiteral("+1555%1").arg(2000000 + n, 7, 10, QLatin1Char('0'));
}

// The same number as a person would type it into the address book.
QString typed_number(qint64 n, int style) {
    const QString digits = QStringLiteral("%1").arg(2000000 + n, 7, 10, QLatin1Char('0'));
    switch (style % 4) {
    case 0:
        return QStringLiteral("(555) %1-%2").arg(digits.left(3), digits.mid(3));
    case 1:
        return QStringLiteral("+1 555 %1 %2").arg(digits.left(3), digits.mid(3));
    case 2:
        return QStringLiteral("555.%1.%2").arg(digits.left(3), digits.mid(3));
    default:
        return QStringLiteral("1555") + digits;
    }
}

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    return file.readAll();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    Sizes sizes;
    auto take = [&](const QString& name, qint64* target) {
        const qsizetype at = args.indexOf(name);
        if (at >= 0 && at + 1 < args.size()) {
            *target = args.at(at + 1).toLongLong();
            args.remove(at, 2);
        }
    };
    take(QStringLiteral("--messages"), &sizes.messages);
    take(QStringLiteral("--chats"), &sizes.chats);
    take(QStringLiteral("--attachments"), &sizes.attachments);
    take(QStringLiteral("--manifest-rows"), &sizes.manifest_rows);
    take(QStringLiteral("--people"), &sizes.people);
    take(QStringLiteral("--attachment-bytes"), &sizes.attachment_bytes);
    if (args.size() != 1 || sizes.chats < 10 || sizes.messages < sizes.chats ||
        sizes.attachments > sizes.messages || sizes.attachment_bytes < 0 ||
        sizes.attachment_bytes > (64 << 20)) {
        std::fprintf(stderr,
                     "usage: qb_make_large_backup OUTPUT_FOLDER [--messages N] [--chats N] [--attachments N] "
                     "[--manifest-rows N] [--people N] [--attachment-bytes N]\n");
        return 2;
    }
    const QString folder = QDir(args.first()).absolutePath();
    QElapsedTimer timer;
    timer.start();
    std::mt19937_64 rng(7);
    auto uniform = [&](qint64 n) { return static_cast<qint64>(rng() % static_cast<quint64>(n)); };

    QTemporaryDir work(folder + QStringLiteral("-work-XXXXXX"));
    const QString sms_path = work.filePath(QStringLiteral("sms.db"));
    const QString book_path = work.filePath(QStringLiteral("AddressBook.sqlitedb"));

    // Participants: one handle per one-to-one chat, groups drawn from a pool of the same numbers.
    const qint64 groups = sizes.chats / 10;
    const qint64 singles = sizes.chats - groups;
    {
        qb::test::AddressBookBuilder book(book_path);
        for (qint64 p = 0; p < sizes.people; ++p) {
            qb::test::AddressBookPerson person;
            person.first = QStringLiteral("Person%1").arg(p);
            person.last = QStringLiteral("Family%1").arg(p % 613);
            // Two in three of the chat partners are in the address book; the rest are other people.
            const qint64 number = p < singles * 2 / 3 ? p : singles + p;
            person.phones = {typed_number(number, static_cast<int>(p))};
            if (p % 3 == 0) {
                person.emails = {QStringLiteral("person%1@example.com").arg(p)};
            }
            book.add_person(person);
        }
    }

    qb::test::BackupBuilder backup;
    backup.with_records(false);
    // Stored attachments share one buffer: each is a view of a different stretch of it, so the builder
    // holds no copies. Sizes come from the attachment's number, not from the generator, so the Messages
    // database is the same with or without them.
    QByteArray pool(static_cast<qsizetype>(sizes.attachment_bytes * 2 + 1), Qt::Uninitialized);
    for (qsizetype i = 0; i < pool.size(); ++i) {
        pool[i] = static_cast<char>((i * 2654435761U) >> 13);
    }
    std::vector<qint64> chat_ids;
    std::vector<std::vector<qint64>> chat_handles;
    {
        qb::test::SmsDbBuilder sms(sms_path, qb::test::SmsSchema::Ios14);
        std::vector<qint64> handles;
        for (qint64 h = 0; h < singles; ++h) {
            handles.push_back(sms.add_handle(phone_number(h), h % 5 == 0 ? QStringLiteral("SMS")
                                                                         : QStringLiteral("iMessage")));
        }
        for (qint64 c = 0; c < singles; ++c) {
            chat_ids.push_back(sms.add_chat(phone_number(c), {}, {handles[static_cast<size_t>(c)]}));
            chat_handles.push_back({handles[static_cast<size_t>(c)]});
        }
        for (qint64 g = 0; g < groups; ++g) {
            QList<qint64> members;
            const qint64 count = 3 + uniform(6);
            while (members.size() < count) {
                const qint64 member = handles[static_cast<size_t>(uniform(singles))];
                if (!members.contains(member)) {
                    members.append(member);
                }
            }
            const QString name = g % 3 == 0 ? QStringLiteral("Group %1").arg(g) : QString();
            chat_ids.push_back(
                sms.add_chat(QStringLiteral("chat%1").arg(0x5eed0000 + g, 0, 16), name, members));
            chat_handles.push_back(std::vector<qint64>(members.begin(), members.end()));
        }

        // Chat sizes follow a steep curve, as on real phones: a few chats hold most messages.
        std::vector<double> weights;
        double total = 0;
        for (qint64 c = 0; c < sizes.chats; ++c) {
            weights.push_back(1.0 / std::pow(static_cast<double>(c + 1), 0.9));
            total += weights.back();
        }
        std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
        static const QString words[] = {
            QStringLiteral("see"),     QStringLiteral("you"),     QStringLiteral("tomorrow"),
            QStringLiteral("at"),      QStringLiteral("the"),     QStringLiteral("station"),
            QStringLiteral("café"),    QStringLiteral("😀"),       QStringLiteral("ok"),
            QStringLiteral("photos"),  QStringLiteral("dinner"),  QStringLiteral("running"),
            QStringLiteral("late"),    QStringLiteral("thanks!"), QStringLiteral("love"),
            QStringLiteral("call"),    QStringLiteral("meeting"), QStringLiteral("10:30"),
            QStringLiteral("weekend"), QStringLiteral("sure")};
        const double attachment_share =
            static_cast<double>(sizes.attachments) / static_cast<double>(sizes.messages);
        qint64 date = 567993600LL * 1000000000LL; // 2019-01-01
        qint64 attachments = 0;
        for (qint64 i = 0; i < sizes.messages; ++i) {
            date += (20 + uniform(280)) * 1000000000LL;
            const size_t chat = pick(rng);
            const auto& members = chat_handles[chat];
            qb::test::SmsMessageSpec m;
            m.is_from_me = uniform(2) == 0;
            m.handle_id = members[static_cast<size_t>(uniform(static_cast<qint64>(members.size())))];
            m.date = date;
            QString text;
            const qint64 length = 2 + uniform(14);
            for (qint64 w = 0; w < length; ++w) {
                text += words[uniform(std::size(words))] + u' ';
            }
            text = text.trimmed();
            const bool with_attachment =
                attachments < sizes.attachments &&
                (std::uniform_real_distribution<double>(0, 1)(rng) < attachment_share ||
                 sizes.messages - i <= sizes.attachments - attachments);
            if (with_attachment) {
                text = QString(QChar(0xFFFC));
            }
            if (uniform(10) != 0) {
                m.text = text; // one in ten keeps its text only in the archived body
            }
            m.attributed_body = qb::test::typedstream_attributed_body(text);
            if (uniform(50) == 0) {
                m.associated_message_type = 2000 + uniform(6);
            }
            const qint64 message = sms.add_message(chat_ids[chat], m);
            if (!with_attachment) {
                continue;
            }
            ++attachments;
            const qint64 n = attachments;
            const QString guid = QStringLiteral("%1-0000-4000-8000-%2")
                                     .arg(n, 8, 16, QLatin1Char('0'))
                                     .arg(message, 12, 16, QLatin1Char('0'))
                                     .toUpper();
            const int kind = static_cast<int>(n % 100);
            QString name = QStringLiteral("IMG_%1.HEIC").arg(n % 10000, 4, 10, QLatin1Char('0'));
            QString mime = QStringLiteral("image/heic");
            if (kind < 10) {
                name = QStringLiteral("IMG_%1.MOV").arg(n % 10000, 4, 10, QLatin1Char('0'));
                mime = QStringLiteral("video/quicktime");
            } else if (kind < 15) {
                name = QStringLiteral("Audio Message.caf");
                mime = QStringLiteral("audio/x-caf");
            } else if (kind < 18) {
                name = QStringLiteral("%1.pluginPayloadAttachment").arg(guid);
                mime = QString();
            }
            const QString relative = QStringLiteral("Library/SMS/Attachments/%1/%2/%3/%4")
                                         .arg(n % 256, 2, 16, QLatin1Char('0'))
                                         .arg(n % 16, 2, 10, QLatin1Char('0'))
                                         .arg(guid, name);
            const QString device_path = kind == 18
                                            ? QStringLiteral("/var/mobile/tmp/com.apple.messages/") + name
                                            : QStringLiteral("~/") + relative;
            sms.add_attachment(message,
                               {device_path, mime.isEmpty() ? std::nullopt : std::optional<QString>(mime),
                                name, 50000 + uniform(3000000)});
            if (kind == 19 || kind == 18) {
                continue; // not in the backup (or not even in the message folders)
            }
            qb::test::BackupEntry entry;
            entry.domain = QStringLiteral("MediaDomain");
            entry.relative_path = relative;
            entry.store_payload = sizes.attachment_bytes > 0;
            if (entry.store_payload) {
                const qint64 size = std::max<qint64>(
                    1, sizes.attachment_bytes / 2 + (n * 2654435761LL) % (sizes.attachment_bytes + 1));
                entry.content = QByteArray::fromRawData(
                    pool.constData() + n % (sizes.attachment_bytes / 2 + 1), static_cast<qsizetype>(size));
            }
            backup.add(entry);
            if (kind == 20) {
                entry.domain = QStringLiteral("HomeDomain"); // the same path twice: needs review
                backup.add(entry);
            }
        }
    }
    std::fprintf(stderr, "messages database written (%.1f s)\n", static_cast<double>(timer.elapsed()) / 1000);

    backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), file_bytes(sms_path));
    backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                    file_bytes(book_path));
    // The rest of the manifest: the unrelated files that make up most of a real backup.
    const qint64 filler = sizes.manifest_rows - static_cast<qint64>(backup.entries().size());
    for (qint64 i = 0; i < filler; ++i) {
        qb::test::BackupEntry entry;
        entry.store_payload = false;
        switch (i % 4) {
        case 0:
            entry.domain = QStringLiteral("CameraRollDomain");
            entry.relative_path = QStringLiteral("Media/DCIM/%1APPLE/IMG_%2.HEIC")
                                      .arg(100 + i / 9999)
                                      .arg(i % 9999, 4, 10, QLatin1Char('0'));
            break;
        case 1:
            entry.domain = QStringLiteral("AppDomain-com.example.app%1").arg(i % 97);
            entry.relative_path = QStringLiteral("Library/Caches/blob-%1.dat").arg(i);
            break;
        case 2:
            entry.domain = QStringLiteral("HomeDomain");
            entry.relative_path = QStringLiteral("Library/Preferences/com.example.pref%1.plist").arg(i);
            break;
        default:
            entry.domain = QStringLiteral("MediaDomain");
            entry.relative_path = QStringLiteral("Media/Recordings/%1.m4a").arg(i);
            entry.flags = i % 8 == 3 ? 2 : 1;
            break;
        }
        backup.add(entry);
    }
    QDir(folder).removeRecursively();
    try {
        backup.write(folder);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "could not write the backup: %s\n", error.what());
        return 2;
    }
    std::fprintf(stderr, "backup written to %s (%.1f s)\n", qPrintable(folder),
                 static_cast<double>(timer.elapsed()) / 1000);
    std::printf("%s\n", qPrintable(folder));
    return 0;
}
