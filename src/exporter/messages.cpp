#include "exporter/messages.h"

#include "compat/rules_manifest.h"
#include "exporter/sql_values.h"

#include <sqlite3.h>

namespace qb {
namespace {

QString quote_identifier(const QString& name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// The first candidate the table has (SQLite compares column names without case), as the table spells it.
std::optional<QString> first_existing(const QStringList& candidates, const QStringList& columns) {
    for (const QString& candidate : candidates) {
        for (const QString& column : columns) {
            if (column.compare(candidate, Qt::CaseInsensitive) == 0) {
                return column;
            }
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> bytes_value(const SqliteStatement& row, int column) {
    sqlite3_stmt* stmt = row.handle();
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_BLOB:
    case SQLITE_TEXT:
        return row.blob(column);
    default:
        return std::nullopt; // absent, or a number: nothing that could hold archived text
    }
}

} // namespace

std::vector<MessageRecord> _get_messages_with_fields(SqliteDb& db, qint64 chat_id,
                                                     const QStringList& text_fields,
                                                     const QStringList& attributed_body_fields) {
    QStringList columns;
    {
        auto info = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info('message')"));
        while (info.step()) {
            columns.append(info.text(0));
        }
    }
    auto column_or = [&](const std::optional<QString>& column, const char* fallback) {
        return column ? QStringLiteral("m.") + quote_identifier(*column) : QString::fromLatin1(fallback);
    };
    auto optional_column = [&](const char* name, const char* fallback) {
        return column_or(first_existing({QString::fromLatin1(name)}, columns), fallback);
    };
    const QString sql =
        QStringLiteral("SELECT m.ROWID, m.date, m.is_from_me, h.id, %1, %2, %3, %4, %5, %6, %7 "
                       "FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id "
                       "LEFT JOIN handle h ON h.ROWID = m.handle_id "
                       "WHERE cmj.chat_id = ? ORDER BY m.date, m.ROWID")
            .arg(column_or(first_existing(text_fields, columns), "NULL"),
                 column_or(first_existing(attributed_body_fields, columns), "NULL"),
                 optional_column("subject", "NULL"), optional_column("service", "NULL"),
                 optional_column("item_type", "0"), optional_column("associated_message_type", "0"),
                 optional_column("balloon_bundle_id", "NULL"));
    auto rows = db.prepare(sql);
    rows.bind(1, chat_id);
    std::vector<MessageRecord> messages;
    while (rows.step()) {
        MessageRecord m;
        m.message_id = rows.int64(0);
        m.date = sql_values::whole_number(rows, 1);
        m.is_from_me = sql_values::whole_number(rows, 2).value_or(0);
        m.handle = sql_values::text(rows, 3);
        m.text = sql_values::text(rows, 4);
        m.attributed_body = bytes_value(rows, 5);
        m.subject = sql_values::text(rows, 6);
        m.service = sql_values::text(rows, 7);
        m.item_type = sql_values::whole_number(rows, 8).value_or(0);
        m.associated_message_type = sql_values::whole_number(rows, 9).value_or(0);
        m.balloon_bundle_id = sql_values::text(rows, 10);
        messages.push_back(std::move(m));
    }
    return messages;
}

std::vector<MessageRecord> get_messages(SqliteDb& db, qint64 chat_id, const QString& ios_version) {
    const IOSRule rule = rule_for_ios(ios_version);
    return _get_messages_with_fields(db, chat_id, rule.message_text_fields, rule.attributed_body_fields);
}

} // namespace qb
