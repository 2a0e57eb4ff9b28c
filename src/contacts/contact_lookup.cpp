/*
 * Builds the identifier-to-name index from address-book SQLite databases whose layout is not known
 * in advance. scan_address_book lists the tables and then makes two passes. The first pass finds
 * tables with name columns, matched through normal_form against role_candidates, builds a person
 * name for each row, and records it by id, both per table and over all tables. The second pass
 * finds tables with phone, e-mail or value columns, names each row through its own row id or
 * through a relation column's id, and passes every recognisable value to ContactLookup::add.
 * identifier_key defines the one key spelling that add and resolve share.
 */
#include "contacts/contact_lookup.h"

#include "common/sqlite.h"
#include "common/text.h"

#include <QSet>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace qb {
namespace {

// The key of an identifier, when it has one.
std::optional<QString> identifier_key(const QString& raw) {
    QString text = raw.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Only the first matching scheme prefix is removed, compared without regard to case; e.g.
    // "TEL: +1 555" becomes "+1 555".
    static const std::array<QString, 4> prefixes = {QStringLiteral("tel:"), QStringLiteral("sms:"),
                                                    QStringLiteral("imessage:"), QStringLiteral("mailto:")};
    for (const QString& prefix : prefixes) {
        if (text.startsWith(prefix, Qt::CaseInsensitive)) {
            text = text.mid(prefix.size()).trimmed();
            break;
        }
    }
    // Any text with an '@' and no space is taken as an e-mail address and lower-cased, with no
    // further check of its form.
    if (text.contains(u'@') && !text.contains(u' ')) {
        return QStringLiteral("email:") + text.toLower();
    }
    QString digits;
    // Phone text may hold only digits, '+', parentheses, dots, hyphens and white space; any other
    // character means the text has no key.
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            digits.append(c);
        } else if (u != u'+' && u != u'(' && u != u')' && u != u'.' && u != u'-' && !c.isSpace()) {
            return std::nullopt;
        }
    }
    if (digits.size() < 7 || digits.size() > 15) {
        return std::nullopt;
    }
    // A ten-digit number gets a leading 1, so "(555) 123-4567" and "+1 555 123 4567" both key as
    // "phone:15551234567".
    if (digits.size() == 10) {
        digits.prepend(u'1');
    }
    return QStringLiteral("phone:") + digits;
}

// Column names compared in one spelling: upper case, letters and digits only.
QString normal_form(const QString& name) {
    // e.g. "first_name" becomes "FIRSTNAME". A character whose upper case falls outside A–Z and
    // 0–9 is dropped, accented letters included.
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const QChar upper = c.toUpper();
        const char16_t u = upper.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) {
            out.append(upper);
        }
    }
    return out;
}

// The roles index role_candidates and role_column, and RoleCount sizes both arrays, so it must
// stay last.
enum Role { PersonId, First, Middle, Last, Organization, Nickname, RoleCount };

const std::array<QStringList, RoleCount>& role_candidates() {
    // Candidates are listed in order of preference and normalised once, so they compare directly
    // with by_normal's keys; the first candidate a table has wins its role.
    static const std::array<QStringList, RoleCount> candidates = [] {
        std::array<QStringList, RoleCount> raw = {
            QStringList{QStringLiteral("Z_PK"), QStringLiteral("ROWID"), QStringLiteral("record_id"),
                        QStringLiteral("person_id")},
            QStringList{QStringLiteral("First"), QStringLiteral("FirstName"), QStringLiteral("ZFIRSTNAME"),
                        QStringLiteral("GivenName"), QStringLiteral("ZGIVENNAME")},
            QStringList{QStringLiteral("Middle"), QStringLiteral("MiddleName"),
                        QStringLiteral("ZMIDDLENAME")},
            QStringList{QStringLiteral("Last"), QStringLiteral("LastName"), QStringLiteral("ZLASTNAME"),
                        QStringLiteral("FamilyName"), QStringLiteral("ZFAMILYNAME")},
            QStringList{QStringLiteral("Organization"), QStringLiteral("OrganizationName"),
                        QStringLiteral("ZORGANIZATION"), QStringLiteral("ZORGANIZATIONNAME")},
            QStringList{QStringLiteral("Nickname"), QStringLiteral("ZNICKNAME")},
        };
        for (QStringList& list : raw) {
            for (QString& name : list) {
                name = normal_form(name);
            }
        }
        return raw;
    }();
    return candidates;
}

