// Only this unit sees the build-time settings of the pinned device-tools release.
#include "direct_backup/tools_install.h"

namespace qb {

QString ToolsReleaseConfig::release_api() const {
    return QStringLiteral("https://%1/repos/%2/releases/tags/%3").arg(api_host, repository, tag);
}

ToolsReleaseConfig tools_release_config() {
    ToolsReleaseConfig config;
    config.tag = QStringLiteral(QB_TOOLS_TAG);
    config.asset = QStringLiteral(QB_TOOLS_ASSET);
    config.sha256 = QStringLiteral(QB_TOOLS_SHA256);
    config.api_host = QStringLiteral(QB_TOOLS_API_HOST);
    config.web_host = QStringLiteral(QB_TOOLS_WEB_HOST);
    config.repository = QStringLiteral(QB_TOOLS_REPOSITORY);
    return config;
}

} // namespace qb
