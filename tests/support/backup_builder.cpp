/*
 * Builds fake device backup folders for tests, with either the older Manifest.mbdb index or a
 * Manifest.db SQLite index, optionally encrypted. BackupBuilder gathers plist maps and entries
 * through chained setters. write() creates the keybag first, because storing each entry needs the
 * class keys it records in BuiltBackup; it then writes the index with the payload files, then the
 * Manifest, Info and Status plists. The free helpers supply the OpenSSL AES key wrap, zero-IV
 * AES-256-CBC and PBKDF2, plus byte encoders for keybag items, MBDB records and keyed-archive
 * MBFile records. rewrite_manifest edits an already written Manifest.db with the key BuiltBackup
 * returns.
 */
#include "support/backup_builder.h"

#include "common/error.h"
#include "common/plist.h"
#include "common/sqlite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace qb::test {

// Schema of Manifest.db: one Files row per entry, keyed by its hex file id, with flags and an
// optional archived record blob, plus a key-value Properties table that write_manifest_db leaves
// empty.
const char* const MANIFEST_DB_SCHEMA = "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, "
                                       "relativePath TEXT, flags INTEGER, file BLOB);\n"
                                       "CREATE INDEX FilesDomainIdx ON Files(domain);\n"
                                       "CREATE INDEX FilesRelativePathIdx ON Files(relativePath);\n"
                                       "CREATE INDEX FilesFlagsIdx ON Files(flags);\n"
                                       "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);\n";

namespace {

// Octal st_mode values, file type bits plus permissions: regular file 644, folder 755, symbolic
// link 755.
constexpr qint64 MODE_FILE = 0100644;
constexpr qint64 MODE_FOLDER = 040755;
constexpr qint64 MODE_LINK = 0120755;

// Every failure here throws std::runtime_error, so a failing build stops the test at the first
// file or crypto error.
[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// Deleter, so each cipher context is freed on every path, including when fail throws.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

const uchar* bytes(const QByteArray& data) {
    return reinterpret_cast<const uchar*>(data.constData());
}

// Creates missing parent folders first, and a short write counts as a failure just like an open
// error.
void write_bytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        fail(QStringLiteral("cannot write ") + path);
    }
}

// Four bytes, least significant first: 3 becomes 03 00 00 00. Used to prefix wrapped keys with
// their protection class.
QByteArray le32(quint32 value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// The builder's plist_format choice applies to all three plists written by write.
QByteArray encode_plist(const QVariant& value, PlistFormat format) {
    return format == PlistFormat::Binary ? to_binary_plist(value) : to_xml_plist(value);
}

// The base values with the overrides applied; an invalid value (from an override or a missing source)
// leaves the key out.
QVariantMap merged(QVariantMap base, const QVariantMap& overrides) {
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        base.insert(it.key(), it.value());
    }
    // The erase pass runs after the override pass, so an override holding an invalid QVariant
    // removes a key the base had.
    for (auto it = base.begin(); it != base.end();) {
        it = it.value().isValid() ? std::next(it) : base.erase(it);
    }
    return base;
}

} // namespace

// SHA-1 of the UTF-8 text domain-relativePath in lowercase hex, 40 characters; an entry with no
// explicit file_id gets this, and it names both its Files row and its payload file.
QString backup_file_id(const QString& domain, const QString& relative_path) {
    return QString::fromLatin1(QCryptographicHash::hash((domain + QLatin1Char('-') + relative_path).toUtf8(),
                                                        QCryptographicHash::Sha1)
                                   .toHex());
}

QByteArray random_bytes(int size) {
    QByteArray out(size, '\0');
    // A size of 0 gives an empty array without calling OpenSSL.
    if (size > 0 && RAND_bytes(reinterpret_cast<uchar*>(out.data()), size) != 1) {
        fail(QStringLiteral("RAND_bytes failed"));
    }
    return out;
}

