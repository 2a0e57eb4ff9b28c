// sign_rules: the release maintainer's tool for the iOS rules signing key.
//
//   sign_rules genkey PRIVATE_KEY.pem PUBLIC_KEY.pem [--bits N] [--passphrase-stdin]
//       Makes an RSA key pair (3072 bits unless told otherwise). The private key is written encrypted
//       (PKCS#8, AES-256) under a passphrase, readable by its owner only; it never goes into the
//       repository. The public key replaces assets/ios_rules_public.pem.
//   sign_rules sign PRIVATE_KEY.pem MANIFEST.json [--out SIGNATURE] [--passphrase-stdin]
//       Checks the manifest exactly as the application checks a download (signed-manifest rules: key id,
//       algorithm, publication and expiry), then writes the Base64 RSASSA-PKCS1-v1_5 / SHA-256 signature
//       of the file's exact bytes, 64 characters a line, to SIGNATURE or standard output. Publish the
//       two files unchanged as /rules/ios_rules.json and /rules/ios_rules.sig.
//   sign_rules verify PUBLIC_KEY.pem MANIFEST.json SIGNATURE
//       Runs the application's own signature and manifest checks on a pair before it is published.
//
// Without --passphrase-stdin the passphrase is asked for on the terminal.
#include "compat/rules_manifest.h"
#include "compat/trust.h"
#include "tools/signing_tool.h"

#include <QCoreApplication>

namespace {

using qb::tools::Failure;

// The same checks the application applies to a downloaded manifest, so nothing unusable is signed.
void check_manifest(const QByteArray& manifest) {
    if (manifest.isEmpty() || manifest.size() > qb::RULES_MAX_BYTES) {
        throw Failure{"The manifest must be between 1 and 262144 bytes."};
    }
    const auto data = qb::is_valid_utf8(manifest) ? qb::parse_json_bounded(manifest) : std::nullopt;
    if (!data) {
        throw Failure{"The manifest is not valid UTF-8 JSON."};
    }
    qb::validate_manifest(*data, true);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qb::tools::SignedManifestKind kind;
    kind.tool = "sign_rules";
    kind.key_description = "rules signing key";
    kind.publish_as = "/rules/ios_rules.json and /rules/ios_rules.sig";
    kind.max_manifest_bytes = qb::RULES_MAX_BYTES;
    kind.max_signature_bytes = qb::RULES_SIGNATURE_MAX_BYTES;
    kind.check_manifest = check_manifest;
    kind.verify_signature = qb::verify_rules_signature;
    return qb::tools::run_signing_tool(kind);
}
