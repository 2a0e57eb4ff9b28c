#include "exporter/message_summary.h"

#include "common/plist.h"
#include "exporter/message_text.h"

#include <QVariant>

namespace qb {

namespace {

// Parts are numbered from 0; a message has a handful.
constexpr qint64 MAX_PART = 9999;

// A part number, stored as a whole number or as its text ("ec" is keyed by text).
std::optional<int> part_number(const QVariant& value) {
    bool ok = false;
    qint64 n = -1;
    if (value.typeId() == QMetaType::QString) {
        n = value.toString().toLongLong(&ok);
    } else if (value.typeId() == QMetaType::LongLong) {
        n = value.toLongLong(&ok);
    }
    if (!ok || n < 0 || n > MAX_PART) {
        return std::nullopt;
    }
    return static_cast<int>(n);
}

// Whether an archived rich text holds the empty string: its first string's length, right behind the "+"
// that follows the class name, is 0. The decoder would look further and take other readable bytes
// for the text, but an emptied part is what a version of an unsent message holds.
bool holds_empty_string(const QByteArray& body) {
    const qsizetype name = body.indexOf("NSString");
    if (name < 0) {
        return false;
    }
    const qsizetype plus = body.indexOf('+', name + 8);
    return plus >= 0 && plus < name + 8 + 16 && plus + 1 < body.size() && body.at(plus + 1) == '\0';
}

std::optional<PartVersion> version_of(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap entry = value.toMap();
    PartVersion version;
    const QVariant body = entry.value(QStringLiteral("t"));
    if (body.isValid()) {
        if (body.typeId() != QMetaType::QByteArray) {
            return std::nullopt;
        }
        const QByteArray bytes = body.toByteArray();
        if (!holds_empty_string(bytes)) {
            version.text = clean_message_text(decode_attributed_body(bytes));
        }
    }
    const QVariant date = entry.value(QStringLiteral("d"));
    if (date.typeId() == QMetaType::Double || date.typeId() == QMetaType::LongLong) {
        version.date = date.toDouble();
    } else if (date.isValid()) {
        return std::nullopt;
    }
    return version;
}

bool read_versions(const QVariant& value, MessageSummary& summary) {
    if (value.typeId() != QMetaType::QVariantMap) {
        return false;
    }
    const QVariantMap parts = value.toMap();
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        const std::optional<int> part = part_number(it.key());
        if (!part || it.value().typeId() != QMetaType::QVariantList) {
            return false;
        }
        std::vector<PartVersion>& versions = summary.versions[*part];
        for (const QVariant& entry : it.value().toList()) {
            const std::optional<PartVersion> version = version_of(entry);
            if (!version) {
                return false;
            }
            versions.push_back(*version);
        }
    }
    return true;
}

bool read_unsent(const QVariant& value, MessageSummary& summary) {
    if (value.typeId() != QMetaType::QVariantList) {
        return false;
    }
    for (const QVariant& entry : value.toList()) {
        const std::optional<int> part = part_number(entry);
        if (!part) {
            return false;
        }
        summary.unsent_parts.push_back(*part);
    }
    return true;
}

} // namespace

std::optional<MessageSummary> decode_message_summary(QByteArrayView bytes) {
    if (bytes.isEmpty() || bytes.size() > MESSAGE_SUMMARY_MAX_BYTES) {
        return std::nullopt;
    }
    const std::optional<QVariant> root = parse_plist(bytes.toByteArray());
    if (!root || root->typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap map = root->toMap();
    MessageSummary summary;
    const QVariant versions = map.value(QStringLiteral("ec"));
    if (versions.isValid() && !read_versions(versions, summary)) {
        return std::nullopt;
    }
    const QVariant unsent = map.value(QStringLiteral("rp"));
    if (unsent.isValid() && !read_unsent(unsent, summary)) {
        return std::nullopt;
    }
    return summary;
}

} // namespace qb