namespace {

// RFC 3394 with a 256-bit key encryption key, either way.
QByteArray aes_key_wrap(const QByteArray& kek, const QByteArray& in, bool wrap) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // OpenSSL refuses the wrap ciphers in an EVP context unless this flag is set.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // Wrapping adds an 8-byte check block, so 16 spare bytes cover it; a 32-byte key wraps to 40
    // bytes, and unwrapping shrinks the result through resize.
    QByteArray out(in.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    // The key encryption key must be exactly 32 bytes; a wrong size, or an unwrap whose check
    // block does not match, ends in fail.
    if (kek.size() != 32 ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, bytes(kek), nullptr, wrap ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<uchar*>(out.data()), &n, bytes(in),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<uchar*>(out.data()) + n, &tail) != 1) {
        fail(wrap ? QStringLiteral("AES key wrap failed") : QStringLiteral("AES key unwrap failed"));
    }
    out.resize(n + tail);
    return out;
}

} // namespace

QByteArray aes_wrap(const QByteArray& kek, const QByteArray& key) {
    return aes_key_wrap(kek, key, true);
}

QByteArray aes_unwrap(const QByteArray& kek, const QByteArray& wrapped) {
    return aes_key_wrap(kek, wrapped, false);
}

QByteArray aes_cbc_encrypt(const QByteArray& key, const QByteArray& plain, bool pad) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // Both CBC helpers use the same all-zero IV, so what one encrypts the other decrypts given
    // only the key.
    static const uchar iv[16] = {};
    // One extra block covers the padding block added when pad is on; without padding the plaintext
    // must be a multiple of 16 bytes, or EncryptFinal fails.
    QByteArray out(plain.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    if (key.size() != 32 || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytes(key), iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uchar*>(out.data()), &n, bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<uchar*>(out.data()) + n, &tail) != 1) {
        fail(QStringLiteral("AES-CBC encryption failed"));
    }
    out.resize(n + tail);
    return out;
}

QByteArray aes_cbc_decrypt(const QByteArray& key, const QByteArray& cipher) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    static const uchar iv[16] = {};
    QByteArray out(cipher.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    // Padding stays at OpenSSL's default, which is on, so the cipher text must end in a valid
    // padding block, as aes_cbc_encrypt produces with pad set.
    if (key.size() != 32 || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytes(key), iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uchar*>(out.data()), &n, bytes(cipher),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uchar*>(out.data()) + n, &tail) != 1) {
        fail(QStringLiteral("AES-CBC decryption failed"));
    }
    out.resize(n + tail);
    return out;
}

// Edits a written backup's Manifest.db in a temporary copy. It decrypts the copy with manifest_key
// when that key is non-empty and lets edit change it. It then writes the bytes back over the
// original, encrypted again under the same key.
void rewrite_manifest(const BuiltBackup& backup, const std::function<void(SqliteDb&)>& edit) {
    const QString path = backup.path + QStringLiteral("/Manifest.db");
    QTemporaryDir dir;
    const QString work = dir.filePath(QStringLiteral("Manifest.db"));
    QFile stored(path);
    if (!stored.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read ") + path);
    }
    const QByteArray image = stored.readAll();
    stored.close();
    const bool encrypted = !backup.manifest_key.isEmpty();
    write_bytes(work, encrypted ? aes_cbc_decrypt(backup.manifest_key, image) : image);
    {
        auto db = SqliteDb::open(work, SqliteDb::Mode::ReadWrite);
        edit(db);
    }
    QFile edited(work);
    if (!edited.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read ") + work);
    }
    const QByteArray result = edited.readAll();
    write_bytes(path, encrypted ? aes_cbc_encrypt(backup.manifest_key, result) : result);
}

// Always yields 32 bytes; sha256 picks HMAC-SHA256, otherwise HMAC-SHA1. build_keybag uses the
// first for the optional DPSL stage and the second for the final key.
QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, bool sha256) {
    QByteArray out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), bytes(salt),
                          static_cast<int>(salt.size()), iterations, sha256 ? EVP_sha256() : EVP_sha1(), 32,
                          reinterpret_cast<uchar*>(out.data())) != 1) {
        fail(QStringLiteral("PBKDF2 failed"));
    }
    return out;
}

