#include "update/update_config.h"

#include "common/assets.h"
#include "update/update_manifest.h"

namespace qb {

UpdateConfig update_config() {
    UpdateConfig c;
    const QString domain = QStringLiteral(QB_VENDOR_DOMAIN).toLower();
    const QString host = QStringLiteral(QB_UPDATE_HOST).toLower();
    c.trusted_update_hosts = {domain, QStringLiteral("www.") + domain};
#ifdef _WIN32
    c.manifest_url = QStringLiteral("https://%1/updates/windows.json").arg(host);
    c.signature_url = QStringLiteral("https://%1/updates/windows.sig").arg(host);
    c.user_agent_product = QStringLiteral("Quillbrook-Windows");
    c.installer_suffix = QStringLiteral(".exe");
    c.default_installer_name = QStringLiteral("Quillbrook-%1-Setup.exe");
    c.key_id = QString::fromLatin1(UPDATE_KEY_ID);
#else
    // Linux builds ship as a Debian package, which the desktop's software installer opens.
    c.manifest_url = QStringLiteral("https://%1/updates/linux.json").arg(host);
    c.signature_url = QStringLiteral("https://%1/updates/linux.sig").arg(host);
    c.user_agent_product = QStringLiteral("Quillbrook-Linux");
    c.installer_suffix = QStringLiteral(".deb");
    c.default_installer_name = QStringLiteral("Quillbrook-%1-amd64.deb");
    c.key_id = QString::fromLatin1(LINUX_UPDATE_KEY_ID);
#endif
    // One signing key for every platform's manifest, each platform's named by its own key id; the file
    // keeps the name it was published under.
    c.public_key_path = resource_path(QStringLiteral("assets/windows_update_public.pem"));
    return c;
}

} // namespace qb
