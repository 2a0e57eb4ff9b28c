#pragma once

// Joining the PDFs a browser printed from the pieces of one transcript into one document, as if it had
// been printed in one go. qpdf reads the pieces; the joined file is written one piece at a time, so the
// memory needed stays that of one piece however long the conversation is (qpdf's own writer holds every
// object of the result at once, gigabytes for a conversation of years).

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace qb {

// The number of pages of a PDF; throws Error when qpdf cannot read it or finds it damaged.
int pdf_page_count(const QString& path);

// Writes the pages of every input, in order, to output_path. The document information (with `title`
// when it is not empty) and the reading settings come from the first input; the tagged structure of
// the inputs is joined too. `between` is called before each input after the first (a cancellation
// point). Returns the page count of each input. Throws Error when an input cannot be read or the output
// cannot be written; a partly written output is removed.
std::vector<int> join_pdfs(const QStringList& inputs, const QString& output_path, const QString& title,
                           const std::function<void()>& between = {});

} // namespace qb
