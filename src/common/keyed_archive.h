#pragma once

// Reading values out of an object graph archived by Apple's keyed archiver (a property list with
// "$objects" and "$top"), as an encrypted backup stores its file records and Messages the payloads of
// link previews and app messages. The archive is outside input: every reference is checked against the
// object table, and the reader follows references only on request, a few at a time, so a graph that
// refers to itself costs nothing.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <vector>

namespace qb {

class KeyedArchive {
public:
    // The archive in bytes (binary or XML property list); absent when it is larger than max_bytes or
    // is not a keyed archive.
    static std::optional<KeyedArchive> parse(const QByteArray& bytes, qsizetype max_bytes);

    // The archived root object: the "root" entry of "$top", else its only entry.
    QVariant root() const { return root_; }

    // A value with a reference replaced by the object it names, following a short chain of references
    // (the "$null" marker, a reference outside the table and a longer chain give an invalid value).
    // Other values are returned as they are.
    QVariant resolve(const QVariant& value) const;

    // The object a value refers to, when it is an object (a dictionary); else empty.
    QVariantMap object(const QVariant& value) const;
    // An object's member, resolved.
    QVariant member(const QVariantMap& object, const QString& key) const;
    QVariantMap member_object(const QVariantMap& object, const QString& key) const;

    // The class name of an object ("LPLinkMetadata"), or empty.
    QString class_name(const QVariantMap& object) const;

    // A member as text: a string, a mutable string object, or the address of a URL object (its base
    // joined when it has one). Empty for anything else.
    QString text(const QVariantMap& object, const QString& key) const;
    QString text_of(const QVariant& value) const;
    // A member as a number, when it is one.
    std::optional<qint64> integer(const QVariantMap& object, const QString& key) const;
    std::optional<double> real(const QVariantMap& object, const QString& key) const;
    std::optional<bool> boolean(const QVariantMap& object, const QString& key) const;
    // A member as bytes, stored inline or as a data object ("NS.data").
    std::optional<QByteArray> data(const QVariantMap& object, const QString& key) const;

    // An archived array (or set) member: its elements, each resolved.
    QVariantList array(const QVariantMap& object, const QString& key) const;
    QVariantList array_of(const QVariant& value) const;
    // An archived dictionary member: its entries with text keys, values resolved.
    std::vector<std::pair<QString, QVariant>> dictionary(const QVariantMap& object, const QString& key) const;
    std::vector<std::pair<QString, QVariant>> dictionary_of(const QVariant& value) const;

private:
    QString text_at(const QVariant& value, int depth) const;

    QVariantList objects_;
    QVariant root_;
};

} // namespace qb
