#include "backup/encrypted/mbfile.h"

#include "common/plist.h"

#include <QVariantList>
#include <QVariantMap>

namespace qb {
namespace {

// Real MBFile archives are a few hundred bytes.
constexpr qsizetype MAX_MBFILE_BYTES = 1024 * 1024;
// A reference may point at another reference (one third-party archiver stores NS.data that way), but
// a chain longer than this is a loop or garbage.
constexpr int MAX_HOPS = 8;

class Archive {
public:
    explicit Archive(QVariantList objects) : objects_(std::move(objects)) {}

    // The value with every UID reference followed; absent for a dangling or looping reference.
    std::optional<QVariant> resolve(QVariant value) const {
        for (int hop = 0; value.metaType() == QMetaType::fromType<PlistUid>(); ++hop) {
            const quint64 index = value.value<PlistUid>().value;
            if (hop >= MAX_HOPS || index >= static_cast<quint64>(objects_.size())) {
                return std::nullopt;
            }
            value = objects_.at(static_cast<qsizetype>(index));
        }
        return value;
    }

    std::optional<qint64> integer(const QVariantMap& dict, const QString& key) const {
        const auto value = resolve(dict.value(key));
        if (!value || value->typeId() != QMetaType::LongLong) {
            return std::nullopt;
        }
        return value->toLongLong();
    }

    // NSData is archived either inline or as {"NS.data": bytes, "$class": ...}.
    std::optional<QByteArray> data(const QVariantMap& dict, const QString& key) const {
        auto value = resolve(dict.value(key));
        if (value && value->typeId() == QMetaType::QVariantMap) {
            value = resolve(value->toMap().value(QStringLiteral("NS.data")));
        }
        if (!value || value->typeId() != QMetaType::QByteArray) {
            return std::nullopt;
        }
        return value->toByteArray();
    }

private:
    QVariantList objects_;
};

} // namespace

std::optional<MbFile> parse_mbfile(const QByteArray& blob) {
    if (blob.size() > MAX_MBFILE_BYTES) {
        return std::nullopt;
    }
    const auto parsed = parse_plist(blob);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap top = parsed->toMap();
    const QVariant objects = top.value(QStringLiteral("$objects"));
    const QVariant roots = top.value(QStringLiteral("$top"));
    if (objects.typeId() != QMetaType::QVariantList || roots.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const Archive archive(objects.toList());
    const auto root = archive.resolve(roots.toMap().value(QStringLiteral("root")));
    if (!root || root->typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap dict = root->toMap();
    MbFile file;
    file.size = archive.integer(dict, QStringLiteral("Size"));
    file.protection_class = archive.integer(dict, QStringLiteral("ProtectionClass"));
    file.encryption_key = archive.data(dict, QStringLiteral("EncryptionKey"));
    file.mode = archive.integer(dict, QStringLiteral("Mode"));
    file.last_modified = archive.integer(dict, QStringLiteral("LastModified"));
    return file;
}

} // namespace qb
