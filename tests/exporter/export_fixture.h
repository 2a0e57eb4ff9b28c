#pragma once

// A small conversation in a real-layout Messages database, with messages placed at local times.

#include "common/sqlite.h"
#include "exporter/conversations.h"
#include "exporter/messages.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/scoped_tz.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QTimeZone>
#include <memory>
#include <optional>

namespace qb::test {

// Apple time (nanoseconds since 2001-01-01 UTC) of a wall-clock time in the process's local zone.
inline qint64 apple_ns(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    return (local.toMSecsSinceEpoch() - 978307200000LL) * 1000000LL;
}

class ConversationFixture {
public:
    explicit ConversationFixture(SmsSchema schema = SmsSchema::Ios14)
        : sms_(std::make_unique<SmsDbBuilder>(home.file(QStringLiteral("sms.db")), schema)) {
        ann = sms_->add_handle(QStringLiteral("+15551230001"));
        bob = sms_->add_handle(QStringLiteral("bob@example.com"));
        chat = sms_->add_chat(QStringLiteral("chat123abc"), QStringLiteral("Friends"), {ann, bob});
    }

    // A message of the chat; from_me sends it, otherwise it comes from the handle.
    qint64 add(const std::optional<QString>& text, std::optional<qint64> date, bool from_me = false,
               qint64 handle = -1, const std::optional<QString>& subject = std::nullopt) {
        const SmsMessageSpec spec{.text = text,
                                  .date = date,
                                  .is_from_me = from_me,
                                  .handle_id = handle < 0 ? ann : handle,
                                  .subject = subject};
        return sms_->add_message(chat, spec);
    }
    qint64 add_spec(const SmsMessageSpec& spec) { return sms_->add_message(chat, spec); }
    qint64 attach(qint64 message, const SmsAttachmentSpec& spec) {
        return sms_->add_attachment(message, spec);
    }
    SmsDbBuilder& builder() { return *sms_; }

    // Finishes the database and opens it the way exports do.
    SqliteDb& open() {
        if (sms_) {
            sms_->finish();
            sms_.reset();
            db_ = connect_sms(home.file(QStringLiteral("sms.db")));
        }
        return db_;
    }
    std::vector<MessageRecord> messages() { return get_messages(open(), chat); }
    // The messages with their guids and relation columns.
    std::vector<MessageRecord> related_messages() {
        return get_messages(open(), chat, {}, ArchivedBodies::Always, MessageColumns::WithRelations);
    }
    QString guid(qint64 message) {
        SqliteDb& db = sms_ ? sms_->db() : open();
        const auto row = db.query_one(QStringLiteral("SELECT guid FROM message WHERE ROWID = ?"), {message});
        return row ? row->at(0).toString() : QString();
    }
    // Changes the finished database behind the export's back (exports open it read-only).
    SqliteDb& damage(const QString& sql) {
        open();
        db_.close();
        {
            SqliteDb writable =
                SqliteDb::open(home.file(QStringLiteral("sms.db")), SqliteDb::Mode::ReadWrite);
            writable.exec(sql);
        }
        db_ = connect_sms(home.file(QStringLiteral("sms.db")));
        return db_;
    }

    ScopedTimeZone tz{"America/New_York"};
    TempHome home;
    qint64 ann = 0;
    qint64 bob = 0;
    qint64 chat = 0;

private:
    std::unique_ptr<SmsDbBuilder> sms_;
    SqliteDb db_;
};

} // namespace qb::test
