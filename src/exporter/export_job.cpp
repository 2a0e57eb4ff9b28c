#include "exporter/export_job.h"

#include "backup/backup_reader.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "exporter/conversations.h"
#include "exporter/csv_export.h"
#include "exporter/messages.h"
#include "exporter/pdf_printer.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qb {

namespace {

// A device that drops everything written to it: the transcript still has to be built when only the CSV
// is wanted (it decides which messages the CSV holds), but its text is not kept.
class NullDevice : public QIODevice {
public:
    NullDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override { return length; }
};

bool path_taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Moves the staging folder to its final name without ever replacing something already there. Returns
// empty text on success, "exists" when the name was taken meanwhile, else the system's reason.
QString rename_no_replace(const QString& from, const QString& to, bool& exists) {
    exists = false;
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()), 0)) {
        return {};
    }
    const DWORD code = GetLastError();
    exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return QStringLiteral("Windows error %1.").arg(code);
#else
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        exists = errno == EEXIST;
        return QString::fromLocal8Bit(std::strerror(errno));
    }
#endif
    // Without an atomic no-replace rename, look first; rename() would silently replace an empty folder.
    if (path_taken(to)) {
        exists = true;
        return QString::fromLocal8Bit(std::strerror(EEXIST));
    }
    if (::rename(src.constData(), dst.constData()) == 0) {
        return {};
    }
    exists = errno == EEXIST || errno == ENOTEMPTY;
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

// The staging folder: removed on every way out unless the export was published or it was kept on
// purpose after a failed publish.
struct Staging {
    QString path;
    bool keep = false;
    ~Staging() {
        if (!keep && !path.isEmpty()) {
            remove_tree(path);
        }
    }
};

void write_html_file(const QString& path, const std::function<void(QIODevice&)>& render) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Error(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    render(file);
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        throw Error(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    file.close();
}

} // namespace

ExportOutputs export_outputs(const QString& format) {
    const QString text = format.isEmpty() ? EXPORT_FORMAT_PDF : format;
    return {text.contains(QLatin1String("PDF")), text.contains(QLatin1String("HTML")),
            text.contains(QLatin1String("CSV"))};
}

QString _backup_export_folder_name(const std::optional<BackupInfo>& backup) {
    QString device = backup ? safe_filename(backup->device_name) : QString();
    if (!backup || backup->device_name.trimmed().isEmpty()) {
        device = QStringLiteral("iPhone Backup");
    }
    QString name = QStringLiteral("Backup - ") + device;
    const QString last = backup ? backup->last_backup.trimmed() : QString();
    if (!last.isEmpty()) {
        static const QRegularExpression form(
            QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}) (\\d{1,2}):(\\d{2}) (AM|PM)$"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = form.match(last);
        QString compact;
        const int hour12 = match.hasMatch() ? match.captured(2).toInt() : 0;
        if (match.hasMatch() && hour12 >= 1 && hour12 <= 12 && match.captured(3).toInt() < 60) {
            const bool pm = match.captured(4).compare(QLatin1String("PM"), Qt::CaseInsensitive) == 0;
            const int hour24 = (hour12 % 12) + (pm ? 12 : 0);
            compact = match.captured(1) + u' ' + QString::number(hour24).rightJustified(2, u'0') +
                      match.captured(3);
        } else {
            compact = safe_filename(last).replace(u'_', u' ');
        }
        name += QStringLiteral(" - ") + compact;
    }
    return safe_filename(name);
}

QString _unique_export_path(const QString& path) {
    if (!path_taken(path)) {
        return path;
    }
    for (int counter = 2;; ++counter) {
        // Joined by hand: the path holds the destination and names taken from the backup, which may
        // contain "%1" themselves.
        const QString candidate = path + QStringLiteral(" (") + QString::number(counter) + u')';
        if (!path_taken(candidate)) {
            return candidate;
        }
    }
}

QString _export_folder_path(const QString& destination, const std::optional<BackupInfo>& backup,
                            const QString& conversation_title, const QDateTime& started_at) {
    return _unique_export_path(destination + u'/' + _backup_export_folder_name(backup) + u'/' +
                               safe_filename(conversation_title) + u'/' +
                               started_at.toString(QStringLiteral("yyyy-MM-dd HHmmss")));
}