// One keybag item: the 4-byte tag, the value length as a big-endian 32-bit number, then the value;
// a 4-byte value gives 12 bytes in all. tag must point at 4 readable bytes.
QByteArray keybag_item(const char* tag, const QByteArray& value) {
    QByteArray out(tag, 4);
    const auto size = static_cast<quint32>(value.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(static_cast<char>((size >> shift) & 0xFF));
    }
    return out + value;
}

// A number is stored as its own 4-byte big-endian value: VERS with 4 becomes the tag, 00 00 00 04
// for the length, then 00 00 00 04.
QByteArray keybag_item(const char* tag, quint32 value) {
    QByteArray be;
    for (int shift = 24; shift >= 0; shift -= 8) {
        be.append(static_cast<char>((value >> shift) & 0xFF));
    }
    return keybag_item(tag, be);
}

// Header items come first, then DPWT, DPIC and DPSL only when dp_iterations is set, then five
// items per class, each class opened by its own UUID item.
QByteArray make_keybag(const QByteArray& salt, quint32 iterations, const QByteArray& dp_salt,
                       std::optional<quint32> dp_iterations, const std::vector<KeybagClassSpec>& classes) {
    QByteArray bag = keybag_item("VERS", 4) + keybag_item("TYPE", 1) + keybag_item("UUID", random_bytes(16)) +
                     keybag_item("HMCK", QByteArray(40, '\0')) + keybag_item("WRAP", 0) +
                     keybag_item("SALT", salt) + keybag_item("ITER", iterations);
    if (dp_iterations) {
        bag += keybag_item("DPWT", 1) + keybag_item("DPIC", *dp_iterations) + keybag_item("DPSL", dp_salt);
    }
    for (const KeybagClassSpec& spec : classes) {
        bag += keybag_item("UUID", random_bytes(16)) + keybag_item("CLAS", spec.protection_class) +
               keybag_item("WRAP", spec.wrap) + keybag_item("KTYP", 0) +
               keybag_item("WPKY", spec.wrapped_key);
    }
    return bag;
}

// Builds an NSKeyedArchiver-style binary plist for one Files row. $objects holds $null, the MBFile
// dictionary at index 1, the path string at 2, the key data at 3 when given, then the class
// descriptions, all linked by UID indexes.
QByteArray make_mbfile(const QString& relative_path, qint64 size, quint32 protection_class,
                       const std::optional<QByteArray>& encryption_key, qint64 mode, qint64 last_modified) {
    QVariantMap file{
        {QStringLiteral("LastModified"), last_modified},
        {QStringLiteral("Birth"), last_modified},
        {QStringLiteral("LastStatusChange"), last_modified},
        {QStringLiteral("Flags"), 0},
        {QStringLiteral("GroupID"), 501},
        {QStringLiteral("UserID"), 501},
        {QStringLiteral("InodeNumber"), 123456},
        {QStringLiteral("Mode"), mode},
        {QStringLiteral("Size"), size},
        {QStringLiteral("ProtectionClass"), protection_class},
        {QStringLiteral("RelativePath"), QVariant::fromValue(PlistUid{2})},
    };
    QVariantList objects{QStringLiteral("$null"), QVariant(), relative_path};
    if (encryption_key) {
        file.insert(QStringLiteral("EncryptionKey"), QVariant::fromValue(PlistUid{3}));
        objects.append(QVariantMap{{QStringLiteral("NS.data"), *encryption_key},
                                   {QStringLiteral("$class"), QVariant::fromValue(PlistUid{5})}});
    }
    // The MBFile class entry goes at the current end of $objects: index 3 without a key, 4 with
    // one. That leaves the NSMutableData class at 5, where the key data's $class points.
    file.insert(QStringLiteral("$class"),
                QVariant::fromValue(PlistUid{static_cast<quint64>(objects.size())}));
    objects.append(QVariantMap{
        {QStringLiteral("$classname"), QStringLiteral("MBFile")},
        {QStringLiteral("$classes"), QStringList{QStringLiteral("MBFile"), QStringLiteral("NSObject")}}});
    if (encryption_key) {
        objects.append(QVariantMap{
            {QStringLiteral("$classname"), QStringLiteral("NSMutableData")},
            {QStringLiteral("$classes"), QStringList{QStringLiteral("NSMutableData"),
                                                     QStringLiteral("NSData"), QStringLiteral("NSObject")}}});
    }
    // Index 1 held a placeholder until $class was inserted; assigning file last stores the
    // finished dictionary.
    objects[1] = file;
    return to_binary_plist(QVariantMap{
        {QStringLiteral("$version"), 100000},
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariant::fromValue(PlistUid{1})}}},
        {QStringLiteral("$objects"), objects},
    });
}

