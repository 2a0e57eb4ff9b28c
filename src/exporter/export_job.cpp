#include "exporter/export_job.h"

#include "backup/backup_reader.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "exporter/conversations.h"
#include "exporter/csv_export.h"
#include "exporter/display_time.h"
#include "exporter/evidence_package.h"
#include "exporter/jsonl_export.h"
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
#include <sys/stat.h>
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

#ifdef Q_OS_WIN
// Moves the staging folder to its final name without ever replacing something already there. Returns
// empty text on success, "exists" when the name was taken meanwhile, else the system's reason.
QString rename_no_replace(const QString& from, const QString& to, bool& exists) {
    exists = false;
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()), 0)) {
        return {};
    }
    const DWORD code = GetLastError();
    exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return QStringLiteral("Windows error %1.").arg(code);
}
#endif

const QString STAGING_PREFIX = QStringLiteral("/.quillbrook-staging-");

// The files an export writes beside its attachments, in the order the manifest lists them.
const QStringList EXPORT_MANIFEST_FILES = {
    QStringLiteral("conversation.html"),
    QStringLiteral("conversation.pdf"),
    QStringLiteral("conversation.csv"),
    QStringLiteral("conversation.jsonl"),
    QStringLiteral("compatibility_report.json"),
    QStringLiteral("Export_Notes.txt"),
    ATTACHMENT_INDEX_FILE,
};

// Removes the staging folders in the destination whose exporting process no longer runs. Only real
// folders named with a process id are considered; a link is never followed, and a folder whose owner
// may still run (or cannot be told) stays.
void remove_abandoned_staging(const QString& destination) {
    static const QRegularExpression name(QStringLiteral("^\\.quillbrook-staging-([0-9]+)-"));
    const QFileInfoList entries = QDir(destination)
                                      .entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot |
                                                     QDir::NoSymLinks | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        if (!match.hasMatch() || entry.isSymLink()) {
            continue;
        }
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        if (ok && (pid == platform::current_pid() || platform::process_running(pid))) {
            continue;
        }
        remove_tree(entry.absoluteFilePath());
    }
}

// "name (n)", or the name itself for n = 1. Joined by hand: the name comes from people and backups and
// may hold "%1" itself.
QString numbered(const QString& name, int n) {
    return n == 1 ? name : name + QStringLiteral(" (") + QString::number(n) + u')';
}

// Moves the staging folder to destination/parts[0]/.../parts[last] and returns empty text, or the reason
// it could not (published then holds nothing useful). The folders on the way are made as needed and never
// followed when they are links: a link in the way, like an entry already holding the final name, is
// passed by with the next free " (2)", " (3)" ... name, so that nothing is written outside the destination
// and nothing there is replaced.
QString publish_staging(const QString& staging, const QString& destination, const QStringList& parts,
                        QString& published) {
#ifdef Q_OS_WIN
    // Windows: MoveFileEx never replaces a folder; the intermediate folders are made as before.
    const QString parent = destination + u'/' + parts.mid(0, parts.size() - 1).join(u'/');
    if (!QDir().mkpath(parent)) {
        return QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(parent));
    }
    const QString base = parent + u'/' + parts.last();
    QString failure;
    for (int attempt = 0; attempt < 100; ++attempt) {
        published = _unique_export_path(base);
        bool exists = false;
        failure = rename_no_replace(staging, published, exists);
        if (failure.isEmpty() || !exists) {
            break;
        }
    }
    return failure;
#else
    struct Fd {
        int fd = -1;
        ~Fd() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };
    const auto system_reason = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    Fd dir;
    dir.fd = ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) {
        return system_reason();
    }
    QString path = destination;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        for (int n = 1;; ++n) {
            if (n > 1000) {
                return QStringLiteral("Too many entries named %1 are in the way.").arg(parts[i]);
            }
            const QByteArray name = QFile::encodeName(numbered(parts[i], n));
            int next = ::openat(dir.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT) {
                if (::mkdirat(dir.fd, name.constData(), 0777) != 0 && errno != EEXIST) {
                    return QStringLiteral("Could not create the folder %1.")
                        .arg(QDir::toNativeSeparators(path + u'/' + numbered(parts[i], n)));
                }
                next = ::openat(dir.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next >= 0) {
                ::close(dir.fd);
                dir.fd = next;
                path += u'/' + numbered(parts[i], n);
                break;
            }
            struct stat st {};
            if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                continue; // a link: never followed, the next name is taken
            }
            return QStringLiteral("Could not create the folder %1.")
                .arg(QDir::toNativeSeparators(path + u'/' + numbered(parts[i], n)));
        }
    }
    const QByteArray from = QFile::encodeName(staging);
    for (int n = 1; n <= 1000; ++n) {
        const QByteArray name = QFile::encodeName(numbered(parts.last(), n));
        int result = -1;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
        result = ::renameat2(AT_FDCWD, from.constData(), dir.fd, name.constData(), RENAME_NOREPLACE);
        if (result != 0 && errno != EINVAL && errno != ENOSYS) {
            if (errno == EEXIST) {
                continue;
            }
            return system_reason();
        }
#endif
        if (result != 0) {
            // Without an atomic no-replace rename, look first (a link counts as taken); rename() would
            // silently replace an empty folder.
            struct stat st {};
            if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                continue;
            }
            if (::renameat(AT_FDCWD, from.constData(), dir.fd, name.constData()) != 0) {
                if (errno == EEXIST || errno == ENOTEMPTY) {
                    continue;
                }
                return system_reason();
            }
        }
        published = path + u'/' + numbered(parts.last(), n);
        return {};
    }
    return QString::fromLocal8Bit(std::strerror(EEXIST));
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

