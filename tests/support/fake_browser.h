#pragma once

// A stand-in for the headless browser of PDF printing, for tests that need printed pages without the
// time of a real one.

#include <QByteArray>
#include <QString>

namespace qb::test {

// The smallest real PDF: one empty letter-size page.
QByteArray one_page_pdf();

// Writes an executable script at path that "prints" whatever it is given as the one-page PDF (to the
// file its --print-to-pdf= argument names) and returns path.
QString write_one_page_browser(const QString& path);

} // namespace qb::test
