#include "exporter/messages.h"

#include "compat/rules_manifest.h"
#include "exporter/sql_values.h"

#include <algorithm>
#include <sqlite3.h>
#include <utility>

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

// The characters QString::trimmed() removes (Unicode white space), as SQL text for trim().
const char WHITE_SPACE_CHARS[] = "char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195, 8196, "
                                 "8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288)";

// A column whose text repeats from row to row (the handle, the service): the same text is shared
// instead of being decoded and stored once per message.
class RepeatedText {
public:
    std::optional<QString> take(const SqliteStatement& row, int column) {
        sqlite3_stmt* stmt = row.handle();
        if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) {
            return sql_values::text(row, column);
        }
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const QByteArrayView bytes(data, sqlite3_column_bytes(stmt, column));
        if (!last_ || bytes != QByteArrayView(last_bytes_)) {
            last_bytes_ = bytes.toByteArray();
            last_ = sql_values::text(row, column);
        }
        return last_;
    }

private:
    QByteArray last_bytes_;
    std::optional<QString> last_;
};

} // namespace

std::vector<MessageRecord> _get_messages_with_fields(SqliteDb& db, qint64 chat_id,
                                                     const QStringList& text_fields,
                                                     const QStringList& attributed_body_fields,
                                                     ArchivedBodies bodies) {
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
    const QString text_column = column_or(first_existing(text_fields, columns), "NULL");
    const QString body_column = column_or(first_existing(attributed_body_fields, columns), "NULL");
    const QString other_columns =
        QStringLiteral("%1, %2, %3, %4, %5")
            .arg(optional_column("subject", "NULL"), optional_column("service", "NULL"),
                 optional_column("item_type", "0"), optional_column("associated_message_type", "0"),
                 optional_column("balloon_bundle_id", "NULL"));
    const QString from =
        QStringLiteral("FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id "
                       "LEFT JOIN handle h ON h.ROWID = m.handle_id WHERE cmj.chat_id = ?");

    // The rows are read in the join's own order and put in date order here, because letting SQLite sort
    // them makes it copy every row, archived bodies included, through temporary files first. SQLite still
    // decides the order (by date, then row id, with its rules for odd stored values): the first query
    // sorts only the row ids.
    std::vector<qint64> order;
    {
        auto ids = db.prepare(QStringLiteral("SELECT m.ROWID %1 ORDER BY m.date, m.ROWID").arg(from));
        ids.bind(1, chat_id);
        while (ids.step()) {
            order.push_back(ids.int64(0));
        }
    }
    // Where each row goes: (row id, position), sorted. A message joined to the chat twice has two places.
    std::vector<std::pair<qint64, std::size_t>> places(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        places[i] = {order[i], i};
    }
    std::sort(places.begin(), places.end());
    std::vector<bool> filled(order.size(), false);
    const auto place_of = [&](qint64 rowid) -> std::optional<std::size_t> {
        auto it = std::lower_bound(places.begin(), places.end(), std::make_pair(rowid, std::size_t(0)));
        for (; it != places.end() && it->first == rowid; ++it) {
            if (!filled[it->second]) {
                filled[it->second] = true;
                return it->second;
            }
        }
        return std::nullopt;
    };

    // Asked to, the archived body is read only for messages whose text column cannot give the text to
    // show: it is the bulk of a message row and is decoded only then (clean_message_text decides, and the
    // test here is its counterpart: text that is absent, not text, only white space, or that may hold a
    // preview file name, or a NUL character that SQL text functions would stop at).
    const QString body =
        bodies == ArchivedBodies::Always || body_column == QLatin1String("NULL")
            ? body_column
            : QStringLiteral("CASE WHEN typeof(%1) = 'text' AND trim(%1, %2) <> '' AND %1 NOT LIKE "
                             "'%.pluginpayloadattachment%' AND instr(%1, char(0)) = 0 THEN NULL ELSE %3 END")
                  .arg(text_column, QLatin1String(WHITE_SPACE_CHARS), body_column);
    auto rows = db.prepare(QStringLiteral("SELECT m.ROWID, m.date, m.is_from_me, h.id, %1, %2, %3 %4")
                               .arg(text_column, body, other_columns, from));
    rows.bind(1, chat_id);
    std::vector<MessageRecord> messages(order.size());
    RepeatedText handles;
    RepeatedText services;
    bool consistent = true;
    while (rows.step()) {
        const std::optional<std::size_t> place = place_of(rows.int64(0));
        if (!place) {
            consistent = false;
            break;
        }
        MessageRecord& m = messages[*place];
        m.message_id = rows.int64(0);
        m.date = sql_values::whole_number(rows, 1);
        m.is_from_me = sql_values::whole_number(rows, 2).value_or(0);
        m.handle = handles.take(rows, 3);
        m.text = sql_values::text(rows, 4);
        m.attributed_body = bytes_value(rows, 5);
        m.subject = sql_values::text(rows, 6);
        m.service = services.take(rows, 7);
        m.item_type = sql_values::whole_number(rows, 8).value_or(0);
        m.associated_message_type = sql_values::whole_number(rows, 9).value_or(0);
        m.balloon_bundle_id = sql_values::text(rows, 10);
    }
    if (consistent && std::all_of(filled.begin(), filled.end(), [](bool f) { return f; })) {
        return messages;
    }
    // The two queries disagreed (only a database changing underneath could do that): read once more in
    // one sorted query.
    messages.clear();
    auto sorted = db.prepare(QStringLiteral("SELECT m.ROWID, m.date, m.is_from_me, h.id, %1, %2, %3 %4 "
                                            "ORDER BY m.date, m.ROWID")
                                 .arg(text_column, body_column, other_columns, from));
    sorted.bind(1, chat_id);
    while (sorted.step()) {
        MessageRecord m;
        m.message_id = sorted.int64(0);
        m.date = sql_values::whole_number(sorted, 1);
        m.is_from_me = sql_values::whole_number(sorted, 2).value_or(0);
        m.handle = sql_values::text(sorted, 3);
        m.text = sql_values::text(sorted, 4);
        m.attributed_body = bytes_value(sorted, 5);
        m.subject = sql_values::text(sorted, 6);
        m.service = sql_values::text(sorted, 7);
        m.item_type = sql_values::whole_number(sorted, 8).value_or(0);
        m.associated_message_type = sql_values::whole_number(sorted, 9).value_or(0);
        m.balloon_bundle_id = sql_values::text(sorted, 10);
        messages.push_back(std::move(m));
    }
    return messages;
}

std::vector<MessageRecord> get_messages(SqliteDb& db, qint64 chat_id, const QString& ios_version,
                                        ArchivedBodies bodies) {
    const IOSRule rule = rule_for_ios(ios_version);
    return _get_messages_with_fields(db, chat_id, rule.message_text_fields, rule.attributed_body_fields,
                                     bodies);
}

} // namespace qb
