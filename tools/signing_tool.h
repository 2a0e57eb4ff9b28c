#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>

// The release maintainer's signing tools share one core: key pairs, signatures and checks of detached
// RSASSA-PKCS1-v1_5 / SHA-256 signatures over a manifest's exact bytes.
namespace qb::tools {

// A refusal with the sentence to print.
struct Failure {
    std::string message;
};

// What differs between the manifests a tool signs.
struct SignedManifestKind {
    std::string tool;              // the program's name, for its usage text
    std::string key_description;   // "rules signing key", asked for in the passphrase prompt
    std::string publish_as;        // where the two files go, for the usage text
    qint64 max_manifest_bytes = 0; // the program's own limits
    qint64 max_signature_bytes = 0;
    // The application's checks of a manifest it would accept: throws Failure, or qb::Error with the
    // application's own reason, when it would refuse one.
    std::function<void(const QByteArray& manifest)> check_manifest;
    // The application's signature check with the given public key file; throws qb::Error.
    std::function<void(const QByteArray& manifest, const QByteArray& signature, const QString& public_key)>
        verify_signature;
};

// Runs the tool with the process arguments (a QCoreApplication must exist):
//   genkey PRIVATE_KEY.pem PUBLIC_KEY.pem [--bits N] [--passphrase-stdin]
//   sign PRIVATE_KEY.pem MANIFEST.json [--out SIGNATURE] [--passphrase-stdin]
//   verify PUBLIC_KEY.pem MANIFEST.json SIGNATURE
// Returns the exit code: 0 done, 2 refused (the reason on standard error).
int run_signing_tool(const SignedManifestKind& kind);

} // namespace qb::tools
