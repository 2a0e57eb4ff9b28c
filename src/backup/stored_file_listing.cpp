#include "backup/stored_file_listing.h"

#include "platform/platform.h"

#include <algorithm>
#include <optional>

namespace qb {
namespace {

using platform::EntryKind;

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    return -1; // capitals included: the stored files are named in lower case
}

// The 20 bytes of a 40-digit lower-case name, absent for any other name.
template <typename Id> std::optional<Id> parse_id(const QString& name) {
    if (name.size() != 40) {
        return std::nullopt;
    }
    Id id{};
    for (int i = 0; i < 20; ++i) {
        const int high = hex_value(name[2 * i].unicode());
        const int low = hex_value(name[2 * i + 1].unicode());
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return id;
}

} // namespace

// Junctions and other links Windows does not report as links, and names that differ only in case, would
// make a listing's answer differ from what opening the path does: there every file is asked about alone.
StoredFileListing::StoredFileListing(QString backup_path)
    : backup_path_(std::move(backup_path)), usable_(platform::path_case() == Qt::CaseSensitive),
      folders_(257) {
    subfolder_kind_.fill(-1);
}

StoredFileListing::Folder& StoredFileListing::folder(int index) {
    Folder& folder = folders_[static_cast<std::size_t>(index)];
    if (folder.listed) {
        return folder;
    }
    folder.listed = true;
    const bool root = index == 256;
    const QString path =
        root ? backup_path_ : backup_path_ + u'/' + QStringLiteral("%1").arg(index, 2, 16, QLatin1Char('0'));
    folder.readable = platform::list_folder(path, [&](const QString& name, EntryKind kind) {
        if (root && name.size() == 2) {
            const int high = hex_value(name[0].unicode());
            const int low = hex_value(name[1].unicode());
            if (high >= 0 && low >= 0) {
                subfolder_kind_[static_cast<std::size_t>(high * 16 + low)] = static_cast<std::int8_t>(kind);
            }
            return;
        }
        if (const std::optional<Id> id = parse_id<Id>(name)) {
            folder.files.push_back({*id, static_cast<std::uint8_t>(kind)});
        }
    });
    std::sort(folder.files.begin(), folder.files.end());
    return folder;
}

const StoredFileListing::Entry* StoredFileListing::entry_in(const Folder& folder, const Id& id) {
    const auto found = std::lower_bound(folder.files.begin(), folder.files.end(), Entry{id, 0});
    return found != folder.files.end() && found->id == id ? &*found : nullptr;
}

StoredFileListing::Found StoredFileListing::find(const QString& file_id) {
    const std::optional<Id> id = parse_id<Id>(file_id);
    if (!usable_ || !id) {
        return {};
    }
    const Folder& root = folder(256);
    if (!root.readable) {
        return {};
    }
    // <backup>/<first two digits>/<id> first, as the stored file is looked for everywhere else.
    const std::int8_t subfolder = subfolder_kind_[(*id)[0]];
    if (subfolder != -1) {
        if (subfolder != static_cast<std::int8_t>(EntryKind::Folder)) {
            return {};
        }
        const Folder& two_level = folder((*id)[0]);
        if (!two_level.readable) {
            return {};
        }
        if (const Entry* entry = entry_in(two_level, *id)) {
            if (entry->kind != static_cast<std::uint8_t>(EntryKind::File)) {
                return {};
            }
            return {Kind::File, backup_path_ + u'/' + file_id.left(2) + u'/' + file_id};
        }
    }
    const Entry* flat = entry_in(root, *id);
    if (flat == nullptr) {
        return {Kind::Absent, {}};
    }
    if (flat->kind != static_cast<std::uint8_t>(EntryKind::File)) {
        return {};
    }
    return {Kind::File, backup_path_ + u'/' + file_id};
}

} // namespace qb
