/*
 * Decodes an MBFile keyed archive into an MbFile. KeyedArchive::parse reads the blob under a
 * one-megabyte limit, only a dictionary root is accepted, and each field then takes whatever the
 * archive's integer or data helper returns for its key.
 */
#include "backup/encrypted/mbfile.h"

#include "common/keyed_archive.h"

#include <QVariantMap>

namespace qb {
namespace {

// Real MBFile archives are a few hundred bytes.
constexpr qsizetype MAX_MBFILE_BYTES = 1024 * 1024;

} // namespace

std::optional<MbFile> parse_mbfile(const QByteArray& blob) {
    const std::optional<KeyedArchive> archive = KeyedArchive::parse(blob, MAX_MBFILE_BYTES);
    if (!archive) {
        return std::nullopt;
    }
    // An archive whose root is not a dictionary has no named fields to read, so it counts as
    // unreadable rather than as an MbFile with every field absent.
    if (archive->root().typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap dict = archive->root().toMap();
    MbFile file;
    file.size = archive->integer(dict, QStringLiteral("Size"));
    file.protection_class = archive->integer(dict, QStringLiteral("ProtectionClass"));
    file.encryption_key = archive->data(dict, QStringLiteral("EncryptionKey"));
    file.mode = archive->integer(dict, QStringLiteral("Mode"));
    file.last_modified = archive->integer(dict, QStringLiteral("LastModified"));
    return file;
}

} // namespace qb
