/*
 * Tests for joining printed PDF pieces. write_tagged_pdf builds small tagged PDFs with qpdf,
 * shaped like a browser's print, with one paragraph per page tied to that page's marked content
 * through the parent tree. The first test joins three of them and checks several things: page
 * order, the per-piece page counts join_pdfs returns, how often its between-pieces callback runs,
 * one merged document element, parent-tree keys renumbered across pieces, and the catalog and info
 * entries. The second test checks that a piece that is not a PDF makes join_pdfs throw Error and
 * leaves no output file, and that pdf_page_count rejects a truncated piece.
 */
#include "common/error.h"
#include "exporter/pdf_join.h"
#include "support/temp_home.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace qb {
namespace {

using Handle = QPDFObjectHandle;

// A tagged PDF as a browser prints one: a document element with one paragraph per page, each page's
// marked content tied to its paragraph through the parent tree.
void write_tagged_pdf(const QString& path, const QString& name, int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    // The root is an indirect object so the document element's /P can point at it and the test can
    // later compare object ids.
    Handle root = pdf.makeIndirectObject(Handle::parse("<< /Type /StructTreeRoot >>"));
    Handle document = pdf.makeIndirectObject(Handle::parse("<< /Type /StructElem /S /Document >>"));
    document.replaceKey("/P", root);
    Handle kids = Handle::newArray();
    Handle nums = Handle::newArray();
    Handle font =
        pdf.makeIndirectObject(Handle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    // Page p gets /StructParents p and a parent-tree entry under key p, so in each piece the keys
    // run from 0 to pages-1.
    for (int p = 0; p < pages; ++p) {
        const std::string text = QStringLiteral("%1 page %2").arg(name).arg(p + 1).toStdString();
        Handle page = pdf.makeIndirectObject(Handle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        // The text is marked content with MCID 0, which the paragraph's /K 0 names and which
        // indexes the parent-tree array of this page.
        page.replaceKey("/Contents", Handle::newStream(&pdf, "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 700 Td (" +
                                                                 text + ") Tj ET EMC"));
        Handle resources = Handle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/StructParents", Handle::newInteger(p));
        QPDFPageDocumentHelper(pdf).addPage(page, false);
        Handle paragraph = pdf.makeIndirectObject(Handle::parse("<< /Type /StructElem /S /P /K 0 >>"));
        paragraph.replaceKey("/P", document);
        paragraph.replaceKey("/Pg", page);
        kids.appendItem(paragraph);
        nums.appendItem(Handle::newInteger(p));
        // The value under key p is an array whose item 0 is the paragraph owning MCID 0 on page p.
        nums.appendItem(pdf.makeIndirectObject(Handle::newArray({paragraph})));
    }
    document.replaceKey("/K", kids);
    root.replaceKey("/K", document);
    root.replaceKey("/ParentTree", Handle::parse("<< >>"));
    root.getKey("/ParentTree").replaceKey("/Nums", nums);
    // One past the last key: with 3 pages the keys are 0, 1 and 2 and the next key is 3.
    root.replaceKey("/ParentTreeNextKey", Handle::newInteger(pages));
    pdf.getRoot().replaceKey("/StructTreeRoot", root);
    pdf.getRoot().replaceKey("/MarkInfo", Handle::parse("<< /Marked true >>"));
    pdf.getRoot().replaceKey("/Lang", Handle::newString("en-US"));
    pdf.getTrailer().replaceKey("/Info",
                                pdf.makeIndirectObject(Handle::parse("<< /Producer (Test printer) >>")));
    // Each piece has its own title, so the joined title can be seen to come from join_pdfs's
    // argument and not from a piece.
    pdf.getTrailer().getKey("/Info").replaceKey("/Title", Handle::newString(name.toStdString() + ".html"));
    // The writer keeps the name, not a copy of it.
    const QByteArray file_name = QFile::encodeName(path);
    QPDFWriter writer(pdf, file_name.constData());
    writer.write();
}

// Reads the decoded content of the page's single stream, which is how write_tagged_pdf builds
// every page.
std::string page_text(Handle page) {
    const std::shared_ptr<Buffer> data = page.getKey("/Contents").getStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Pieces of 2, 1 and 3 pages: join_pdfs returns those counts in order, and the callback runs
// between pieces, so 2 times for 3 pieces, giving 6 pages in all.
TEST(PdfJoin, PagesStructureAndInformationOfEveryPieceInOrder) {
    test::TempHome home;
    QStringList inputs;
    const int sizes[] = {2, 1, 3};
    for (int i = 0; i < 3; ++i) {
        inputs << home.file(QStringLiteral("piece-%1.pdf").arg(i + 1));
        write_tagged_pdf(inputs.last(), QStringLiteral("Piece %1").arg(i + 1), sizes[i]);
    }
    const QString out = home.file(QStringLiteral("joined.pdf"));
    int between = 0;
    EXPECT_EQ(join_pdfs(inputs, out, QStringLiteral("conversation \u00e9.html"), [&] { ++between; }),
              (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(between, 2);
    EXPECT_EQ(pdf_page_count(out), 6);

    QPDF pdf;
    pdf.processFile(QFile::encodeName(out).constData());
    const std::vector<Handle> pages = pdf.getAllPages();
    ASSERT_EQ(pages.size(), 6u);
    const char* texts[] = {"(Piece 1 page 1)", "(Piece 1 page 2)", "(Piece 2 page 1)",
                           "(Piece 3 page 1)", "(Piece 3 page 2)", "(Piece 3 page 3)"};
    Handle root = pdf.getRoot().getKey("/StructTreeRoot");
    Handle document = root.getKey("/K");
    ASSERT_TRUE(document.isDictionary());
    EXPECT_TRUE(document.getKey("/S").isNameAndEquals("/Document"));
    EXPECT_EQ(document.getKey("/P").getObjGen(), root.getObjGen());
    ASSERT_EQ(document.getKey("/K").getArrayNItems(), 6);
    // Six keys, 0 to 5, after joining, so the next free key is 6.
    EXPECT_EQ(root.getKey("/ParentTreeNextKey").getIntValue(), 6);
    QPDFNumberTreeObjectHelper parents(root.getKey("/ParentTree"), pdf);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        Handle page = pages[static_cast<size_t>(i)];
        EXPECT_NE(page_text(page).find(texts[i]), std::string::npos);
        // The paragraph of the page, found both ways: from the document element and through the page's
        // parent tree key, which moved up past the keys of the pieces before it.
        Handle paragraph = document.getKey("/K").getArrayItem(i);
        EXPECT_EQ(paragraph.getKey("/Pg").getObjGen(), page.getObjGen());
        EXPECT_EQ(paragraph.getKey("/P").getObjGen(), document.getObjGen());
        // Example: the third piece's first page had key 0 and now has key 3, after the 2 and 1
        // keys of the pieces before it.
        EXPECT_EQ(page.getKey("/StructParents").getIntValue(), i);
        Handle entry;
        ASSERT_TRUE(parents.findObject(i, entry));
        EXPECT_EQ(entry.getArrayItem(0).getObjGen(), paragraph.getObjGen());
    }
    EXPECT_TRUE(pdf.getRoot().getKey("/MarkInfo").getKey("/Marked").getBoolValue());
    EXPECT_EQ(pdf.getRoot().getKey("/Lang").getUTF8Value(), "en-US");
    // The Producer shared by every piece survives, while the Title is replaced by the name passed
    // to join_pdfs, non-ASCII included.
    Handle info = pdf.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "conversation \u00e9.html");
    EXPECT_EQ(info.getKey("/Producer").getUTF8Value(), "Test printer");
}

TEST(PdfJoin, UnreadablePieceFailsAndLeavesNoOutput) {
    test::TempHome home;
    const QString good = home.file(QStringLiteral("good.pdf"));
    write_tagged_pdf(good, QStringLiteral("Good"), 1);
    const QString bad = home.file(QStringLiteral("bad.pdf"));
    // Over a hundred bytes, so that only parsing it, and not its size, can show it is no PDF.
    test::write_file(bad,
                     "this is not a PDF at all, only some text that is longer than a hundred bytes so that "
                     "it would pass for a printed file by its size alone");
    const QString out = home.file(QStringLiteral("joined.pdf"));
    try {
        join_pdfs({good, bad}, out, QString());
        ADD_FAILURE() << "a piece that is not a PDF cannot be joined";
    } catch (const Error& error) {
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("Could not join the printed pages into one PDF: ")))
            << error.message().toStdString();
    }
    // A failed join must not leave a partial joined file behind.
    EXPECT_FALSE(QFileInfo::exists(out));

    // A PDF cut short: qpdf could rebuild it, but it is damaged, and a damaged piece is no piece.
    QByteArray truncated = test::read_file(good);
    // Drops the last third of the file, where a PDF keeps the end of its cross-reference data and
    // trailer.
    truncated.chop(truncated.size() / 3);
    test::write_file(bad, truncated);
    // pdf_page_count throws on the damaged file instead of counting pages that qpdf recovers.
    EXPECT_THROW(pdf_page_count(bad), Error);
    EXPECT_EQ(pdf_page_count(good), 1);
}

} // namespace
} // namespace qb
