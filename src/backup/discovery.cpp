#include "backup/discovery.h"

#include "backup/stored_file.h"
#include "common/error.h"
#include "common/plist.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <limits>

namespace qb {
namespace {

constexpr qint64 USECS_PER_SEC = 1000000;

QString join(const QString& dir, const QString& name) {
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// The text form of a property-list value for a text field; containers have none.
QString value_text(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
        return {};
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODate);
    default:
        if (value.metaType() == QMetaType::fromType<PlistUid>()) {
            return QString::number(value.value<PlistUid>().value);
        }
        return value.toString();
    }
}

// The first candidate with a non-empty text form, as text.
QString first_text(std::initializer_list<QVariant> candidates,
                   const std::function<QString(const QVariant&)>& text) {
    for (const QVariant& candidate : candidates) {
        QString result = text(candidate);
        if (!result.isEmpty()) {
            return result;
        }
    }
    return {};
}

// The moment a last_backup text denotes, as a sortable number (naive local wall time), or absent when
// the text is not in the display form.
std::optional<qint64> display_moment(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{1,2}) ([AaPp][Mm])$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int hour12 = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    if (!date.isValid() || hour12 < 1 || hour12 > 12 || minute > 59) {
        return std::nullopt;
    }
    const bool pm = match.captured(6).at(0).toUpper() == QLatin1Char('P');
    const int hour = hour12 % 12 + (pm ? 12 : 0);
    return date.toJulianDay() * 24 * 60 + hour * 60 + minute;
}

// A whole number held as sign and decimal digits, so that no input can overflow on the way.
struct WholeNumber {
    bool negative = false;
    QString digits; // no leading zeros; "0" for zero
};

