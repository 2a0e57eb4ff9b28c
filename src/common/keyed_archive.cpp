/*
 * Reads a keyed archive: parse checks the size, decodes the property list with parse_plist, keeps
 * the $objects table and resolves the root named in $top. Every accessor goes through resolve,
 * which turns PlistUid references into table entries, limited by MAX_HOPS and by the table's size,
 * and turns the $null marker into an invalid QVariant. The typed readers then check the resolved
 * value's type and give an empty value or nullopt on any mismatch, so callers never see a raw
 * reference or an index outside the table.
 */
#include "common/keyed_archive.h"

#include "common/plist.h"

#include <algorithm>

namespace qb {
namespace {

// A reference may name another reference (one third-party archiver stores data that way), but a chain
// longer than this is a loop or garbage.
constexpr int MAX_HOPS = 8;
// A text may be a string object, an address made of a relative part and a base that is an address
// itself, ...; nesting deeper than this is garbage (or a loop).
constexpr int MAX_TEXT_DEPTH = 6;

// The string an archive stores for a nil value; resolve treats a value equal to it as absent.
const QString NULL_MARKER = QStringLiteral("$null");

bool is_map(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap;
}

} // namespace

std::optional<KeyedArchive> KeyedArchive::parse(const QByteArray& bytes, qsizetype max_bytes) {
    if (bytes.isEmpty() || bytes.size() > max_bytes) {
        return std::nullopt;
    }
    const std::optional<QVariant> parsed = parse_plist(bytes);
    if (!parsed || !is_map(*parsed)) {
        return std::nullopt;
    }
    const QVariantMap top = parsed->toMap();
    const QVariant objects = top.value(QStringLiteral("$objects"));
    const QVariant roots = top.value(QStringLiteral("$top"));
    if (objects.typeId() != QMetaType::QVariantList || !is_map(roots)) {
        return std::nullopt;
    }
    KeyedArchive archive;
    // objects_ must be filled before resolve is called below, since resolve looks references up in
    // it.
    archive.objects_ = objects.toList();
    const QVariantMap root_entries = roots.toMap();
    QVariant root = root_entries.value(QStringLiteral("root"));
    // Without a "root" entry, a $top holding exactly one entry under any name supplies the root.
    // With several other entries the root stays invalid and parse fails, as it does for a root
    // that resolves to $null or to a reference outside the table.
    if (!root.isValid() && root_entries.size() == 1) {
        root = root_entries.first();
    }
    archive.root_ = archive.resolve(root);
    if (!archive.root_.isValid()) {
        return std::nullopt;
    }
    return archive;
}

QVariant KeyedArchive::resolve(const QVariant& value) const {
    QVariant current = value;
    // hop counts the references already followed, so a chain of eight is followed and a ninth is
    // refused. An object that refers to itself ends here with an invalid value instead of looping.
    for (int hop = 0; current.metaType() == QMetaType::fromType<PlistUid>(); ++hop) {
        const quint64 index = current.value<PlistUid>().value;
        if (hop >= MAX_HOPS || index >= static_cast<quint64>(objects_.size())) {
            return {};
        }
        current = objects_.at(static_cast<qsizetype>(index));
    }
    // This runs after references are followed, so a reference to the $null string is absent too,
    // as is a plain string equal to "$null".
    if (current.typeId() == QMetaType::QString && current.toString() == NULL_MARKER) {
        return {};
    }
    return current;
}

QVariantMap KeyedArchive::object(const QVariant& value) const {
    const QVariant resolved = resolve(value);
    return is_map(resolved) ? resolved.toMap() : QVariantMap();
}

QVariant KeyedArchive::member(const QVariantMap& object, const QString& key) const {
    return resolve(object.value(key));
}

QVariantMap KeyedArchive::member_object(const QVariantMap& object, const QString& key) const {
    return this->object(object.value(key));
}

QString KeyedArchive::class_name(const QVariantMap& object) const {
    // $class refers to a class description whose $classname holds the name; a value that is not a
    // string gives empty.
    const QVariantMap cls = member_object(object, QStringLiteral("$class"));
    const QVariant name = cls.value(QStringLiteral("$classname"));
    return name.typeId() == QMetaType::QString ? name.toString() : QString();
}

QString KeyedArchive::text(const QVariantMap& object, const QString& key) const {
    return text_of(object.value(key));
}

QString KeyedArchive::text_of(const QVariant& value) const {
    return text_at(value, 0);
}

QString KeyedArchive::text_at(const QVariant& value, int depth) const {
    const QVariant current = resolve(value);
    // The string check comes before the depth limit, so a plain string is still returned at
    // MAX_TEXT_DEPTH while a nested object there gives empty.
    if (current.typeId() == QMetaType::QString) {
        return current.toString();
    }
    if (!is_map(current) || depth >= MAX_TEXT_DEPTH) {
        return {};
    }
    const QVariantMap map = current.toMap();
    if (map.contains(QStringLiteral("NS.string"))) {
        return text_at(map.value(QStringLiteral("NS.string")), depth + 1);
    }
    if (!map.contains(QStringLiteral("NS.relative"))) {
        return {};
    }
    // An address is archived as a relative part and a base, absent for a whole address. A relative
    // address behind a base is given as the two joined, which is what was shared; resolving it would
    // change what the record says.
    const QString relative = text_at(map.value(QStringLiteral("NS.relative")), depth + 1);
    const QVariant base = member(map, QStringLiteral("NS.base"));
    return base.isValid() ? text_at(base, depth + 1) + relative : relative;
}

std::optional<qint64> KeyedArchive::integer(const QVariantMap& object, const QString& key) const {
    const QVariant value = member(object, key);
    // Only LongLong is accepted. parse_plist gives unsigned values too large for qint64 as
    // quint64, and those, like doubles and booleans, give nullopt here.
    if (value.typeId() == QMetaType::LongLong) {
        return value.toLongLong();
    }
    return std::nullopt;
}

std::optional<double> KeyedArchive::real(const QVariantMap& object, const QString& key) const {
    const QVariant value = member(object, key);
    // An integer is widened, so 3 reads as 3.0; booleans are not accepted.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::LongLong) {
        return value.toDouble();
    }
    return std::nullopt;
}

