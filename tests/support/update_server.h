#pragma once

#include "support/https_test_server.h"
#include "support/temp_home.h"
#include "support/test_crypto.h"
#include "update/app_update.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

namespace qb::test {

// The update service on a loopback HTTPS server, trusted through a CA made for this process, with an
// update signing key made for it too. Its config trusts updates.test and www.updates.test and keeps
// the usual paths, limits and time-outs. The key pair and the TLS identity are made once per process.
class UpdateService {
public:
    explicit UpdateService(const TempHome& home);

    static const RsaKeyPair& key();
    static const TlsIdentity& tls();

    // A manifest that passes every check: version 1.1.0 of an installer at /files/Quillbrook-1.1.0-amd64.deb.
    static nlohmann::ordered_json manifest(const QByteArray& installer = QByteArray());
    static QByteArray to_bytes(const nlohmann::ordered_json& manifest);
    // Base64 signature text as the vendor publishes it: 64 characters a line, final line break.
    static QByteArray sign(const QByteArray& bytes);

    // Serves these manifest bytes and the given signature text (default: a good signature of them).
    void publish_bytes(const QByteArray& bytes, const QByteArray& signature = QByteArray());
    void publish(const nlohmann::ordered_json& manifest) { publish_bytes(to_bytes(manifest)); }
    // Serves an installer at this path.
    void serve_installer(const QByteArray& path, const QByteArray& bytes);

    std::unique_ptr<HttpsTestServer> server;
    UpdateConfig config;
};

// The installer bytes the sample manifest's digest belongs to.
QByteArray sample_installer();

} // namespace qb::test