// Builds a tiny messages database file and returns its bytes: one handle, chats and messages
// numbered from 0, and an optional padding blob to make the file bigger.
QByteArray minimal_sms_db(int messages, int chats, qint64 padding_bytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    {
        auto db = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
        db.exec(QStringLiteral("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT "
                               "NOT NULL, service TEXT);"
                               "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE "
                               "NOT NULL, chat_identifier TEXT);"
                               "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT "
                               "UNIQUE NOT NULL, text TEXT,"
                               " handle_id INTEGER DEFAULT 0, date INTEGER);"
                               "INSERT INTO handle (id, service) VALUES ('+15551234567', 'SMS');"));
        for (int i = 0; i < chats; ++i) {
            db.query_all(QStringLiteral("INSERT INTO chat (guid, chat_identifier) VALUES (?, ?)"),
                         {QStringLiteral("SMS;-;chat%1").arg(i), QStringLiteral("chat%1").arg(i)});
        }
        for (int i = 0; i < messages; ++i) {
            // Message i gets date 700000000 × 1000000000 + i, so dates are distinct and rise with
            // i: message 2 has 700000000000000002.
            db.query_all(
                QStringLiteral("INSERT INTO message (guid, text, handle_id, date) VALUES (?, ?, 1, ?)"),
                {QStringLiteral("msg-%1").arg(i), QStringLiteral("Message %1").arg(i),
                 qint64{700000000} * 1000000000 + i});
        }
        // A single zeroblob row adds roughly padding_bytes to the file size; 0 or less adds no
        // table.
        if (padding_bytes > 0) {
            db.exec(
                QStringLiteral("CREATE TABLE padding (b BLOB); INSERT INTO padding VALUES (zeroblob(%1));")
                    .arg(padding_bytes));
        }
    }
    // The connection closed at the end of the block above, so all inserts are in the file; the
    // temporary folder goes away only after the return value is read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read ") + path);
    }
    return file.readAll();
}

// Defaults for Info.plist and Status.plist. Manifest.plist values are computed in write, and
// manifest_ holds only overrides. Both maps share one UTC timestamp, which write also uses as the
// Manifest Date.
BackupBuilder::BackupBuilder() {
    const QDateTime date(QDate(2024, 3, 5), QTime(19, 5), QTimeZone::utc());
    info_ = QVariantMap{
        {QStringLiteral("Device Name"), QStringLiteral("Test iPhone")},
        {QStringLiteral("Display Name"), QStringLiteral("Test iPhone")},
        {QStringLiteral("Product Type"), QStringLiteral("iPhone12,1")},
        {QStringLiteral("Product Version"), QStringLiteral("17.4")},
        {QStringLiteral("Build Version"), QStringLiteral("21E219")},
        {QStringLiteral("Serial Number"), QStringLiteral("F2LTEST00001")},
        {QStringLiteral("Unique Identifier"), QStringLiteral("00008030000A11112222333E")},
        {QStringLiteral("Last Backup Date"), date},
        {QStringLiteral("iTunes Version"), QStringLiteral("12.13.1.3")},
    };
    status_ = QVariantMap{
        {QStringLiteral("BackupState"), QStringLiteral("new")},
        {QStringLiteral("Date"), date},
        {QStringLiteral("IsFullBackup"), false},
        {QStringLiteral("SnapshotState"), QStringLiteral("finished")},
        {QStringLiteral("UUID"), QStringLiteral("8C1E6D70-1D44-4F0B-9A8C-7E0AF1B0C0DE")},
        {QStringLiteral("Version"), QStringLiteral("3.3")},
    };
}