bool contains_any(const QString& text, std::initializer_list<const char16_t*> parts) {
    for (const char16_t* part : parts) {
        if (text.contains(QStringView(part))) {
            return true;
        }
    }
    return false;
}

bool is_relation_column(const QString& normal) {
    static const QSet<QString> exact = {QStringLiteral("ZOWNER"),   QStringLiteral("OWNERID"),
                                        QStringLiteral("ZPERSON"),  QStringLiteral("ZRECORD"),
                                        QStringLiteral("PERSONID"), QStringLiteral("RECORDID"),
                                        QStringLiteral("ZCONTACT")};
    if (exact.contains(normal)) {
        return true;
    }
    // When no exact name matches, a column that mentions an owner, contact, person or record
    // counts only if it does not also look like a name or value column; e.g. "ZCONTACTNAME" is not
    // a relation.
    return contains_any(normal, {u"OWNER", u"CONTACT", u"PERSON", u"RECORD"}) &&
           !contains_any(normal, {u"NAME", u"VALUE", u"ADDRESS", u"PHONE", u"NUMBER", u"EMAIL"});
}

bool is_value_column(const QString& normal) {
    // This is a substring test on the normalised name, so "ZFULLNUMBER" and "ZADDRESS" both
    // qualify.
    return contains_any(normal, {u"PHONE", u"NUMBER", u"EMAIL", u"ADDRESS", u"VALUE", u"STRINGFORINDEXING"});
}

QString quote_identifier(const QString& name) {
    QString quoted = name;
    // Embedded double quotes are doubled, so any table or column name can stand in the SQL text as
    // a quoted identifier.
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// A stored value as a whole number: integers, integral reals and integer text; anything else is not one.
std::optional<qint64> whole_number(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toLongLong();
    // A real must be finite, integral and below 9.2e18 in magnitude, which keeps the cast within
    // qint64; e.g. 42.0 gives 42, while 42.5 gives nothing.
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            return static_cast<qint64>(d);
        }
        return std::nullopt;
    }
    case QMetaType::QString:
        return parse_whole_number(value.toString());
    default:
        return std::nullopt;
    }
}

// A stored value as text: absent for NULL and for binary values.
std::optional<QString> text_value(const QVariant& value) {
    // Binary values are left out rather than turned into text.
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::QByteArray) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::Double) {
        // Reals use 17 significant digits so the text keeps the stored value; e.g. 5551234567.0
        // becomes "5551234567".
        return QString::number(value.toDouble(), 'g', 17);
    }
    return value.toString();
}

// Trimmed values, empty ones and exact repeats dropped, joined by single spaces.
QString clean_name(std::initializer_list<std::optional<QString>> parts) {
    QStringList kept;
    for (const auto& part : parts) {
        const QString text = part.value_or(QString()).trimmed();
        // Only exact repeats are dropped after trimming: First "Ann" and Last "Ann" give "Ann",
        // but "Ann" and "ann" both stay.
        if (!text.isEmpty() && !kept.contains(text)) {
            kept.append(text);
        }
    }
    return kept.join(u' ');
}

struct TableColumns {
    QString table;
    QStringList columns;
};

