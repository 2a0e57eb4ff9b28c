#include "minimal_backup/payload_files.h"

#include "backup/stored_file.h"
#include "common/error.h"
#include "common/failure_reason.h"
#include "common/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace qb {
namespace {

namespace fs = std::filesystem;

QString stored_path(const QString& root, const QString& file_id, bool two_level) {
    return two_level ? root + QLatin1Char('/') + file_id.left(2) + QLatin1Char('/') + file_id
                     : root + QLatin1Char('/') + file_id;
}

// Whether an entry is itself of the given type, links not followed.
bool is_plain(const QString& path, fs::file_type type) {
    std::error_code error;
    return fs::symlink_status(fs_path(path), error).type() == type && !error;
}

[[noreturn]] void write_failed(const QString& destination, const QString& reason) {
    throw Error(
        with_reason(QStringLiteral("Could not write %1").arg(QDir::toNativeSeparators(destination)), reason));
}

} // namespace

PayloadCopier::PayloadCopier(const QString& source_root, QString target_root)
    : source_root_(source_root), target_root_(std::move(target_root)) {
    std::error_code error;
    const fs::path resolved = fs::canonical(fs_path(source_root), error);
    if (!error) {
        resolved_root_ = QString::fromStdU16String(resolved.generic_u16string());
    }
}

std::optional<QString> PayloadCopier::source(const QString& file_id) const {
    // Checked before the identifier comes near a path: "../x" or "ab/../../x" never names a file here.
    if (!is_file_id(file_id) || resolved_root_.isEmpty()) {
        return std::nullopt;
    }
    for (const bool two_level : {true, false}) {
        // The usual case, a regular file in a real folder of the resolved backup, is inside the backup as
        // it stands; anything else (a link on the way, a folder) is resolved and confined in full.
        const QString direct = stored_path(resolved_root_, file_id, two_level);
        if (is_plain(direct, fs::file_type::regular) &&
            (!two_level || is_plain(QFileInfo(direct).path(), fs::file_type::directory))) {
            return direct;
        }
        const QString candidate = stored_path(source_root_, file_id, two_level);
        if (!QFileInfo::exists(candidate)) {
            continue;
        }
        try {
            return confine_stored_file(source_root_, candidate);
        } catch (const Error&) {
            // A folder, or a link out of the backup: not a stored file. The flat location may still be.
        }
    }
    return std::nullopt;
}

qint64 PayloadCopier::place_file(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw Error(with_reason(QStringLiteral("Could not read %1").arg(QDir::toNativeSeparators(source)),
                                in.errorString()));
    }
    // Taken before reading, which may move the access time.
    const FileTimes times = file_times(in);
    const QString folder = QFileInfo(destination).path();
    if (!made_folders_.contains(folder)) {
        make_parent_folders(destination);
        made_folders_.insert(folder);
    }
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        write_failed(destination, out.errorString());
    }
    const qint64 size = copy_file_data(in, out, destination);
    // After the content: pending writes would move the modification time again.
    if (!out.flush()) {
        write_failed(destination, out.errorString());
    }
    set_file_times(out, times);
    out.close();
    if (out.error() != QFileDevice::NoError) {
        write_failed(destination, out.errorString());
    }
    return size;
}

qint64 PayloadCopier::place_payload(const QString& file_id, bool flat) {
    const auto stored = source(file_id);
    if (!stored) {
        return 0;
    }
    return place_file(*stored, stored_path(target_root_, file_id, !flat));
}

std::optional<QString> _payload_source(const QString& backup_root, const QString& file_id) {
    return PayloadCopier(backup_root, {}).source(file_id);
}

qint64 _tree_size(const QString& folder) {
    qint64 total = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(fs_path(folder), fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entry_error;
        if (it->is_regular_file(entry_error) && !it->is_symlink(entry_error)) {
            const auto size = it->file_size(entry_error);
            if (!entry_error) {
                total += static_cast<qint64>(size);
            }
        }
    }
    return total;
}

qint64 _place_file(const QString& source, const QString& destination) {
    return PayloadCopier({}, {}).place_file(source, destination);
}

qint64 _place_payload(const QString& source_root, const QString& target_root, const QString& file_id) {
    return PayloadCopier(source_root, target_root).place_payload(file_id);
}

} // namespace qb
