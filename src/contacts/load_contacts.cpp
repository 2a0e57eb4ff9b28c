/*
 * Finds address-book databases in the backup manifest by LIKE patterns, copies each one with its
 * -wal and -shm companions into the workspace, and scans them all into one ContactLookup.
 * load_contact_lookup takes its patterns from the rules manifest and falls back to the defaults
 * when the manifest lists none. The worker records failures as messages instead of throwing,
 * except for cancellation, which ends the whole load.
 */
#include "contacts/load_contacts.h"

#include "backup/backup_reader.h"
#include "common/error.h"
#include "compat/rules_manifest.h"

#include <QDir>
#include <QRegularExpression>
#include <set>

namespace qb {
namespace {

constexpr int MAX_ADDRESS_BOOKS = 10;
constexpr int MAX_REPORTED_ERRORS = 5;

// The last extension of a manifest path, dot included, for naming the local copy. Only plain
// extensions are kept: the path comes from the backup, and anything else (a colon, for example) would
// change what the local file name means on some systems.
QString local_extension(const QString& relative_path) {
    const QString name = relative_path.section(u'/', -1);
    // Leading dots are skipped, so a name such as ".abcddb" has no extension and gets the default,
    // while "AddressBook.sqlitedb" keeps ".sqlitedb".
    qsizetype first = 0;
    while (first < name.size() && name.at(first) == u'.') {
        ++first;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    // An extension is a dot followed by 1 to 16 letters, digits, underscores or hyphens.
    static const QRegularExpression plain(QStringLiteral("^\\.[A-Za-z0-9_-]{1,16}$"));
    if (dot >= first && dot >= 0) {
        const QString extension = name.mid(dot);
        if (plain.match(extension).hasMatch()) {
            return extension;
        }
    }
    return QStringLiteral(".sqlite");
}

} // namespace

QStringList default_contact_database_patterns() {
    return {QStringLiteral("Library/AddressBook/%.sqlitedb"), QStringLiteral("Library/AddressBook/%.abcddb"),
            QStringLiteral("Library/Contacts/%.sqlite"), QStringLiteral("Library/Contacts/%.sqlitedb"),
            QStringLiteral("Library/Contacts/%.abcddb")};
}

std::pair<ContactLookup, ContactLoadInfo> load_contact_lookup(BackupReader& reader,
                                                              const QString& workspace) {
    QStringList patterns = load_rules_manifest()->contact_database_patterns;
    if (patterns.isEmpty()) {
        patterns = default_contact_database_patterns();
    }
    return _load_contact_lookup_with_patterns(reader, workspace, patterns);
}

std::pair<ContactLookup, ContactLoadInfo> _load_contact_lookup_with_patterns(BackupReader& reader,
                                                                             const QString& workspace,
                                                                             const QStringList& patterns) {
    ContactLookup lookup;
    QStringList errors;

    std::vector<std::pair<QString, QString>> books; // (domain, relative path)
    std::set<std::pair<QString, QString>> seen;
    for (QString pattern : patterns) {
        // Patterns are changed to forward slashes and trimmed. Only patterns under Library/ that
        // contain no ".." are queried; the rest are skipped without an error.
        pattern.replace(u'\\', u'/');
        pattern = pattern.trimmed();
        if (!pattern.startsWith(u"Library/") || pattern.contains(u"..")) {
            continue;
        }
        std::vector<QVariantList> rows;
        try {
            rows = reader.manifest_query_all(
                QStringLiteral(
                    "SELECT domain, relativePath FROM Files WHERE flags = 1 AND relativePath LIKE ?"),
                {pattern});
        } catch (const std::exception& error) {
            // A query that fails is recorded, and the remaining patterns still run.
            errors.append(error_message(error));
            continue;
        }
        for (const QVariantList& row : rows) {
            if (row.size() < 2) {
                continue;
            }
            const QString domain = row.at(0).toString();
            const QString relative = row.at(1).toString();
            const QString lower = relative.toLower();
            // Journal companions and image stores caught by a broad pattern are not treated as
            // books; the companions are copied alongside their book below.
            if (lower.endsWith(u"-wal") || lower.endsWith(u"-shm") || lower.contains(u"addressbookimages")) {
                continue;
            }
            // A (domain, path) pair found by several patterns is kept once, in the order it was
            // first found.
            if (seen.insert({domain, relative}).second) {
                books.emplace_back(domain, relative);
            }
        }
    }
    // Books beyond the tenth are dropped without an error entry.
    if (books.size() > MAX_ADDRESS_BOOKS) {
        books.resize(MAX_ADDRESS_BOOKS);
    }

    const QString folder = workspace + QStringLiteral("/contacts");
    QDir().mkpath(folder);
    int n = 0;
    for (const auto& [domain, relative] : books) {
        ++n;
        // Local copies are numbered, e.g. the second book ".../AddressBook.sqlitedb" becomes
        // "contacts_2.sqlitedb", so books with the same file name in different domains do not
        // overwrite each other.
        const QString local = folder + QStringLiteral("/contacts_%1").arg(n) + local_extension(relative);
        try {
            reader.extract_file(relative, local, domain);
            // Each companion takes the local name plus the same suffix, because SQLite looks for
            // it next to the database.
            for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                try {
                    reader.extract_file(relative + suffix, local + suffix, domain);
                } catch (const OperationCancelled&) {
                    throw;
                } catch (const std::exception&) {
                    // Companions are optional: most address books were checkpointed before the backup.
                }
            }
            scan_address_book(local, lookup);
        } catch (const OperationCancelled&) {
            throw; // a cancel ends the whole load, not just this address book
        } catch (const std::exception& error) {
            // Failures to copy or scan a book are recorded with its relative path, and the next
            // book is still read.
            errors.append(QStringLiteral("%1: %2").arg(relative, error_message(error)));
        }
    }

    ContactLoadInfo info;
    info.databases_scanned = lookup.databases_scanned;
    info.contacts_named = lookup.contacts_named;
    info.identifiers_indexed = lookup.identifiers_indexed;
    // All errors are gathered, but only the first five are reported.
    info.errors = errors.mid(0, MAX_REPORTED_ERRORS);
    return {std::move(lookup), std::move(info)};
}

} // namespace qb