BackupBuilder& BackupBuilder::plist_format(PlistFormat format) {
    format_ = format;
    return *this;
}

BackupBuilder& BackupBuilder::layout(PayloadLayout layout) {
    layout_ = layout;
    return *this;
}

BackupBuilder& BackupBuilder::encrypt(BackupEncryption encryption) {
    encryption_ = std::move(encryption);
    return *this;
}

// A key set to an invalid QVariant is dropped when write encodes the plist, so this can also
// remove a default.
BackupBuilder& BackupBuilder::info(const QString& key, const QVariant& value) {
    info_.insert(key, value);
    return *this;
}

BackupBuilder& BackupBuilder::status(const QString& key, const QVariant& value) {
    status_.insert(key, value);
    return *this;
}

// These overrides apply on top of the values write computes, including Lockdown and BackupKeyBag;
// an invalid value removes the key.
BackupBuilder& BackupBuilder::manifest_plist(const QString& key, const QVariant& value) {
    manifest_.insert(key, value);
    return *this;
}

BackupBuilder& BackupBuilder::index_format(IndexFormat format) {
    index_format_ = format;
    return *this;
}

BackupBuilder& BackupBuilder::with_records(bool on) {
    records_ = on;
    return *this;
}

BackupBuilder& BackupBuilder::add(BackupEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

BackupBuilder& BackupBuilder::add_file(const QString& domain, const QString& relative_path,
                                       const QByteArray& content) {
    BackupEntry entry;
    entry.domain = domain;
    entry.relative_path = relative_path;
    entry.content = content;
    return add(std::move(entry));
}

// Flags 2 marks a folder: it gets folder mode, no payload and no file key.
BackupBuilder& BackupBuilder::add_folder(const QString& domain, const QString& relative_path) {
    BackupEntry entry;
    entry.domain = domain;
    entry.relative_path = relative_path;
    entry.flags = 2;
    return add(std::move(entry));
}

namespace {

// The keybag: every backup has one; only an encrypted backup's is wrapped with a password-derived key.
QByteArray build_keybag(BuiltBackup& built, const std::optional<BackupEncryption>& encryption) {
    const QByteArray salt = random_bytes(20);
    const QByteArray dp_salt = random_bytes(20);
    // Without encryption, the kek stays random and is not returned, so nothing outside keeps the
    // key that wraps the class keys; their plain values still go into built.class_keys.
    quint32 iterations = 10000;
    std::optional<quint32> dp_iterations = 10000000;
    QByteArray kek = random_bytes(32);
    if (encryption) {
        iterations = encryption->iterations;
        dp_iterations = encryption->dp_iterations;
        QByteArray secret = encryption->password.toUtf8();
        // Two-stage derivation when dp_iterations is set: PBKDF2-SHA256 over the password with
        // dp_salt, then PBKDF2-SHA1 of that result with salt. Without it, only the SHA-1 stage
        // runs, directly on the password.
        if (dp_iterations) {
            secret = pbkdf2(secret, dp_salt, static_cast<int>(*dp_iterations), true);
        }
        kek = pbkdf2(secret, salt, static_cast<int>(iterations), false);
        built.kek = kek;
    }
    std::vector<KeybagClassSpec> classes;
    // Classes run from 11 down to 1. Classes 5 and 9 to 11 get WRAP 3 and their keys are kept only
    // wrapped, so an encrypted entry in one of them fails in store_entry; the rest get WRAP 2 and
    // keep their key.
    for (quint32 cls = 11; cls >= 1; --cls) {
        const bool device_bound = cls == 5 || cls >= 9;
        const QByteArray key = random_bytes(32);
        if (!device_bound) {
            built.class_keys[cls] = key;
        }
        classes.push_back({cls, device_bound ? 3U : 2U, aes_wrap(kek, key)});
    }
    return make_keybag(salt, iterations, dp_salt, dp_iterations, classes);
}

// An entry's stored bytes, its identifier and (encrypted) its wrapped key record.
struct StoredEntry {
    QString file_id;
    QByteArray stored;
    std::optional<QByteArray> wrapped_key;
};

// Runs once per entry while the index is written. Only entries with flags 1 and with_key set, in
// an encrypted backup, get a fresh 32-byte file key, recorded in built.file_keys, and content
// encrypted with it. Everything else keeps its plain content and no key record.
StoredEntry store_entry(const BackupEntry& entry, BuiltBackup& built) {
    StoredEntry out;
    out.file_id = entry.file_id.isEmpty() ? backup_file_id(entry.domain, entry.relative_path) : entry.file_id;
    out.stored = entry.content;
    if (built.encrypted && entry.flags == 1 && entry.with_key) {
        const QByteArray file_key = random_bytes(32);
        const auto class_key = built.class_keys.find(entry.protection_class);
        if (class_key == built.class_keys.end()) {
            fail(QStringLiteral("no usable key for protection class %1").arg(entry.protection_class));
        }
        // The key record is the class number as le32 followed by the wrapped key: 4 + 40 = 44
        // bytes for a 32-byte key.
        out.wrapped_key = le32(entry.protection_class) + aes_wrap(class_key->second, file_key);
        built.file_keys[out.file_id] = file_key;
        out.stored = aes_cbc_encrypt(file_key, entry.content);
    }
    return out;
}

// TwoLevel puts the payload in a subfolder named by the id's first two characters, so id ab12 goes
// under ab/; Flat puts it straight in folder.
void write_payload(const QString& folder, const QString& file_id, const QByteArray& bytes,
                   PayloadLayout layout) {
    write_bytes(layout == PayloadLayout::TwoLevel
                    ? folder + QLatin1Char('/') + file_id.left(2) + QLatin1Char('/') + file_id
                    : folder + QLatin1Char('/') + file_id,
                bytes);
}

// All three modes fit in 16 bits, which write_mbdb relies on when narrowing to quint16.
qint64 entry_mode(const BackupEntry& entry) {
    return entry.flags == 2 ? MODE_FOLDER : entry.flags == 4 ? MODE_LINK : MODE_FILE;
}

// Manifest.mbdb of iOS 4 to 9, with the stored files flat beside it.
void write_mbdb(const QString& folder, const std::vector<BackupEntry>& entries, BuiltBackup& built) {
    QByteArray index = MBDB_HEADER;
    for (const BackupEntry& entry : entries) {
        const StoredEntry stored = store_entry(entry, built);
        MbdbRecordSpec spec;
        spec.domain = entry.domain.toUtf8();
        spec.path = entry.relative_path.toUtf8();
        if (entry.flags == 4) {
            // Links get a fixed target so the record's link field is present; other entries write
            // it as absent.
            spec.link_target = QByteArray("/var/mobile/elsewhere");
        }
        if (entry.flags == 1) {
            // The hash is of the plain content, even when the stored payload is encrypted.
            spec.data_hash = QCryptographicHash::hash(entry.content, QCryptographicHash::Sha1);
            spec.encryption_key = stored.wrapped_key;
        }
        spec.mode = static_cast<quint16>(entry_mode(entry));
        // Times are cut to 32 bits because the record field holds four bytes.
        spec.last_modified = static_cast<quint32>(entry.modified.toSecsSinceEpoch());
        // recorded_size overrides the real size, so a test can make the index disagree with the
        // payload; otherwise files record their content size and others 0.
        spec.size = entry.recorded_size.value_or(entry.flags == 1 ? entry.content.size() : 0);
        spec.protection_class = static_cast<quint8>(entry.protection_class);
        index += mbdb_record(spec);
        if (entry.flags == 1 && entry.store_payload) {
            // This format uses the flat layout whatever layout_ says.
            write_payload(folder, stored.file_id, stored.stored, PayloadLayout::Flat);
        }
    }
    write_bytes(folder + QStringLiteral("/Manifest.mbdb"), index);
}

} // namespace

// Serializes one MBDB record with all numbers big-endian. Each text field is a 2-byte length then
// its bytes, or FFFF with no bytes when absent; domain AppDomain becomes 00 09 then 9 bytes.
// Fixed-width mode, inode, ids, three times, size, class and a property count follow.
QByteArray mbdb_record(const MbdbRecordSpec& spec) {
    QByteArray out;
    const auto number = [&out](quint64 value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
            out.append(static_cast<char>((value >> shift) & 0xFF));
        }
    };
    const auto text = [&](const std::optional<QByteArray>& value) {
        if (!value) {
            number(0xFFFF, 2);
            return;
        }
        number(static_cast<quint64>(value->size()), 2);
        out.append(*value);
    };
    text(spec.domain);
    text(spec.path);
    text(spec.link_target);
    text(spec.data_hash);
    text(spec.encryption_key);
    number(spec.mode, 2);
    number(spec.inode, 8);
    number(spec.user_id, 4);
    number(spec.group_id, 4);
    number(spec.last_modified, 4);
    number(spec.last_accessed, 4);
    number(spec.created, 4);
    number(spec.size, 8);
    number(spec.protection_class, 1);
    // The count takes one byte, so a record can describe at most 255 properties.
    number(spec.properties.size(), 1);
    for (const auto& [name, value] : spec.properties) {
        text(name);
        text(value);
    }
    return out;
}

