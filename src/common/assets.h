#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// The file for a shipped data file such as "assets/ios_rules.json", searched in resource_roots(). The
// result may name a missing file; every user checks that it exists. Empty when there is nowhere to look.
QString resource_path(const QString& relative);

// Where shipped data files are looked for, in order: the program's own folder, then the installed share
// folder relative to it ("../share/quillbrook"). Builds made for development and tests add the source
// tree they were built from; a packaged build never reads from a path of the machine that built it.
QStringList resource_roots();

// The first of roots that holds relative, else relative under the first root; empty without roots.
QString find_resource(const QStringList& roots, const QString& relative);

} // namespace qb