std::vector<TableColumns> read_tables(SqliteDb& db) {
    std::vector<TableColumns> tables;
    // The tables are ordered by sqlite_master rowid, so every scan reads them in the same order;
    // SQLite's internal tables are left out.
    auto list = db.prepare(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    QStringList names;
    while (list.step()) {
        names.append(list.text(0));
    }
    for (const QString& name : std::as_const(names)) {
        try {
            auto info = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
            info.bind(1, name);
            QStringList columns;
            while (info.step()) {
                columns.append(info.text(0));
            }
            // A table that reports no columns is dropped.
            if (!columns.isEmpty()) {
                tables.push_back({name, columns});
            }
        } catch (const SqliteError&) {
            // A table whose columns cannot be read (an unknown virtual-table module, a damaged
            // definition) is left out; the rest of the address book still counts.
        }
    }
    return tables;
}

// The statement selecting the row id and the given columns, or, for a table without row ids, the
// columns alone. Absent when neither can be prepared.
struct Selection {
    SqliteStatement statement;
    bool has_rowid = false;
};

std::optional<Selection> select_columns(SqliteDb& db, const QString& table, const QStringList& columns) {
    QStringList quoted;
    for (const QString& column : columns) {
        quoted.append(quote_identifier(column));
    }
    const QString list = quoted.join(QStringLiteral(", "));
    const QString from = QStringLiteral(" FROM ") + quote_identifier(table);
    try {
        // The row id comes first because the second pass names a value row through it. When that
        // cannot be prepared, the columns alone are selected and has_rowid is false, so the
        // caller's column offset becomes 0.
        return Selection{db.prepare(QStringLiteral("SELECT rowid, ") + list + from), true};
    } catch (const SqliteError&) {
    }
    try {
        return Selection{db.prepare(QStringLiteral("SELECT ") + list + from), false};
    } catch (const SqliteError&) {
    }
    return std::nullopt;
}

// Keeps the first value stored for a key, so the earliest table and row to name an id win.
template <typename Key> void insert_first(QHash<Key, QString>& map, const Key& key, const QString& value) {
    if (!map.contains(key)) {
        map.insert(key, value);
    }
}

// Keeps the column order but lists each column once, even when it fills several roles, so indexOf
// gives a single position for each column.
void append_once(QStringList& list, const QString& value) {
    if (!list.contains(value)) {
        list.append(value);
    }
}

} // namespace

// Empty names are ignored, and an identifier without a key is dropped without notice.
// identifiers_indexed is refreshed on every call, even when nothing is stored, so after any add it
// equals the map's size.
void ContactLookup::add(const QString& identifier, const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (const auto key = identifier_key(identifier)) {
        insert_first(by_identifier, *key, trimmed);
    }
    identifiers_indexed = by_identifier.size();
}

std::optional<QString> ContactLookup::resolve(const QString& identifier) const {
    const auto key = identifier_key(identifier);
    if (!key) {
        return std::nullopt;
    }
    const auto it = by_identifier.constFind(*key);
    if (it == by_identifier.constEnd() || it->isEmpty()) {
        return std::nullopt;
    }
    return *it;
}

QStringList _identifier_keys(const QString& text) {
    const auto key = identifier_key(text);
    return key ? QStringList{*key} : QStringList{};
}

bool _looks_identifier(const std::optional<QString>& value) {
    return value && identifier_key(*value).has_value();
}

