// quillbrook-cli backups [--root DIR]... [--json]: the backups the desktop list would show, newest first.
#include "backup/discovery.h"
#include "cli/command.h"
#include "cli/json_output.h"
#include "direct_backup/runtime_folders.h"
#include "platform/platform.h"

#include <QDir>
#include <algorithm>
#include <array>

namespace qb::cli {
namespace {

// One row per backup under a header; every column but the last is padded to its widest cell. The texts
// come from the backups' own files and folder names, so they are cleaned for the terminal.
void print_table(QTextStream& out, const std::vector<BackupInfo>& backups) {
    using Row = std::array<QString, 5>;
    std::vector<Row> rows{{QStringLiteral("DEVICE"), QStringLiteral("IOS"), QStringLiteral("LAST BACKUP"),
                           QStringLiteral("ENCRYPTED"), QStringLiteral("PATH")}};
    for (const BackupInfo& backup : backups) {
        QString version = backup.ios_version.isEmpty() ? QStringLiteral("-")
                                                       : escape_control_characters(backup.ios_version);
        if (backup.format == BackupFormat::Mbdb) {
            version += QStringLiteral(" (older backup format)");
        }
        rows.push_back({escape_control_characters(backup.device_name), version,
                        backup.last_backup.isEmpty() ? QStringLiteral("-")
                                                     : escape_control_characters(backup.last_backup),
                        backup.encrypted ? QStringLiteral("yes") : QStringLiteral("no"),
                        escape_control_characters(QDir::toNativeSeparators(backup.path))});
    }
    std::array<qsizetype, 4> widths{};
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (const Row& row : rows) {
        QString line;
        for (std::size_t column = 0; column < widths.size(); ++column) {
            line += row[column].leftJustified(widths[column]) + QStringLiteral("  ");
        }
        out << line << row[4] << '\n';
    }
}

int run(Args& args, Io& io) {
    QStringList roots = args.values(QStringLiteral("--root"));
    const bool json = args.flag(QStringLiteral("--json"));
    args.finish();
    for (QString& root : roots) {
        root = QDir::fromNativeSeparators(platform::expand_user(root));
    }

    const auto status = [&io](const QString& text) { io.status(text); };
    // Without roots: the usual places and the folder new backups are saved to.
    const std::vector<BackupInfo> backups =
        scan_backups(status, roots.isEmpty() ? default_backup_roots({backup_root()}) : roots);

    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const BackupInfo& backup : backups) {
            list.push_back(backup_json(backup));
        }
        io.out << json_text(list) << '\n';
    } else if (backups.empty()) {
        io.out << "No backups found.\n";
    } else {
        print_table(io.out, backups);
    }
    return EXIT_OK;
}

const Register registration{
    {QStringLiteral("backups"), QStringLiteral("backups [--root DIR]... [--json]"), run}};

} // namespace
} // namespace qb::cli
