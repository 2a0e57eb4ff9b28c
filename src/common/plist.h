#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <optional>

namespace qb {

// Seconds from the Unix epoch to Apple's reference date, 2001-01-01 00:00:00 UTC, from which
// property-list dates and message timestamps count.
inline constexpr qint64 APPLE_EPOCH_UNIX = 978307200;

// A keyed-archive object reference ("CF$UID") inside a property list.
struct PlistUid {
    quint64 value = 0;
    friend bool operator==(const PlistUid&, const PlistUid&) = default;
};

// Property lists as Qt values: dictionary -> QVariantMap, array -> QVariantList, string -> QString,
// boolean -> bool, integer -> qint64 (quint64 above its range), real -> double, date -> QDateTime (UTC),
// data -> QByteArray, UID -> PlistUid.
//
// Parses binary or XML property lists from memory; absent when the bytes are not a property list.
std::optional<QVariant> parse_plist(const QByteArray& bytes);

// Reads a property-list file whose top level is a dictionary. Any failure (missing, unreadable,
// larger than max_bytes, malformed, not a dictionary) gives an empty map.
QVariantMap read_plist_dict(const QString& path, qint64 max_bytes = 64 * 1024 * 1024);
// The same telling failure apart: absent on any of those failures.
std::optional<QVariantMap> read_plist_dict_checked(const QString& path, qint64 max_bytes = 64 * 1024 * 1024);

// Serialises a value tree (the types above) as a binary or XML property list.
QByteArray to_binary_plist(const QVariant& value);
QByteArray to_xml_plist(const QVariant& value);

} // namespace qb

Q_DECLARE_METATYPE(qb::PlistUid)