void scan_address_book(const QString& path, ContactLookup& lookup) {
    // Failures to open or list the database propagate to the caller, while a table that cannot be
    // read or selected is skipped.
    SqliteDb db = SqliteDb::open(path, SqliteDb::Mode::ReadOnly);
    const std::vector<TableColumns> tables = read_tables(db);

    // Person names by id: per table, and over all tables.
    std::map<QString, QHash<qint64, QString>> table_names;
    QHash<qint64, QString> all_names;
    QSet<QString> distinct_names;
    for (const TableColumns& table : tables) {
        QHash<QString, QString> by_normal; // a later column with the same normal form stands for it
        for (const QString& column : table.columns) {
            by_normal.insert(normal_form(column), column);
        }
        std::array<std::optional<QString>, RoleCount> role_column;
        // Each role takes the first candidate, in role_candidates order, that the table has; e.g.
        // a table with both FirstName and ZFIRSTNAME uses FirstName.
        for (int role = 0; role < RoleCount; ++role) {
            for (const QString& candidate : role_candidates()[role]) {
                if (const auto it = by_normal.constFind(candidate); it != by_normal.constEnd()) {
                    role_column[role] = *it;
                    break;
                }
            }
        }
        // A table needs at least one column that carries a name; a person id or middle name alone
        // does not make it a person table.
        if (!role_column[First] && !role_column[Last] && !role_column[Organization] &&
            !role_column[Nickname]) {
            continue;
        }
        QStringList selected;
        for (const auto& column : role_column) {
            if (column) {
                append_once(selected, *column);
            }
        }
        auto selection = select_columns(db, table.table, selected);
        if (!selection) {
            continue;
        }
        // Column i of selected sits at statement index offset + i, because the row id takes index
        // 0 when it is selected.
        const int offset = selection->has_rowid ? 1 : 0;
        auto value_of = [&](Role role) -> QVariant {
            if (!role_column[role]) {
                return {};
            }
            return selection->statement.value(offset +
                                              static_cast<int>(selected.indexOf(*role_column[role])));
        };
        QHash<qint64, QString>& own = table_names[table.table];
        while (selection->statement.step()) {
            // Given, middle and last names come first. Nickname and then organisation are used
            // only when all three are empty; e.g. a card whose only value is Organization "Bakery"
            // is named "Bakery".
            QString name = clean_name(
                {text_value(value_of(First)), text_value(value_of(Middle)), text_value(value_of(Last))});
            if (name.isEmpty()) {
                name = clean_name({text_value(value_of(Nickname)), text_value(value_of(Organization))});
            }
            if (name.isEmpty()) {
                continue;
            }
            // A row can be known by both its person-id column and its row id. Both are recorded,
            // so either one can match in the second pass.
            std::vector<qint64> ids;
            if (const auto id = whole_number(value_of(PersonId))) {
                ids.push_back(*id);
            }
            if (selection->has_rowid) {
                if (const auto id = whole_number(selection->statement.value(0))) {
                    ids.push_back(*id);
                }
            }
            for (const qint64 id : ids) {
                insert_first(own, id, name);
                insert_first(all_names, id, name);
            }
            // Unique name strings are counted, not rows, so two cards named "Ann Lee" count once.
            distinct_names.insert(name);
        }
    }
    // The total is added to rather than set, so the counter sums over every database scanned into
    // the same lookup.
    lookup.contacts_named += distinct_names.size();

    // Phone numbers and e-mail addresses, named through the row itself or a column pointing at a person.
    for (const TableColumns& table : tables) {
        QStringList values;
        QStringList relations;
        for (const QString& column : table.columns) {
            const QString normal = normal_form(column);
            if (is_value_column(normal)) {
                values.append(column);
            }
            if (is_relation_column(normal)) {
                relations.append(column);
            }
        }
        // Only tables with a value column are read, because relation columns alone name nothing.
        if (values.isEmpty()) {
            continue;
        }
        QStringList selected;
        for (const QString& column : std::as_const(relations)) {
            append_once(selected, column);
        }
        for (const QString& column : std::as_const(values)) {
            append_once(selected, column);
        }
        auto selection = select_columns(db, table.table, selected);
        if (!selection) {
            continue;
        }
        const int offset = selection->has_rowid ? 1 : 0;
        const auto own_it = table_names.find(table.table);
        while (selection->statement.step()) {
            std::optional<QString> name;
            // The row's own id is tried first against a person table of the same name, which
            // covers layouts where one table holds both names and numbers; this needs the row id.
            if (selection->has_rowid && own_it != table_names.end()) {
                if (const auto id = whole_number(selection->statement.value(0))) {
                    if (const auto hit = own_it->second.constFind(*id); hit != own_it->second.constEnd()) {
                        name = *hit;
                    }
                }
            }
            if (!name) {
                // Otherwise each relation column, in table order, is tried against the names from
                // all tables, and the first id that resolves wins.
                for (const QString& column : std::as_const(relations)) {
                    const auto id = whole_number(
                        selection->statement.value(offset + static_cast<int>(selected.indexOf(column))));
                    if (id) {
                        if (const auto hit = all_names.constFind(*id); hit != all_names.constEnd()) {
                            name = *hit;
                            break;
                        }
                    }
                }
            }
            if (!name) {
                continue;
            }
            // Every value column of the row is offered. Values without a key, such as free text in
            // a VALUE column, are skipped, and add keeps any name already stored for a key.
            for (const QString& column : std::as_const(values)) {
                const auto value = text_value(
                    selection->statement.value(offset + static_cast<int>(selected.indexOf(column))));
                if (_looks_identifier(value)) {
                    lookup.add(*value, *name);
                }
            }
        }
    }
    // A database is counted only when the whole scan ran without throwing.
    lookup.databases_scanned += 1;
}

} // namespace qb