void BackupBuilder::write_manifest_db(const QString& folder, BuiltBackup& built) const {
    // Built beside its final name. Devices write it in write-ahead-log mode.
    const QString db_path = folder + QStringLiteral("/Manifest.db");
    const QString building = db_path + QStringLiteral(".building");
    // Any old .building file is removed so the open creates an empty database.
    QFile::remove(building);
    {
        auto db = SqliteDb::open(building, SqliteDb::Mode::ReadWriteCreate);
        db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        db.exec(QString::fromUtf8(MANIFEST_DB_SCHEMA));
        // One transaction wraps all inserts; an entry that throws stops before COMMIT and before
        // Manifest.db is touched.
        db.exec(QStringLiteral("BEGIN"));
        SqliteStatement insert = db.prepare(QStringLiteral(
            "INSERT INTO Files (fileID, domain, relativePath, flags, file) VALUES (?, ?, ?, ?, ?)"));
        for (const BackupEntry& entry : entries_) {
            const StoredEntry stored = store_entry(entry, built);
            QVariant blob;
            // An entry's own blob wins: a null array gives an empty QVariant, any other array is
            // stored as it is. Without one, records_ decides whether a generated MBFile record is
            // stored.
            if (entry.blob) {
                blob = entry.blob->isNull() ? QVariant() : QVariant(*entry.blob);
            } else if (records_) {
                blob = make_mbfile(entry.relative_path, entry.flags == 1 ? entry.content.size() : 0,
                                   entry.protection_class, stored.wrapped_key, entry_mode(entry),
                                   entry.modified.toSecsSinceEpoch());
            }
            // reset before each bind lets the one prepared statement serve every row.
            insert.reset();
            insert.bind_all({stored.file_id, entry.domain, entry.relative_path, entry.flags, blob});
            insert.step();
            if (entry.flags == 1 && entry.store_payload) {
                write_payload(folder, stored.file_id, stored.stored, layout_);
            }
        }
        db.exec(QStringLiteral("COMMIT"));
    }
    // The final name is cleared first, because QFile::rename fails when the target already exists.
    QFile::remove(db_path);
    // An encrypted manifest is the whole database file, AES-CBC-encrypted under a fresh random key
    // kept in built.manifest_key; write then wraps that key into ManifestKey.
    if (built.encrypted && encryption_->encrypt_manifest) {
        QFile plain(building);
        if (!plain.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("cannot read ") + building);
        }
        built.manifest_key = random_bytes(32);
        write_bytes(db_path, aes_cbc_encrypt(built.manifest_key, plain.readAll()));
        plain.close();
        QFile::remove(building);
    } else if (!QFile::rename(building, db_path)) {
        fail(QStringLiteral("cannot move ") + building);
    }
}

