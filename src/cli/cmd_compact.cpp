// quillbrook-cli compact BACKUP [--password-stdin] [--quiet]: builds a verified minimal backup beside a
// backup (the source is only read) and prints what was made as JSON.
#include "backup/discovery.h"
#include "cli/command.h"
#include "cli/json_output.h"
#include "common/cancel.h"
#include "minimal_backup/compaction.h"
#include "platform/platform.h"
#include "workspace/workspace.h"

#include <QDir>

namespace qb::cli {
namespace {

nlohmann::ordered_json result_json(const CompactResult& result) {
    return nlohmann::ordered_json{{"path", QDir::toNativeSeparators(result.path).toStdString()},
                                  {"info", backup_json(result.info)},
                                  {"retained_files", result.retained_files},
                                  {"selected_files", result.selected_files},
                                  {"missing_files", result.missing_files},
                                  {"retained_bytes", result.retained_bytes},
                                  {"package_bytes", result.package_bytes},
                                  {"source_bytes", result.source_bytes},
                                  {"reclaimed_bytes", result.reclaimed_bytes},
                                  {"encrypted", result.encrypted},
                                  {"strategy", result.strategy.toStdString()},
                                  {"hardlinked_files", result.hardlinked_files},
                                  {"copied_files", result.copied_files},
                                  {"elapsed_seconds", result.elapsed_seconds},
                                  {"source_deleted", result.source_deleted},
                                  {"cleanup_error", result.cleanup_error.toStdString()}};
}

int run(Args& args, Io& io) {
    const bool password_stdin = args.flag(QStringLiteral("--password-stdin"));
    const QString folder = QDir::fromNativeSeparators(
        platform::expand_user(args.positional(QStringLiteral("the backup folder"))));
    args.finish();

    // Without a password (no terminal to ask) the engine says that one is needed.
    QString password;
    if (detect_backup_encryption(folder)) {
        password = read_password(password_stdin, QStringLiteral("Backup password: ")).value_or(QString());
    }
    // The checking copies that killed runs left behind (decrypted Messages databases among them) go
    // first; a Ctrl-C from here on removes what this run made and ends with one sentence.
    cleanup_orphaned_workspaces();
    cancel_on_signals();
    CompactResult result;
    try {
        result = compact_backup(folder, password, [&io](const QString& text) { io.status(text); });
    } catch (const OperationCancelled&) {
        throw Error(QStringLiteral("Archive creation canceled. The original backup was not changed."));
    }
    io.status(QStringLiteral("Reduced backup created: %1").arg(QDir::toNativeSeparators(result.path)));
    io.out << json_text(result_json(result)) << '\n';
    return EXIT_OK;
}

const Register registration{
    {QStringLiteral("compact"), QStringLiteral("compact BACKUP [--password-stdin] [--quiet]"), run}};

} // namespace
} // namespace qb::cli
