#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <optional>

namespace qb {

// Largest update manifest, signature file and installer accepted from anywhere.
constexpr qint64 UPDATE_MAX_BYTES = 65536;
constexpr qint64 UPDATE_SIGNATURE_MAX_BYTES = 16384;
constexpr qint64 UPDATE_INSTALLER_MAX_BYTES = 629145600; // 600 MiB

// Where application updates come from, whom they trust, and what this platform's installer looks like.
// The program always uses update_config(), whose values are fixed when it is built; tests hand their own
// copy (a loopback server, a CA and a key pair made for the test) to the functions that take one.
struct UpdateConfig {
    QStringList trusted_update_hosts; // the vendor's domain and its www subdomain
    QString manifest_url;             // https://<update host>/updates/<platform>.json
    QString signature_url;            // the same with .sig
    QString public_key_path;          // the update signing key (PEM, RSA)
    QString key_id;                   // the key id this platform's manifest names

    // This platform's installer: the User-Agent product ("Quillbrook-Linux"), the file name ending a
    // download URL must have to be kept (".deb"), and the name used otherwise, with %1 for the version.
    QString user_agent_product;
    QString installer_suffix;
    QString default_installer_name;

    // Transport. A shipped build leaves these alone: the system's trust store, DNS, the usual limits.
    QString ca_file;                      // extra CA bundle to trust instead of the system store
    std::optional<quint16> loopback_port; // connect every request to 127.0.0.1 on this port
    std::chrono::milliseconds manifest_timeout{12000};
    std::chrono::milliseconds installer_timeout{30000};
    qint64 installer_max_bytes = UPDATE_INSTALLER_MAX_BYTES;
};

// This build's settings (the key file is looked up where the running program keeps its data files).
UpdateConfig update_config();

} // namespace qb