// What the first line of the JSON Lines file says about the export.
JsonlExportInfo jsonl_info(const ExportRequest& request, const QDateTime& started) {
    JsonlExportInfo info;
    info.program_version = QStringLiteral(QB_APP_VERSION);
    info.exported_at = started;
    info.time_zone = local_timezone_display();
    info.backup = request.backup;
    info.conversation_id = request.conversation_id;
    info.conversation_title = request.conversation_title;
    info.date_from = request.date_from;
    info.date_to = request.date_to;
    info.filter_options = request.filter_options;
    const ExportOutputs outputs = export_outputs(request.format);
    info.attachments =
        request.include_attachments && (outputs.pdf || outputs.html || request.attachment_package);
    info.attachment_package = request.attachment_package;
    return info;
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
        const QString candidate = numbered(path, counter);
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

    // 4. The staging folder, a fresh name that cannot collide with anything there. Its name carries this
    // process's id, so that a later export can tell one left by a killed run (which may hold decrypted
    // messages and attachments) from one still being written, and remove it.
    remove_abandoned_staging(destination);
    Staging staging;
    staging.path = create_working_folder(destination, STAGING_PREFIX.mid(1) +
                                                          QString::number(platform::current_pid()) + u'-');

    // 5. Own connection, and own reader unless one came with the request.
    report(QStringLiteral("Reading messages..."));
    SqliteDb conn = connect_sms(request.sms_db_path);
    std::shared_ptr<BackupReader> reader = request.reader;
    if (!reader) {
        reader = std::make_shared<BackupReader>(request.backup_path, request.password, report);
    }

    // 6.
    const std::vector<MessageRecord> messages = get_messages(
        conn, request.conversation_id, request.ios_version, ArchivedBodies::WhenTextIsUnusable,
        request.message_relations || request.jsonl ? MessageColumns::WithRelations : MessageColumns::Plain);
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
    html_options.message_relations = request.message_relations;
    html_options.status = report;
    html_options.notes = request.notes;
    html_options.export_manifest = request.attachment_package;
    AttachmentOutcomes outcomes;
    if (request.jsonl) {
        html_options.attachment_outcomes = &outcomes;
    }

    // 8. and 10. The transcript, written to its file as it is built.
    report(QStringLiteral("Building transcript..."));
    const QString html_path = staging.path + (outputs.html ? QStringLiteral("/conversation.html")
                                                           : QStringLiteral("/_render_temp.html"));
    // Everything the outputs show of the conversation, gathered once.
    ConversationModel model(messages);
    gather_for_transcript(model, conn, html_options);
    std::vector<FilteredMessage> filtered;
    const auto render = [&](QIODevice& sink) {
        filtered = build_html(sink, request.conversation_title, model, conn, reader.get(), staging.path,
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
            html_to_pdf(html_path, pdf_path, report);
        }
    }
    if (!outputs.html && QFileInfo::exists(html_path)) {
        QFile::remove(html_path);
    }

    // 14.
    if (outputs.csv) {
        report(QStringLiteral("Writing CSV..."));
        const qsizetype guarded = export_csv(staging.path + QStringLiteral("/conversation.csv"), filtered,
                                             request.contact_lookup.get(), &model);
        if (guarded > 0) {
            const QStringList note = {_spreadsheet_note(guarded)};
            append_export_notes(staging.path + QStringLiteral("/Export_Notes.txt"), note);
            if (request.notes) {
                request.notes(note);
            }
        }
    }
    if (request.jsonl) {
        report(QStringLiteral("Writing JSON Lines..."));
        export_jsonl(staging.path + QStringLiteral("/conversation.jsonl"), jsonl_info(request, started),
                     model, filtered, html_options.include_attachments ? &outcomes : nullptr,
                     request.contact_lookup.get());
    }
    conn.close();

    // With the evidence package, every file written beside the attachments is hashed too, so that a
    // later check notices an edited transcript as it notices an edited attachment.
    if (request.attachment_package) {
        report(QStringLiteral("Hashing the exported files..."));
        write_export_manifest(staging.path, EXPORT_MANIFEST_FILES);
    }

    // 15. and 16. Publish in one step.
    check_cancelled();
    report(QStringLiteral("Publishing verified export..."));
    const QStringList parts = {_backup_export_folder_name(request.backup),
                               safe_filename(request.conversation_title),
                               started.toString(QStringLiteral("yyyy-MM-dd HHmmss"))};
    const QString failure = publish_staging(staging.path, destination, parts, final_folder);
    if (!failure.isEmpty()) {
        staging.keep = true;
        // The person is told where the files are kept: renamed out of the staging pattern, so that a
        // later export's clean-up of abandoned staging folders leaves them alone.
        const QString kept = destination + STAGING_PREFIX + QStringLiteral("kept-") +
                             QFileInfo(staging.path).fileName().mid(STAGING_PREFIX.size() - 1);
        if (QDir().rename(staging.path, kept)) {
            staging.path = kept;
        }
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
