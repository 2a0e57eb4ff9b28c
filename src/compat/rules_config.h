#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace qb {

// Where the compatibility rules come from and whom they trust. The program always uses rules_config(),
// whose values are fixed when it is built; tests hand their own copy (a loopback server, a CA and a
// key pair made for the test) to the functions that take one.
struct RulesConfig {
    QStringList trusted_rule_hosts;   // the vendor's domain and its www subdomain
    QStringList trusted_update_hosts; // the same pair, for a manifest's app_update_url
    QString rules_url;                // https://<rules host>/rules/ios_rules.json
    QString rules_signature_url;      // https://<rules host>/rules/ios_rules.sig
    QString default_app_update_url;   // the vendor's download page
    QString public_key_path;          // the rules signing key (PEM, RSA)
    QString builtin_manifest_path;    // the manifest shipped with the program

    // Transport. A shipped build leaves these alone: the system's trust store, DNS, 12 seconds.
    QString ca_file;                      // extra CA bundle to trust instead of the system store
    std::optional<quint16> loopback_port; // connect every request to 127.0.0.1 on this port
    std::chrono::milliseconds timeout{12000};
};

// This build's settings (the data files are looked up where the running program keeps them).
RulesConfig rules_config();

} // namespace qb
