/*
 * Provides the manifests, signatures and configured home that the rules tests share.
 * sample_manifest gives a two-rule manifest with a chosen rules_version, and signed_manifest adds
 * the key and time fields that signed checks read. RulesFixture builds a private home with an RSA
 * key pair and a config aimed at the rules.test hosts. It writes the public key and a version-1
 * built-in manifest there, and clears the in-memory manifest when it is created and destroyed so
 * no test sees another's rules.
 */
#include "rules_fixture.h"

#include "compat/rules_manifest.h"

#include <QTimeZone>

namespace qb::test {

Json sample_manifest(int rules_version) {
    // QString::arg fills %1 with the number, so rules_version stays a JSON number; the template
    // holds no other % marker.
    return Json::parse(QStringLiteral(R"({
        "schema_version": 1,
        "rules_version": %1,
        "rules": [
            {"name": "iOS 14 to 16", "min_major": 14, "max_major": 16,
             "message_text_fields": ["text"], "attributed_body_fields": ["attributedBody"],
             "notes": ["Older layout."]},
            {"name": "iOS 17 and later", "min_major": 17,
             "message_text_fields": ["text", "body_text"], "attributed_body_fields": ["attributedBody"]}
        ]
    })")
                           .arg(rules_version)
                           .toStdString());
}

Json signed_manifest(int rules_version, qint64 published_offset_secs, qint64 valid_secs) {
    Json manifest = sample_manifest(rules_version);
    // published is now plus the offset (by default an hour ago), and expires is published plus
    // valid_secs. For example, an offset of -40 days with 30 days valid expired 10 days ago.
    const QDateTime published = QDateTime::currentDateTimeUtc().addSecs(published_offset_secs);
    // A manifest without these fields is rejected as signed for an unknown key ID, as
    // rules_update_test shows.
    manifest["key_id"] = "quillbrook-rules-2026-01";
    manifest["signature_algorithm"] = "RSA-PKCS1-v1_5-SHA256";
    manifest["published"] = published.toString(Qt::ISODate).toStdString();
    manifest["expires"] = published.addSecs(valid_secs).toString(Qt::ISODate).toStdString();
    return manifest;
}

QByteArray to_bytes(const Json& manifest) {
    // ordered_json keeps insertion order and dump(2) indents by two spaces, so the same manifest
    // always gives the same bytes. Those bytes are exactly what gets signed and served.
    return QByteArray::fromStdString(manifest.dump(2));
}

QByteArray signature_file(const QByteArray& private_pem, const QByteArray& manifest) {
    return signature_file_text(private_pem, manifest);
}

// Members are built in declaration order, so home and the 2048-bit key exist before the body fills
// in config paths under home.
RulesFixture::RulesFixture() : key(make_rsa_key_pair(2048)) {
    clear_rules_manifest();
    config.trusted_rule_hosts = {QStringLiteral("rules.test"), QStringLiteral("www.rules.test")};
    // Update links are trusted on the same two hosts as rules downloads.
    config.trusted_update_hosts = config.trusted_rule_hosts;
    config.rules_url = QStringLiteral("https://rules.test/rules/ios_rules.json");
    config.rules_signature_url = QStringLiteral("https://rules.test/rules/ios_rules.sig");
    config.default_app_update_url = QStringLiteral("https://www.rules.test/download/");
    config.public_key_path = home.file(QStringLiteral("keys/rules_public.pem"));
    config.builtin_manifest_path = home.file(QStringLiteral("app/assets/ios_rules.json"));
    write_file(config.public_key_path, key.public_pem);
    // Every test starts from rules version 1 unless it writes another built-in manifest.
    write_builtin(sample_manifest(1));
}

RulesFixture::~RulesFixture() {
    clear_rules_manifest();
}

void RulesFixture::write_builtin(const Json& manifest) {
    write_builtin_bytes(to_bytes(manifest));
}

void RulesFixture::write_builtin_bytes(const QByteArray& bytes) {
    write_file(config.builtin_manifest_path, bytes);
}

// Writes the manifest and the signature as two separate files at the cache paths.
void RulesFixture::write_cache(const QByteArray& manifest, const QByteArray& signature) {
    write_file(cached_rules_path(), manifest);
    write_file(cached_rules_signature_path(), signature);
}

} // namespace qb::test
