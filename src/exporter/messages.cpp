#include "exporter/messages.h"

#include "compat/rules_manifest.h"
#include "exporter/sql_values.h"

#include <algorithm>
#include <cstdint>
#include <sqlite3.h>

#ifdef __linux__
#include <sys/mman.h>
#endif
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

// A large conversation's records take tens of megabytes that are written once, front to back; backing
// them with huge pages where the system offers them spares one page fault per 4 kB.
void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = 2U << 20;
    if (bytes < 2 * HUGE_PAGE) {
        return;
    }
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

// The stored date of a row as ORDER BY sees it: NULL first, then numbers (integers and reals compared
// by value), then anything else, which is left to SQLite.
struct DateKey {
    enum Kind : quint8 { Null, Integer, Real, Other } kind = Null;
    qint64 integer = 0;
    double real = 0;
    qint64 rowid = 0;
};

DateKey date_key(const SqliteStatement& row, int column, qint64 rowid) {
    sqlite3_stmt* stmt = row.handle();
    DateKey key;
    key.rowid = rowid;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        key.kind = DateKey::Null;
        break;
    case SQLITE_INTEGER:
        key.kind = DateKey::Integer;
        key.integer = sqlite3_column_int64(stmt, column);
        break;
    case SQLITE_FLOAT:
        key.kind = DateKey::Real;
        key.real = sqlite3_column_double(stmt, column);
        break;
    default:
        key.kind = DateKey::Other;
        break;
    }
    return key;
}

// An integer against a real, exactly (as SQLite compares them).
int compare_integer_real(qint64 i, double r) {
    if (r < -9223372036854775808.0) {
        return 1;
    }
    if (r >= 9223372036854775808.0) {
        return -1;
    }
    const auto y = static_cast<qint64>(r);
    if (i != y) {
        return i < y ? -1 : 1;
    }
    const auto s = static_cast<double>(i);
    return s < r ? -1 : (s > r ? 1 : 0);
}

// ORDER BY date, ROWID for NULL and numeric dates.
int compare_keys(const DateKey& a, const DateKey& b) {
    int c = 0;
    if ((a.kind == DateKey::Null) != (b.kind == DateKey::Null)) {
        c = a.kind == DateKey::Null ? -1 : 1;
    } else if (a.kind == DateKey::Integer && b.kind == DateKey::Integer) {
        c = a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
    } else if (a.kind == DateKey::Real && b.kind == DateKey::Real) {
        c = a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
    } else if (a.kind == DateKey::Integer && b.kind == DateKey::Real) {
        c = compare_integer_real(a.integer, b.real);
    } else if (a.kind == DateKey::Real && b.kind == DateKey::Integer) {
        c = -compare_integer_real(b.integer, a.real);
    }
    if (c != 0) {
        return c;
    }
    return a.rowid < b.rowid ? -1 : (a.rowid > b.rowid ? 1 : 0);
}

// The relation columns, in the order they are selected after the others.
const char* const RELATION_COLUMNS[] = {"associated_message_guid",
                                        "associated_message_emoji",
                                        "thread_originator_guid",
                                        "thread_originator_part",
                                        "expressive_send_style_id",
                                        "message_summary_info",
                                        "date_edited",
                                        "date_retracted"};
constexpr int RELATIONS_AT = 11; // the row's guid, then the relation columns

// Reads rows of the message query into records, sharing repeated texts between them.
class MessageRowReader {
public:
    explicit MessageRowReader(bool relations) : relations_(relations) {}

    void read(const SqliteStatement& row, MessageRecord& m) {
        m.message_id = row.int64(0);
        m.date = sql_values::whole_number(row, 1);
        m.is_from_me = sql_values::whole_number(row, 2).value_or(0);
        m.handle = handles_.take(row, 3);
        m.text = sql_values::text(row, 4);
        m.attributed_body = bytes_value(row, 5);
        m.subject = sql_values::text(row, 6);
        m.service = services_.take(row, 7);
        m.item_type = sql_values::whole_number(row, 8).value_or(0);
        m.associated_message_type = sql_values::whole_number(row, 9).value_or(0);
        m.balloon_bundle_id = sql_values::text(row, 10);
        if (relations_) {
            read_relations(row, m);
        }
    }

private:
    static void read_relations(const SqliteStatement& row, MessageRecord& m) {
        m.guid = sql_values::text(row, RELATIONS_AT).value_or(QString());
        MessageLinks links;
        int at = RELATIONS_AT + 1;
        for (std::optional<QString>* text :
             {&links.associated_message_guid, &links.associated_message_emoji, &links.thread_originator_guid,
              &links.thread_originator_part, &links.expressive_send_style_id}) {
            *text = sql_values::text(row, at++);
            if (*text && text->value().isEmpty()) {
                text->reset();
            }
        }
        links.message_summary_info = bytes_value(row, at++);
        links.date_edited = sql_values::whole_number(row, at++).value_or(0);
        links.date_retracted = sql_values::whole_number(row, at++).value_or(0);
        if (links.associated_message_guid || links.associated_message_emoji || links.thread_originator_guid ||
            links.thread_originator_part || links.expressive_send_style_id || links.message_summary_info ||
            links.date_edited != 0 || links.date_retracted != 0) {
            m.links = std::make_shared<const MessageLinks>(std::move(links));
        }
    }

