#pragma once

#include "contacts/contact_lookup.h"

#include <QString>
#include <QStringList>
#include <utility>

namespace qb {

class BackupReader;

// The address-book path patterns used when the rules manifest names none (SQL LIKE patterns on the
// manifest's relative paths).
QStringList default_contact_database_patterns();

// Copies up to ten address books of the backup (with their "-wal" and "-shm" companions) into
// "<workspace>/contacts" and reads them. Never fails for address-book reasons: what could not be read
// is listed in the load information's errors.
std::pair<ContactLookup, ContactLoadInfo> load_contact_lookup(BackupReader& reader, const QString& workspace);

// The same with the patterns given directly.
std::pair<ContactLookup, ContactLoadInfo> _load_contact_lookup_with_patterns(BackupReader& reader,
                                                                             const QString& workspace,
                                                                             const QStringList& patterns);

} // namespace qb
