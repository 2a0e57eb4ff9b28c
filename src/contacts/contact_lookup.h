#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// Names from the backup's address books by phone number or e-mail address. Identifiers are compared
// by their key ("email:" + lower-cased address, or "phone:" + canonical digits), so differently
// written forms of one number find the same name.
class ContactLookup {
public:
    QHash<QString, QString> by_identifier; // identifier key -> name; the first name stored stays
    qint64 databases_scanned = 0;          // address books read successfully
    qint64 contacts_named = 0;             // distinct person names, summed over the address books
    qint64 identifiers_indexed = 0;        // keys in by_identifier

    // Stores the trimmed name under the identifier's key unless the key already has one.
    void add(const QString& identifier, const QString& name);
    // The name stored for the identifier's key.
    std::optional<QString> resolve(const QString& identifier) const;
};

// What loading the address books found, beside the lookup itself.
struct ContactLoadInfo {
    qint64 databases_scanned = 0;
    qint64 contacts_named = 0;
    qint64 identifiers_indexed = 0;
    QStringList errors; // at most five, "{relative path}: {error}"
};

// The keys of an identifier: none, or exactly one.
QStringList _identifier_keys(const QString& text);

// Whether a value is present and has a key.
bool _looks_identifier(const std::optional<QString>& value);

// Reads every person name and every phone number or e-mail address of one address-book database into
// the lookup, recognising tables and columns by their names rather than by a fixed layout, and counts
// the database. Throws qb::Error (SQLite's reason) when the database cannot be opened or listed.
void scan_address_book(const QString& path, ContactLookup& lookup);

} // namespace qb