std::optional<bool> KeyedArchive::boolean(const QVariantMap& object, const QString& key) const {
    const QVariant value = member(object, key);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    return std::nullopt;
}

std::optional<QByteArray> KeyedArchive::data(const QVariantMap& object, const QString& key) const {
    QVariant value = member(object, key);
    // When the member is a dictionary, its NS.data entry is resolved in turn; bytes stored
    // directly skip that step.
    if (is_map(value)) {
        value = member(value.toMap(), QStringLiteral("NS.data"));
    }
    if (value.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return value.toByteArray();
}

QVariantList KeyedArchive::array(const QVariantMap& object, const QString& key) const {
    return array_of(object.value(key));
}

QVariantList KeyedArchive::array_of(const QVariant& value) const {
    const QVariant resolved = resolve(value);
    QVariant items = resolved;
    // A dictionary is read through its NS.objects list, as archived arrays and sets are, while a
    // plain list is used as it is.
    if (is_map(resolved)) {
        items = resolved.toMap().value(QStringLiteral("NS.objects"));
    }
    if (items.typeId() != QMetaType::QVariantList) {
        return {};
    }
    QVariantList out;
    const QVariantList list = items.toList();
    out.reserve(list.size());
    for (const QVariant& item : list) {
        // Each element is resolved in place, so $null or a bad reference becomes an invalid
        // QVariant at the same position instead of being dropped.
        out.append(resolve(item));
    }
    return out;
}

std::vector<std::pair<QString, QVariant>> KeyedArchive::dictionary(const QVariantMap& object,
                                                                   const QString& key) const {
    return dictionary_of(object.value(key));
}

std::vector<std::pair<QString, QVariant>> KeyedArchive::dictionary_of(const QVariant& value) const {
    const QVariantMap map = this->object(value);
    const QVariant keys = map.value(QStringLiteral("NS.keys"));
    const QVariant values = map.value(QStringLiteral("NS.objects"));
    if (keys.typeId() != QMetaType::QVariantList || values.typeId() != QMetaType::QVariantList) {
        return {};
    }
    const QVariantList key_list = keys.toList();
    const QVariantList value_list = values.toList();
    std::vector<std::pair<QString, QVariant>> out;
    // Keys and values are parallel lists paired by index; with 3 keys and 2 values only 2 pairs
    // are read.
    const qsizetype n = std::min(key_list.size(), value_list.size());
    out.reserve(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const QString name = text_of(key_list.at(i));
        // An entry whose key does not read as non-empty text is skipped. Repeated keys are kept as
        // separate pairs in their archived order.
        if (!name.isEmpty()) {
            out.emplace_back(name, resolve(value_list.at(i)));
        }
    }
    return out;
}

} // namespace qb
