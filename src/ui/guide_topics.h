#pragma once

#include <QString>
#include <vector>

namespace qb {

// The guide book's troubleshooting topics, grouped by workflow tab. A page is rich text: a level-3
// heading and its paragraphs.
struct GuideTopic {
    QString title;
    QString page;
};

struct GuideSection {
    QString title;
    std::vector<GuideTopic> topics;
};

// Every section and topic, in order. Places and wording that only exist on Windows (its PC clock
// settings, the file manager, the per-user data folder, a second drive letter) are told the way this
// system names them when `windows` is false.
std::vector<GuideSection> guide_sections(bool windows);

// The section that opens expanded when nothing is searched.
inline const QString GUIDE_OVERVIEW_SECTION = QStringLiteral("How Quillbrook Works");

} // namespace qb