QString run_export_job(const ExportRequest& request, const StatusCallback& status) {
    const auto report = [&](const QString& text) {
        if (status) {
            status(text);
        }
    };
    // 1.
    check_cancelled();

    // 2. and 3. The destination and the final folder's name.
    const QString destination = QDir::cleanPath(
        QFileInfo(QDir::fromNativeSeparators(platform::expand_user(request.destination))).absoluteFilePath());
    if (!QDir().mkpath(destination) || !QFileInfo(destination).isDir()) {
        throw Error(QStringLiteral("Could not create the export destination folder %1.")
                        .arg(QDir::toNativeSeparators(destination)));
    }
    const QDateTime started = request.started_at.value_or(QDateTime::currentDateTime());
    QString final_folder =
        _export_folder_path(destination, request.backup, request.conversation_title, started);

    // 4. The staging folder, a fresh name that cannot collide with anything there.
    Staging staging;
    staging.path = create_working_folder(destination, QStringLiteral(".quillbrook-staging-"));

    // 5. Own connection, and own reader unless one came with the request.
    report(QStringLiteral("Reading messages..."));
    SqliteDb conn = connect_sms(request.sms_db_path);
    std::shared_ptr<BackupReader> reader = request.reader;
    if (!reader) {
        reader = std::make_shared<BackupReader>(request.backup_path, request.password, report);
    }

    // 6.
    const std::vector<MessageRecord> messages =
        get_messages(conn, request.conversation_id, request.ios_version, ArchivedBodies::WhenTextIsUnusable);
    check_cancelled();

    // 7. Outputs.
    const ExportOutputs outputs = export_outputs(request.format);
    HtmlOptions html_options;
    html_options.include_attachments =
        request.include_attachments && (outputs.pdf || outputs.html || request.attachment_package);
    html_options.date_from = request.date_from;
    html_options.date_to = request.date_to;
    html_options.ios_version = request.ios_version;
    html_options.contact_lookup = request.contact_lookup.get();
    html_options.filter_options = request.filter_options;
    html_options.attachment_package = request.attachment_package;
    html_options.embed_attachment_data = outputs.html && !request.attachment_package;
    html_options.attachment_choices = request.attachment_choices;
    // Pictures only for a transcript that is kept or printed, not for one that only fills the package.
    html_options.heic_pictures = request.heic_pictures && (outputs.html || outputs.pdf);
    html_options.status = report;

    // 8. and 10. The transcript, written to its file as it is built.
    report(QStringLiteral("Building transcript..."));
    const QString html_path = staging.path + (outputs.html ? QStringLiteral("/conversation.html")
                                                           : QStringLiteral("/_render_temp.html"));
    std::vector<FilteredMessage> filtered;
    const auto render = [&](QIODevice& sink) {
        filtered = build_html(sink, request.conversation_title, messages, conn, reader.get(), staging.path,
                              html_options);
    };
    if (outputs.html || outputs.pdf) {
        write_html_file(html_path, render);
    } else {
        NullDevice discard;
        render(discard);
    }
    // 9.
    check_cancelled();

    // 11.
    if (request.compatibility_profile) {
        write_file_atomic(staging.path + QStringLiteral("/compatibility_report.json"),
                          public_report_json(*request.compatibility_profile));
    } else {
        throw Error(QStringLiteral("The compatibility profile of the loaded backup is missing."));
    }

    // 12. and 13.
    if (outputs.pdf) {
        report(QStringLiteral("Printing PDF..."));
        const QString pdf_path = staging.path + QStringLiteral("/conversation.pdf");
        if (request.print_pdf) {
            request.print_pdf(html_path, pdf_path);
        } else {
            html_to_pdf(html_path, pdf_path);
        }
    }
    if (!outputs.html && QFileInfo::exists(html_path)) {
        QFile::remove(html_path);
    }

    // 14.
    if (outputs.csv) {
        report(QStringLiteral("Writing CSV..."));
        export_csv(staging.path + QStringLiteral("/conversation.csv"), filtered,
                   request.contact_lookup.get());
    }
    conn.close();

    // 15. and 16. Publish in one step.
    check_cancelled();
    report(QStringLiteral("Publishing verified export..."));
    const QString parent = QFileInfo(final_folder).absolutePath();
    QString failure;
    if (!QDir().mkpath(parent)) {
        failure = QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(parent));
    } else {
        // Another export may have taken the name since it was chosen; the next free one is used then.
        const QString base = destination + u'/' + _backup_export_folder_name(request.backup) + u'/' +
                             safe_filename(request.conversation_title) + u'/' +
                             started.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
        for (int attempt = 0; attempt < 100; ++attempt) {
            bool exists = false;
            failure = rename_no_replace(staging.path, final_folder, exists);
            if (failure.isEmpty() || !exists) {
                break;
            }
            final_folder = _unique_export_path(base);
        }
    }
    if (!failure.isEmpty()) {
        staging.keep = true;
        const QString system =
            platform::is_windows() ? QStringLiteral("Windows") : QStringLiteral("the system");
        throw Error(
            QStringLiteral("The export was created safely but %1 could not publish it to the final folder. "
                           "The staged files were preserved at: %2\n\n%3")
                .arg(system, QDir::toNativeSeparators(staging.path), failure));
    }
    staging.path.clear();
    // 17.
    return final_folder;
}

} // namespace qb
