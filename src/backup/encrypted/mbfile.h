#pragma once

#include <QByteArray>
#include <optional>

namespace qb {

// What the reader needs from a manifest row's "file" column: an NSKeyedArchiver property list whose
// root object is an MBFile. Every field is absent when missing or of the wrong type.
struct MbFile {
    std::optional<qint64> size;               // "Size": plaintext length in bytes
    std::optional<qint64> protection_class;   // "ProtectionClass"
    std::optional<QByteArray> encryption_key; // "EncryptionKey": 4-byte little-endian class + wrapped key
    std::optional<qint64> mode;               // "Mode": POSIX st_mode
    std::optional<qint64> last_modified;      // "LastModified": Unix seconds
};

// Decodes an MBFile archive, following object references ($top.root, UIDs into $objects) at every
// level. Absent when the bytes are not a keyed archive whose root is a dictionary.
std::optional<MbFile> parse_mbfile(const QByteArray& blob);

} // namespace qb
