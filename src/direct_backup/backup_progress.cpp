#include "direct_backup/backup_progress.h"

#include "direct_backup/backup_process.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace qb {
namespace {

bool looks_like_utf16(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        return true;
    }
    const qsizetype zeros = std::count(bytes.cbegin(), bytes.cend(), '\0');
    return zeros > std::max<qsizetype>(8, bytes.size() / 5);
}

// The overall progress figure that appears last in the text.
std::optional<int> last_overall_percent(const QString& text) {
    // Newest tools: "Backup     [#####.....]  42%" (redrawn in place).
    static const QRegularExpression block(QStringLiteral("Backup\\s+\\[[^\\]]*\\]\\s+(\\d{1,3})%"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Older tools: "[=====     ]  42% Finished". Their "[=====     ]  42% (1.0 MB/2.4 MB)" lines count
    // one batch of files and are left alone.
    static const QRegularExpression finished(QStringLiteral("\\[[= ]{10,100}\\]\\s+(\\d{1,3})% Finished"),
                                             QRegularExpression::CaseInsensitiveOption);
    qsizetype best_position = -1;
    int best_value = 0;
    for (const QRegularExpression* pattern : {&block, &finished}) {
        QRegularExpressionMatchIterator matches = pattern->globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (match.capturedStart(1) > best_position) {
                best_position = match.capturedStart(1);
                best_value = match.captured(1).toInt();
            }
        }
    }
    if (best_position < 0) {
        return std::nullopt;
    }
    return std::clamp(best_value, 0, 100);
}

} // namespace

QString _decode_mobilebackup2_output(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return {};
    }
    if (looks_like_utf16(bytes)) {
        QByteArray units = bytes;
        // The tail starts on a unit boundary, so an odd count means the writer is in the middle of a
        // unit at the end: that half unit is left for the next read.
        if (units.size() % 2 != 0) {
            units.chop(1);
        }
        const bool big_endian = units.startsWith("\xFE\xFF");
        QStringDecoder decoder(big_endian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                               QStringDecoder::Flag::Stateless);
        QString text = decoder(units);
        if (!decoder.hasError() || !text.isEmpty()) {
            if (text.startsWith(QChar(0xFEFF))) {
                text.remove(0, 1);
            }
            return text;
        }
    }
    return QString::fromUtf8(bytes);
}

QString read_log_tail(const QString& log_path, qint64 limit) {
    if (log_path.isEmpty()) {
        return {};
    }
    QFile file(log_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 size = file.size();
    qint64 start = std::max<qint64>(0, size - std::max<qint64>(limit, 0));
    if (start % 2 != 0) {
        --start; // keep UTF-16 units whole
    }
    if (!file.seek(start)) {
        return {};
    }
    // Sized by what is there: the tool may append while we read, and only what was written counts.
    const QByteArray bytes = file.read(size - start);
    if (file.error() != QFileDevice::NoError) {
        return {};
    }
    return _decode_mobilebackup2_output(bytes);
}

QString mobilebackup2_log_tail(const BackupProcess* process, qint64 limit) {
    return process == nullptr ? QString() : read_log_tail(process->log_path(), limit);
}

BackupProgress parse_backup_progress(const QString& text) {
    static const QRegularExpression terminal_codes(QStringLiteral("\\x1b\\[[0-9;?]*[A-Za-z]"));
    QString cleaned = text;
    cleaned.remove(terminal_codes);
    BackupProgress progress;
    progress.percent = last_overall_percent(cleaned);
    const QString lower = cleaned.toLower();
    // A figure means data is moving even when the tool's buffered "Receiving" lines are not written yet.
    progress.receiving = lower.contains(QLatin1String("receiving")) ||
                         lower.contains(QLatin1String("sending")) || progress.percent.has_value();
    progress.waiting_for_passcode = lower.contains(QLatin1String("waiting for passcode")) ||
                                    lower.contains(QLatin1String("requesting backup from device"));
    progress.encrypted = lower.contains(QLatin1String("backup will be encrypted"));
    progress.unencrypted = lower.contains(QLatin1String("backup will be unencrypted"));
    return progress;
}

BackupProgress mobilebackup2_progress(const BackupProcess* process) {
    return parse_backup_progress(mobilebackup2_log_tail(process));
}

} // namespace qb