    bool relations_;
    RepeatedText handles_;
    RepeatedText services_;
};

// The query of one chat's messages, with the columns this database has.
struct MessageQuery {
    QString select; // without an order
    QString from;
    QString text_column;
    QString body_column;
    bool lean = false;      // archived bodies only where the text column cannot give the text
    bool relations = false; // the row's guid and the relation columns follow the others
};

QStringList message_columns(SqliteDb& db) {
    QStringList columns;
    auto info = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info('message')"));
    while (info.step()) {
        columns.append(info.text(0));
    }
    return columns;
}

MessageQuery message_query(SqliteDb& db, const QStringList& text_fields,
                           const QStringList& attributed_body_fields, ArchivedBodies bodies,
                           MessageColumns wanted) {
    const QStringList columns = message_columns(db);
    auto column_or = [&](const std::optional<QString>& column, const char* fallback) {
        return column ? QStringLiteral("m.") + quote_identifier(*column) : QString::fromLatin1(fallback);
    };
    auto optional_column = [&](const char* name, const char* fallback) {
        return column_or(first_existing({QString::fromLatin1(name)}, columns), fallback);
    };
    MessageQuery query;
    query.text_column = column_or(first_existing(text_fields, columns), "NULL");
    query.body_column = column_or(first_existing(attributed_body_fields, columns), "NULL");
    QString other_columns =
        QStringLiteral("%1, %2, %3, %4, %5")
            .arg(optional_column("subject", "NULL"), optional_column("service", "NULL"),
                 optional_column("item_type", "0"), optional_column("associated_message_type", "0"),
                 optional_column("balloon_bundle_id", "NULL"));
    // A database without any of the relation columns (an older system) is read as without relations.
    if (wanted == MessageColumns::WithRelations) {
        QStringList relation_columns = {optional_column("guid", "NULL")};
        for (const char* name : RELATION_COLUMNS) {
            const bool date = QByteArrayView(name).startsWith("date_");
            relation_columns << optional_column(name, date ? "0" : "NULL");
            query.relations = query.relations || first_existing({QString::fromLatin1(name)}, columns);
        }
        if (query.relations) {
            other_columns += QStringLiteral(", ") + relation_columns.join(QStringLiteral(", "));
        }
    }
    query.from = QStringLiteral("FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id "
                                "LEFT JOIN handle h ON h.ROWID = m.handle_id WHERE cmj.chat_id = ?");
    // Asked to, the archived body is read only for messages whose text column cannot give the text to
    // show: it is the bulk of a message row, and resolved_message_text decodes it only then. Rows whose
    // text is not stored as text bring their body along; for the others clean_message_text decides, and
    // the few it finds empty (white space, preview file names) have their body read afterwards.
    query.lean = bodies == ArchivedBodies::WhenTextIsUnusable && query.body_column != QLatin1String("NULL");
    const QString body = query.lean ? QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN NULL ELSE %2 END")
                                          .arg(query.text_column, query.body_column)
                                    : query.body_column;
    query.select = QStringLiteral("SELECT m.ROWID, m.date, m.is_from_me, h.id, %1, %2, %3 %4")
                       .arg(query.text_column, body, other_columns, query.from);
    return query;
}

std::size_t chat_message_count(SqliteDb& db, qint64 chat_id) {
    auto count = db.prepare(QStringLiteral("SELECT COUNT(*) FROM chat_message_join WHERE chat_id = ?"));
    count.bind(1, chat_id);
    return count.step() ? static_cast<std::size_t>(std::max<qint64>(0, count.int64(0))) : 0;
}

// Reads the archived bodies the lean query left out for messages whose text turned out empty once cleaned.
void read_late_bodies(SqliteDb& db, const MessageQuery& query, std::vector<qint64> late,
                      std::vector<MessageRecord>& messages) {
    if (late.empty()) {
        return;
    }
    std::sort(late.begin(), late.end());
    late.erase(std::unique(late.begin(), late.end()), late.end());
    auto read_body =
        db.prepare(QStringLiteral("SELECT %1 FROM message m WHERE m.ROWID = ?").arg(query.body_column));
    for (MessageRecord& m : messages) {
        if (std::binary_search(late.begin(), late.end(), m.message_id)) {
            read_body.bind(1, m.message_id);
            if (read_body.step()) {
                m.attributed_body = bytes_value(read_body, 0);
            }
            read_body.reset();
        }
    }
}

