// quillbrook-cli info BACKUP [--password-stdin] [--json]: what the desktop application learns when it
// opens a backup — its description, how many usable files its manifest lists, and whether its Messages
// database is readable (message and chat counts).
#include "backup/backup_reader.h"
#include "backup/discovery.h"
#include "cli/command.h"
#include "cli/json_output.h"
#include "common/error.h"
#include "common/text.h"
#include "exporter/conversations.h"
#include "platform/platform.h"
#include "workspace/workspace.h"

#include <QDir>
#include <nlohmann/json.hpp>

namespace qb::cli {
namespace {

int run(Args& args, Io& io) {
    const bool password_stdin = args.flag(QStringLiteral("--password-stdin"));
    const bool json = args.flag(QStringLiteral("--json"));
    const QString path =
        QDir::fromNativeSeparators(platform::expand_user(args.positional(QStringLiteral("backup folder"))));
    args.finish();

    const auto info = inspect_backup(path);
    if (!info) {
        throw Error(
            QStringLiteral("Select the device backup folder containing Manifest.db and Manifest.plist."),
            ErrorKind::NotFound);
    }
    std::optional<QString> password;
    if (info->encrypted) {
        password = read_password(password_stdin,
                                 QStringLiteral("Password of the backup of %1: ").arg(info->device_name));
    }

    io.status(QStringLiteral("Opening backup..."));
    BackupReader reader(path, password);
    io.status(QStringLiteral("Reading backup manifest..."));
    const qsizetype manifest_rows = reader.build_file_lookup().row_count();

    // The decrypted Messages database goes to a private job workspace that is removed again in every
    // case; one left by a crash is removed at the next start of any instance.
    io.status(QStringLiteral("Checking Messages database..."));
    const JobWorkspace work = new_command_workspace(QStringLiteral("backup-info"));
    const SmsDatabaseValidation messages = validate_sms_database(extract_sms_db(reader, work.path()));

    if (json) {
        nlohmann::ordered_json result;
        result["backup"] = backup_json(*info);
        result["manifest_rows"] = manifest_rows;
        result["messages_validation"] = {{"message_count", messages.message_count},
                                         {"chat_count", messages.chat_count},
                                         {"quick_check", messages.quick_check.toStdString()}};
        io.out << json_text(result) << '\n';
        return EXIT_OK;
    }
    // The values come from the backup's own files: cleaned for the terminal.
    const auto line = [&io](const char* label, const QString& value) {
        io.out << QString::fromLatin1(label).leftJustified(16)
               << (value.isEmpty() ? QStringLiteral("-") : escape_control_characters(value)) << '\n';
    };
    line("Device:", info->device_name);
    line("Model:", info->product_type);
    line("iOS version:", info->format == BackupFormat::Mbdb && !info->ios_version.isEmpty()
                             ? info->ios_version + QStringLiteral(" (older backup format)")
                             : info->ios_version);
    line("Serial number:", info->serial);
    line("Last backup:", info->last_backup);
    line("Encrypted:", info->encrypted ? QStringLiteral("yes") : QStringLiteral("no"));
    line("Folder:", QDir::toNativeSeparators(info->path));
    line("Manifest files:", count_text(manifest_rows));
    line("Messages:", count_text(messages.message_count));
    line("Chats:", count_text(messages.chat_count));
    line("Database check:", messages.quick_check);
    return EXIT_OK;
}

const Register registration{
    {QStringLiteral("info"), QStringLiteral("info BACKUP [--password-stdin] [--json]"), run}};

} // namespace
} // namespace qb::cli
