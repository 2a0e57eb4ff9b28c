// Feeds arbitrary bytes to the attachment index reader and runs a whole package verification over them:
// whatever the index holds, verification must end with a result or a clear error, and read nothing
// outside the package.
#include "common/error.h"
#include "exporter/evidence_package.h"
#include "fuzz_input.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace {

// One package for the whole run: a few files in "Attachments" (one of them a link out of the package)
// and a file beside the package that must never be read.
struct Package {
    QTemporaryDir root;
    QString dir;
    Package() {
        dir = root.path() + QStringLiteral("/pkg");
        QDir().mkpath(dir + QStringLiteral("/Attachments/sub"));
        for (const char* name : {"a.jpg", "ATT-0001_b.png", "c"}) {
            QFile file(dir + QStringLiteral("/Attachments/") + QLatin1String(name));
            if (file.open(QIODevice::WriteOnly)) {
                file.write("content");
            }
        }
        QFile secret(root.path() + QStringLiteral("/secret.txt"));
        if (secret.open(QIODevice::WriteOnly)) {
            secret.write("secret");
        }
        QFile::link(root.path() + QStringLiteral("/secret.txt"), dir + QStringLiteral("/Attachments/link"));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qb_fuzz::ensure_application("attachment_index_fuzz");
    static Package package;

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)qb::_parse_attachment_index(bytes);
    } catch (const qb::Error&) {
        return 0;
    }
    QFile index(package.dir + QStringLiteral("/Attachment_Index.csv"));
    if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate) || index.write(bytes) != bytes.size()) {
        return 0;
    }
    index.close();
    try {
        const qb::AttachmentVerification result = qb::verify_attachment_package(package.dir);
        (void)qb::format_attachment_verification_report(result);
    } catch (const qb::Error&) {
    }
    return 0;
}
