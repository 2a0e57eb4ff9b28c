#include "support/update_server.h"

#include <QCryptographicHash>

namespace qb::test {

// The server is built from tls() in the initializer list, before the body runs, so its port is
// known when loopback_port is set at the end. The key and CA files are written before the
// constructor returns.
UpdateService::UpdateService(const TempHome& home) : server(std::make_unique<HttpsTestServer>(tls())) {
    config.trusted_update_hosts = {QStringLiteral("updates.test"), QStringLiteral("www.updates.test")};
    config.manifest_url = QStringLiteral("https://updates.test/updates/linux.json");
    config.signature_url = QStringLiteral("https://updates.test/updates/linux.sig");
    config.user_agent_product = QStringLiteral("Quillbrook-Linux");
    config.installer_suffix = QStringLiteral(".deb");
    config.default_installer_name = QStringLiteral("Quillbrook-%1-amd64.deb");
    config.public_key_path = home.file(QStringLiteral("keys/update_public.pem"));
    config.key_id = QString::fromLatin1(LINUX_UPDATE_KEY_ID);
    write_file(config.public_key_path, key().public_pem);
    config.ca_file = home.file(QStringLiteral("keys/ca.pem"));
    write_file(config.ca_file, tls().ca_pem);
    config.loopback_port = server->port();
}

const RsaKeyPair& UpdateService::key() {
    // Function-local static: the 2048-bit pair is generated on the first call only and shared by
    // every UpdateService in the process.
    static const RsaKeyPair pair = make_rsa_key_pair(2048);
    return pair;
}

const TlsIdentity& UpdateService::tls() {
    // The certificate also names evil.test, a host the config does not list in
    // trusted_update_hosts.
    static const TlsIdentity identity = make_tls_identity(
        {QStringLiteral("updates.test"), QStringLiteral("www.updates.test"), QStringLiteral("evil.test")});
    return identity;
}

QByteArray sample_installer() {
    // A 24-byte header, then 29-byte chunks until at least 4096 bytes: 140 chunks reach 4084, so a
    // 141st is added and the result is 4113 bytes.
    QByteArray bytes("!<arch>\ndebian-binary   ");
    while (bytes.size() < 4096) {
        bytes += "quillbrook installer payload ";
    }
    return bytes;
}

nlohmann::ordered_json UpdateService::manifest(const QByteArray& installer) {
    // isNull, not isEmpty, picks the default: QByteArray() hashes sample_installer, while an empty
    // but non-null array hashes zero bytes.
    const QByteArray bytes = installer.isNull() ? sample_installer() : installer;
    return {
        {"schema_version", 1},
        {"key_id", "quillbrook-linux-updates-2026-01"},
        {"signature_algorithm", "RSA-PKCS1-v1_5-SHA256"},
        {"latest_version", "1.1.0"},
        {"minimum_supported_version", "1.0.0"},
        {"installer_url", "https://updates.test/files/Quillbrook-1.1.0-amd64.deb"},
        {"release_notes_url", "https://www.updates.test/releases/1.1.0?lang=en"},
        {"installer_sha256",
         QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()},
        {"critical", false},
        {"published", "2026-02-01T00:00:00Z"},
    };
}

QByteArray UpdateService::to_bytes(const nlohmann::ordered_json& manifest) {
    return QByteArray::fromStdString(manifest.dump(2));
}

QByteArray UpdateService::sign(const QByteArray& bytes) {
    return signature_file_text(key().private_pem, bytes);
}

void UpdateService::publish_bytes(const QByteArray& bytes, const QByteArray& signature) {
    CannedResponse manifest;
    manifest.headers = {{"Content-Type", "application/json"}};
    manifest.body = bytes;
    server->set_response("/updates/linux.json", manifest);
    CannedResponse sig;
    sig.headers = {{"Content-Type", "text/plain"}};
    // A null signature is replaced by a correct one over bytes; an empty non-null one is served as
    // an empty body.
    sig.body = signature.isNull() ? sign(bytes) : signature;
    server->set_response("/updates/linux.sig", sig);
}

void UpdateService::serve_installer(const QByteArray& path, const QByteArray& bytes) {
    CannedResponse response;
    response.headers = {{"Content-Type", "application/vnd.debian.binary-package"}};
    response.body = bytes;
    server->set_response(path, response);
}

} // namespace qb::test