// Lets SQLite order the row ids (dates stored as text or blobs), and turns that into positions of the
// rows read. False when the two readings do not hold the same rows.
bool order_by_sqlite(SqliteDb& db, const QString& from, qint64 chat_id, const std::vector<DateKey>& keys,
                     std::vector<std::size_t>& order) {
    // (row id, index of the row read), sorted; a message joined to the chat twice appears twice.
    std::vector<std::pair<qint64, std::size_t>> rows(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        rows[i] = {keys[i].rowid, i};
    }
    std::sort(rows.begin(), rows.end());
    std::vector<bool> used(keys.size(), false);
    std::size_t placed = 0;
    auto ids = db.prepare(QStringLiteral("SELECT m.ROWID %1 ORDER BY m.date, m.ROWID").arg(from));
    ids.bind(1, chat_id);
    while (ids.step()) {
        const qint64 rowid = ids.int64(0);
        auto it = std::lower_bound(rows.begin(), rows.end(), std::make_pair(rowid, std::size_t(0)));
        while (it != rows.end() && it->first == rowid && used[it->second]) {
            ++it;
        }
        if (it == rows.end() || it->first != rowid || placed == order.size()) {
            return false;
        }
        used[it->second] = true;
        order[placed++] = it->second;
    }
    return placed == order.size();
}

// Rearranges the messages so that position k holds what was at order[k], moving each record once.
void apply_order(std::vector<MessageRecord>& messages, const std::vector<std::size_t>& order) {
    std::vector<bool> done(order.size(), false);
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (done[start] || order[start] == start) {
            continue;
        }
        MessageRecord first = std::move(messages[start]);
        std::size_t at = start;
        while (order[at] != start) {
            messages[at] = std::move(messages[order[at]]);
            done[at] = true;
            at = order[at];
        }
        messages[at] = std::move(first);
        done[at] = true;
    }
}

} // namespace

std::vector<MessageRecord> _get_messages_with_fields(SqliteDb& db, qint64 chat_id,
                                                     const QStringList& text_fields,
                                                     const QStringList& attributed_body_fields,
                                                     ArchivedBodies bodies, MessageColumns columns) {
    const MessageQuery query = message_query(db, text_fields, attributed_body_fields, bodies, columns);

    // The rows are read in the join's own order and put in date order here: letting SQLite sort them
    // makes it copy every row, archived bodies included, through temporary files first. The order is
    // SQLite's all the same (ORDER BY m.date, m.ROWID): numbers and NULLs are compared here by its rules;
    // any other stored date hands the sorting of the row ids back to SQLite.
    const std::size_t expected = chat_message_count(db, chat_id);
    std::vector<MessageRecord> messages;
    std::vector<DateKey> keys;
    messages.reserve(expected);
    keys.reserve(expected);
    advise_huge_pages(messages.data(), expected * sizeof(MessageRecord));
    bool numeric_dates = true;
    std::vector<qint64> late_bodies; // messages whose text turned out empty once cleaned
    {
        auto rows = db.prepare(query.select);
        rows.bind(1, chat_id);
        MessageRowReader reader(query.relations);
        while (rows.step()) {
            MessageRecord& m = messages.emplace_back();
            reader.read(rows, m);
            keys.push_back(date_key(rows, 1, m.message_id));
            numeric_dates = numeric_dates && keys.back().kind != DateKey::Other;
            if (query.lean && sqlite3_column_type(rows.handle(), 4) == SQLITE_TEXT &&
                clean_message_text(m.text).isEmpty()) {
                late_bodies.push_back(m.message_id);
            }
        }
    }
    std::vector<std::size_t> order(messages.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    if (numeric_dates) {
        const auto before = [&](std::size_t a, std::size_t b) { return compare_keys(keys[a], keys[b]) < 0; };
        if (!std::is_sorted(order.begin(), order.end(), before)) {
            std::sort(order.begin(), order.end(), before);
        }
    } else if (!order_by_sqlite(db, query.from, chat_id, keys, order)) {
        // The row ids disagreed with the rows (only a database changing underneath could do that): read
        // once more in one sorted query.
        messages.clear();
        auto sorted = db.prepare(query.select + QStringLiteral(" ORDER BY m.date, m.ROWID"));
        sorted.bind(1, chat_id);
        MessageRowReader reader(query.relations);
        while (sorted.step()) {
            reader.read(sorted, messages.emplace_back());
        }
        read_late_bodies(db, query, std::move(late_bodies), messages);
        return messages;
    }
    apply_order(messages, order);
    read_late_bodies(db, query, std::move(late_bodies), messages);
    return messages;
}

std::vector<MessageRecord> get_messages(SqliteDb& db, qint64 chat_id, const QString& ios_version,
                                        ArchivedBodies bodies, MessageColumns columns) {
    const IOSRule rule = rule_for_ios(ios_version);
    return _get_messages_with_fields(db, chat_id, rule.message_text_fields, rule.attributed_body_fields,
                                     bodies, columns);
}

} // namespace qb
