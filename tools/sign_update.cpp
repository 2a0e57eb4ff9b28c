// sign_update: the release maintainer's tool for the application update signing key.
//
//   sign_update genkey PRIVATE_KEY.pem PUBLIC_KEY.pem [--bits N] [--passphrase-stdin]
//       Makes an RSA key pair (3072 bits unless told otherwise). The private key is written encrypted
//       (PKCS#8, AES-256) under a passphrase, readable by its owner only; it never goes into the
//       repository. The public key replaces assets/windows_update_public.pem (one key signs the
//       manifests of every platform).
//   sign_update sign PRIVATE_KEY.pem MANIFEST.json [--out SIGNATURE] [--passphrase-stdin]
//       Checks the manifest exactly as the application checks a download (allowed fields, schema, key id,
//       algorithm, versions, addresses on this build's trusted hosts, digest), then writes the Base64
//       RSASSA-PKCS1-v1_5 / SHA-256 signature of the file's exact bytes, 64 characters a line, to
//       SIGNATURE or standard output. A manifest without "installer_sha256" is signed with a warning:
//       the application then offers the release notes but will not install it.
//       Publish the two files unchanged as /updates/linux.json and /updates/linux.sig (and the Windows
//       pair as /updates/windows.json and /updates/windows.sig). Each platform's manifest names its own
//       key id ("quillbrook-linux-updates-2026-01" for Linux, "quillbrook-updates-2026-01" for
//       Windows): a program accepts only its own platform's.
//   sign_update verify PUBLIC_KEY.pem MANIFEST.json SIGNATURE
//       Runs the application's own signature and manifest checks on a pair before it is published.
//
// Without --passphrase-stdin the passphrase is asked for on the terminal.
#include "tools/signing_tool.h"
#include "update/update_config.h"
#include "update/update_manifest.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <iostream>

namespace {

using qb::tools::Failure;

// The platform a manifest is for is the key id it names: it is checked as that platform's program
// checks it (a manifest naming neither is refused as the Linux program would).
qb::UpdateInfo parse_for_its_platform(const QByteArray& manifest) {
    const QString named =
        QJsonDocument::fromJson(manifest).object().value(QLatin1String("key_id")).toString();
    const QString key_id =
        named == QLatin1String(qb::UPDATE_KEY_ID) ? named : QString::fromLatin1(qb::LINUX_UPDATE_KEY_ID);
    return qb::parse_update_manifest(manifest, QStringLiteral("0"), qb::update_config().trusted_update_hosts,
                                     key_id);
}

void check_manifest(const QByteArray& manifest) {
    if (manifest.isEmpty() || manifest.size() > qb::UPDATE_MAX_BYTES) {
        throw Failure{"The manifest must be between 1 and 65536 bytes."};
    }
    const qb::UpdateInfo info = parse_for_its_platform(manifest);
    if (info.installer_sha256.isEmpty()) {
        std::cerr << "Warning: the manifest has no installer_sha256; the application will not install this "
                     "update automatically.\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qb::tools::SignedManifestKind kind;
    kind.tool = "sign_update";
    kind.key_description = "update signing key";
    kind.publish_as = "/updates/linux.json and /updates/linux.sig";
    kind.max_manifest_bytes = qb::UPDATE_MAX_BYTES;
    kind.max_signature_bytes = qb::UPDATE_SIGNATURE_MAX_BYTES;
    kind.check_manifest = check_manifest;
    kind.verify_signature = qb::verify_update_signature;
    return qb::tools::run_signing_tool(kind);
}