BuiltBackup BackupBuilder::write(const QString& folder) const {
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("cannot create ") + folder);
    }
    BuiltBackup built;
    built.path = folder;
    // encryption is a local copy, so the legacy adjustments below leave the builder unchanged and
    // write can be called again.
    built.encrypted = encryption_.has_value();
    const bool legacy = index_format_ == IndexFormat::Mbdb;
    std::optional<BackupEncryption> encryption = encryption_;
    if (encryption && legacy) {
        // Keybags from before iOS 10.2 have no second derivation stage; the index is never encrypted.
        encryption->dp_iterations.reset();
        encryption->encrypt_manifest = false;
    }
    // The keybag must come first: it fills built.class_keys, which store_entry uses for every
    // encrypted entry.
    const QByteArray keybag = build_keybag(built, encryption);
    if (legacy) {
        write_mbdb(folder, entries_, built);
    } else {
        write_manifest_db(folder, built);
    }

    // Copied from the Info.plist values; a key info removed yields an invalid QVariant here, which
    // merged then drops.
    QVariantMap lockdown{
        {QStringLiteral("DeviceName"), info_.value(QStringLiteral("Device Name"))},
        {QStringLiteral("ProductType"), info_.value(QStringLiteral("Product Type"))},
        {QStringLiteral("ProductVersion"), info_.value(QStringLiteral("Product Version"))},
        {QStringLiteral("BuildVersion"), info_.value(QStringLiteral("Build Version"))},
        {QStringLiteral("SerialNumber"), info_.value(QStringLiteral("Serial Number"))},
        {QStringLiteral("UniqueDeviceID"), info_.value(QStringLiteral("Unique Identifier"))},
    };
    QVariantMap manifest{
        {QStringLiteral("Version"), legacy ? QStringLiteral("9.1") : QStringLiteral("10.0")},
        {QStringLiteral("IsEncrypted"), built.encrypted},
        {QStringLiteral("Date"), status_.value(QStringLiteral("Date"))},
        {QStringLiteral("WasPasscodeSet"), false},
        {QStringLiteral("SystemDomainsVersion"), QStringLiteral("24.0")},
        {QStringLiteral("Lockdown"), merged(lockdown, {})},
        {QStringLiteral("Applications"), QVariantMap()},
        {QStringLiteral("BackupKeyBag"), keybag},
    };
    // manifest_class must name a class whose key build_keybag kept; the record is the class as
    // le32 plus the wrapped manifest key, as for file keys.
    if (built.encrypted && encryption->encrypt_manifest) {
        const QByteArray& class_key = built.class_keys.at(encryption->manifest_class);
        manifest.insert(QStringLiteral("ManifestKey"),
                        le32(encryption->manifest_class) + aes_wrap(class_key, built.manifest_key));
    }
    // manifest_ overrides are merged last, so a test can replace or remove any computed key; Info
    // and Status pass through merged only to drop invalid values.
    write_bytes(folder + QStringLiteral("/Manifest.plist"),
                encode_plist(merged(manifest, manifest_), format_));
    write_bytes(folder + QStringLiteral("/Info.plist"), encode_plist(merged(info_, {}), format_));
    write_bytes(folder + QStringLiteral("/Status.plist"), encode_plist(merged(status_, {}), format_));
    return built;
}

} // namespace qb::test