std::optional<WholeNumber> to_whole_number(const QVariant& value) {
    QString text;
    switch (value.typeId()) {
    case QMetaType::Bool:
        text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        break;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        text = QString::number(value.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        text = QString::number(value.toULongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = std::trunc(value.toDouble());
        if (!std::isfinite(number)) {
            return std::nullopt;
        }
        text = QString::number(number, 'f', 0);
        break;
    }
    case QMetaType::QString:
        text = value.toString().trimmed();
        break;
    case QMetaType::QByteArray:
        text = QString::fromUtf8(value.toByteArray()).trimmed();
        break;
    default:
        return std::nullopt;
    }
    WholeNumber number;
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        number.negative = text.at(0) == QLatin1Char('-');
        text.remove(0, 1);
    }
    if (text.isEmpty() ||
        !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    qsizetype first = 0;
    while (first < text.size() - 1 && text.at(first) == QLatin1Char('0')) {
        ++first;
    }
    number.digits = text.mid(first);
    if (number.digits == QLatin1String("0")) {
        number.negative = false;
    }
    return number;
}

// Compares digit strings without leading zeros by value.
bool digits_greater(const QString& a, const QString& b) {
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

qint64 floor_div(qint64 a, qint64 b) {
    const qint64 quotient = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// The range a moment may take, in microseconds since the Unix epoch: years 1 to 9999 with a day to
// spare at either end, so that its local form never leaves four-digit years either.
// Exports convert one time per message, so the bounds are worked out once.
qint64 min_unix_usecs() {
    static const qint64 bound =
        QDateTime(QDate(1, 1, 2), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch() * 1000;
    return bound;
}
qint64 max_unix_usecs() {
    static const qint64 bound =
        QDateTime(QDate(9999, 12, 30), QTime(23, 59, 59, 999), QTimeZone::utc()).toMSecsSinceEpoch() * 1000 +
        999;
    return bound;
}

// One of the backup's property lists as a dictionary; absent when it is missing, unreadable, not a
// dictionary, or a link that leads out of the backup folder (which is never read).
std::optional<QVariantMap> read_backup_plist(const QString& folder, const QString& name) {
    try {
        const auto path = backup_own_file(folder, name);
        return path ? read_plist_dict_checked(*path) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<bool> read_backup_encryption(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const auto manifest = read_backup_plist(path, QStringLiteral("Manifest.plist"));
    if (!manifest) {
        return std::nullopt;
    }
    const QVariant value = manifest->value(QStringLiteral("IsEncrypted"));
    return value.isValid() && value.toBool();
}

bool detect_backup_encryption(const QString& path) {
    return read_backup_encryption(path).value_or(false);
}

std::optional<BackupFormat> detect_backup_format(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    if (QFileInfo::exists(join(path, QStringLiteral("Manifest.db")))) {
        return BackupFormat::ManifestDb;
    }
    if (QFileInfo::exists(join(path, QStringLiteral("Manifest.mbdb")))) {
        return BackupFormat::Mbdb;
    }
    return std::nullopt;
}

QString backup_format_name(BackupFormat format) {
    return format == BackupFormat::Mbdb ? QStringLiteral("mbdb") : QStringLiteral("manifest_db");
}

QString backup_version_text(const BackupInfo& info) {
    const QString version =
        QStringLiteral("iOS ") + (info.ios_version.isEmpty() ? QStringLiteral("Unknown") : info.ios_version);
    return info.format == BackupFormat::Mbdb ? version + QStringLiteral(" (older backup format)") : version;
}

std::optional<BackupInfo> inspect_backup(const QString& path) {
    const std::optional<BackupFormat> format = detect_backup_format(path);
    if (!format || !QFileInfo::exists(join(path, QStringLiteral("Manifest.plist")))) {
        return std::nullopt;
    }
    const QVariantMap info = read_backup_plist(path, QStringLiteral("Info.plist")).value_or(QVariantMap());
    const QVariantMap status =
        read_backup_plist(path, QStringLiteral("Status.plist")).value_or(QVariantMap());
    const auto key = [&info](const char* name) { return info.value(QLatin1String(name)); };

    BackupInfo record;
    record.path = path;
    record.device_name = first_text({key("Device Name"), key("Display Name")}, value_text);
    if (record.device_name.isEmpty()) {
        record.device_name = QFileInfo(QDir::cleanPath(path)).fileName();
    }
    record.product_type = value_text(key("Product Type"));
    record.ios_version = first_text({key("Product Version"), key("Build Version")}, value_text);
    record.serial = value_text(key("Serial Number"));
    record.last_backup = first_text({key("Last Backup Date"), status.value(QStringLiteral("Date"))}, _fmt_dt);
    record.encrypted = detect_backup_encryption(path);
    record.format = *format;
    return record;
}

QStringList default_backup_roots(const QStringList& save_roots) {
    const QString home = platform::home_dir();
    QStringList candidates{home + QStringLiteral("/Apple/MobileSync/Backup")};
    for (const auto& base : {platform::appdata_dir(), platform::local_appdata_dir()}) {
        if (base) {
            candidates.append(*base + QStringLiteral("/Apple Computer/MobileSync/Backup"));
        }
    }
#ifdef Q_OS_MACOS
    candidates.append(home + QStringLiteral("/Library/Application Support/MobileSync/Backup"));
#endif
    candidates.append(home + QStringLiteral("/Documents/Quillbrook Backups"));
    candidates.append(save_roots);

    QStringList roots;
    QStringList seen;
    for (const QString& candidate : candidates) {
        const QString key = QDir::cleanPath(candidate);
        if (!seen.contains(key, platform::path_case())) {
            seen.append(key);
            roots.append(candidate);
        }
    }
    return roots;
}

std::vector<BackupInfo> scan_backups(const std::function<void(const QString&)>& status_cb,
                                     const std::optional<QStringList>& roots) {
    const QStringList search = roots ? *roots : default_backup_roots();
    std::vector<BackupInfo> found;
    QSet<QString> keys;

    // Whether the path is a backup (also when it was listed already under another route).
    const auto consider = [&](const QString& path, const QString& parent) {
        const QFileInfo info(path);
        if (!info.isDir() || QFileInfo::exists(join(path, INCOMPLETE_MARKER)) ||
            QFileInfo::exists(join(parent, INCOMPLETE_MARKER))) {
            return false;
        }
        std::optional<BackupInfo> record = inspect_backup(path);
        if (!record) {
            return false;
        }
        const QString resolved = info.canonicalFilePath();
        if (resolved.isEmpty()) {
            return false; // vanished or unresolvable meanwhile
        }
        // Two spellings of one folder are one backup. Case only folds where the file system does.
        const QString key = platform::path_case() == Qt::CaseInsensitive ? resolved.toLower() : resolved;
        if (!keys.contains(key)) {
            keys.insert(key);
            found.push_back(std::move(*record));
        }
        return true;
    };
    const auto entries = [](const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Name);
    };

    for (const QString& root : search) {
        if (status_cb) {
            status_cb(QStringLiteral("Checking %1").arg(QDir::toNativeSeparators(root)));
        }
        try {
            if (root.isEmpty() || !QFileInfo::exists(root)) {
                continue;
            }
            // Apple's roots hold device folders; the save root holds job folders with one device
            // folder each. Nothing deeper is searched, and nothing inside a backup.
            for (const QString& name : entries(root)) {
                const QString child = join(root, name);
                if (consider(child, root) || !QFileInfo(child).isDir()) {
                    continue;
                }
                for (const QString& grand_name : entries(child)) {
                    consider(join(child, grand_name), child);
                }
            }
        } catch (const std::exception&) {
            // An unreachable root is skipped; the scan itself never fails.
        }
    }

    std::vector<std::optional<qint64>> moments;
    moments.reserve(found.size());
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        moments.push_back(display_moment(found[i].last_backup));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&moments](std::size_t a, std::size_t b) {
        if (moments[a] && moments[b]) {
            return *moments[a] > *moments[b];
        }
        return moments[a].has_value() && !moments[b].has_value(); // undated last
    });
    std::vector<BackupInfo> sorted;
    sorted.reserve(found.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(found[index]));
    }
    return sorted;
}

QString _fmt_dt(const QVariant& value) {
    if (value.typeId() != QMetaType::QDateTime) {
        return value_text(value);
    }
    // Property-list dates arrive in UTC; a QDateTime always carries its zone, so no zone is guessed.
    const QDateTime original = value.toDateTime();
    if (!original.isValid()) {
        return {};
    }
    QDateTime local = original.toLocalTime();
    if (!local.isValid()) {
        local = original;
    }
    const QDate date = local.date();
    const QTime time = local.time();
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    // Built by hand: the AM/PM mark must not follow the user's locale, the export parses it back.
    return QStringLiteral("%1-%2-%3 %4:%5 %6")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

std::optional<qint64> apple_time_to_unix_usecs(const QVariant& value) {
    // The stored form of nearly every timestamp: a 64-bit integer, converted here without going through
    // its decimal digits (the same rules as below; the most negative value takes the general way).
    if (value.typeId() == QMetaType::LongLong && value.toLongLong() != std::numeric_limits<qint64>::min()) {
        const qint64 stored = value.toLongLong();
        const qint64 absolute = stored < 0 ? -stored : stored;
        qint64 magnitude = 0;
        if (absolute > 100000000000LL) {
            qint64 micros = (absolute % 1000000000) / 1000;
            const qint64 rest = absolute % 1000;
            if (rest > 500 || (rest == 500 && micros % 2 != 0)) {
                ++micros;
            }
            magnitude = absolute / 1000000000 * USECS_PER_SEC + micros;
        } else {
            magnitude = absolute * USECS_PER_SEC;
        }
        const qint64 usecs = APPLE_EPOCH_UNIX * USECS_PER_SEC + (stored < 0 ? -magnitude : magnitude);
        if (usecs < min_unix_usecs() || usecs > max_unix_usecs()) {
            return std::nullopt;
        }
        return usecs;
    }
    const std::optional<WholeNumber> number = to_whole_number(value);
    if (!number) {
        return std::nullopt;
    }
    qint64 magnitude = 0; // microseconds since the Apple epoch, without sign
    if (digits_greater(number->digits, QStringLiteral("100000000000"))) {
        // Nanoseconds: whole seconds and a nine-digit fraction, rounded to the microsecond.
        const qsizetype length = number->digits.size();
        const QString seconds = length > 9 ? number->digits.left(length - 9) : QStringLiteral("0");
        const QString fraction = number->digits.right(std::min<qsizetype>(length, 9));
        // Year 9999 is twelve digits of seconds away; more would also overflow the multiplication below.
        if (seconds.size() > 12) {
            return std::nullopt;
        }
        const qint64 nanos = fraction.toLongLong();
        qint64 micros = nanos / 1000;
        const qint64 rest = nanos % 1000;
        if (rest > 500 || (rest == 500 && micros % 2 != 0)) {
            ++micros;
        }
        magnitude = seconds.toLongLong() * USECS_PER_SEC + micros;
    } else {
        magnitude = number->digits.toLongLong() * USECS_PER_SEC;
    }
    const qint64 usecs = APPLE_EPOCH_UNIX * USECS_PER_SEC + (number->negative ? -magnitude : magnitude);
    if (usecs < min_unix_usecs() || usecs > max_unix_usecs()) {
        return std::nullopt;
    }
    return usecs;
}

std::optional<QDateTime> apple_time_to_datetime(const QVariant& value) {
    const std::optional<qint64> usecs = apple_time_to_unix_usecs(value);
    if (!usecs) {
        return std::nullopt;
    }
    // Flooring keeps the second (and everything above it) exactly as the full-precision moment has it.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(floor_div(*usecs, 1000), Qt::LocalTime);
    if (!local.isValid()) {
        return std::nullopt;
    }
    return local;
}

} // namespace qb
