#pragma once

// Which stored files a backup folder holds, from one listing of each folder looked at: the conversation
// list asks about every attachment of the backup, and a lookup of its own per file (the file, its links
// resolved, the backup folder's) costs more than the rest of that check.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace qb {

class StoredFileListing {
public:
    explicit StoredFileListing(QString backup_path);

    enum class Kind {
        File,   // a regular file, reached without a link: inside the backup
        Absent, // neither <backup>/<first two digits>/<id> nor <backup>/<id> exists
        Unsure, // a link or another kind of entry, a folder that could not be listed, an identifier in
                // capitals, or a file system that ignores case: ask the file system as before
    };
    struct Found {
        Kind kind = Kind::Unsure;
        QString path; // the stored file, unresolved, for File
    };
    // The stored file of a checked identifier (40 hexadecimal digits).
    Found find(const QString& file_id);

private:
    using Id = std::array<std::uint8_t, 20>;
    struct Entry {
        Id id;
        std::uint8_t kind; // platform::EntryKind
        bool operator<(const Entry& other) const { return id < other.id; }
    };
    // The files of one folder named by lower-case identifiers, sorted; other names cannot match one.
    struct Folder {
        bool listed = false;
        bool readable = false;
        std::vector<Entry> files;
    };
    Folder& folder(int index); // 0-255: the two-digit folders; 256: the backup folder itself
    static const Entry* entry_in(const Folder& folder, const Id& id);

    QString backup_path_;
    bool usable_;                                   // a file system that tells names apart by case
    std::array<std::int8_t, 256> subfolder_kind_{}; // of <backup>/<two digits>, -1 when absent
    std::vector<Folder> folders_;
};

} // namespace qb
