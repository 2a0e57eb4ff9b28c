/*
 * Tests the CSV primitives: csv_field quoting, append_csv_row output, parse_csv on well-formed and
 * hand-edited text, and CsvReader, which must give the rows parse_csv gives however its input is
 * split, while keeping its size limits.
 */
#include "exporter/csv_format.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// A field is quoted only for a comma, a double quote, LF or CR, with inner quotes doubled;
// semicolons and apostrophes pass through unchanged.
TEST(CsvFormat, QuotesOnlyFieldsThatNeedIt) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QString(), QString()},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("line\nbreak"), QStringLiteral("\"line\nbreak\"")},
        {QStringLiteral("cr\rhere"), QStringLiteral("\"cr\rhere\"")},
        {QStringLiteral("semi;colon 'quote'"), QStringLiteral("semi;colon 'quote'")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv_field(c.in), c.out) << c.in.toStdString();
    }
    QByteArray row;
    // Fields are joined by commas, encoded as UTF-8 and the row is ended by CRLF.
    append_csv_row(row, {QStringLiteral("a"), QStringLiteral("b,c"), QStringLiteral("\u00e9\U0001F600")});
    EXPECT_EQ(row, QByteArray("a,\"b,c\",\xC3\xA9\xF0\x9F\x98\x80\r\n"));
}

TEST(CsvFormat, ReadsWhatItWritesAndForgivesHandEditedQuoting) {
    // CR, LF and CRLF each end a row and blank lines yield no row, yet empty fields inside a row
    // are kept; an unterminated quote runs to the end of the text, a quote inside an unquoted
    // field is literal, and text after a closing quote joins the field.
    const struct {
        const char* in;
        std::vector<QStringList> rows;
    } cases[] = {
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        {"\"x,y\",\"he said \"\"no\"\"\",\"two\r\nlines\"\r\n", {{"x,y", "he said \"no\"", "two\r\nlines"}}},
        {"a,,\r\n", {{"a", "", ""}}},
        {",\n", {{"", ""}}},
        {"a,b\r\n\r\n\nc\r\n", {{"a", "b"}, {"c"}}},
        {"\"unterminated,field\nstill", {{"unterminated,field\nstill"}}},
        {"a\"b,c", {{"a\"b", "c"}}},
        {"\"a\"b,c", {{"ab", "c"}}},
        {"\"\"", {{""}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_csv(QString::fromUtf8(c.in)), c.rows) << c.in;
    }

    // Two identical rows whose first field needs every kind of escaping must parse back unchanged.
    QByteArray written;
    const QStringList fields = {QStringLiteral("a,\"b\"\r\n"), QString(), QStringLiteral("\U0001F600")};
    append_csv_row(written, fields);
    append_csv_row(written, fields);
    EXPECT_EQ(parse_csv(QString::fromUtf8(written)), (std::vector<QStringList>{fields, fields}));
}

// Fed in pieces of any size, the reader gives the rows parse_csv gives for the whole text; its limits cut
// an overlong field and drop fields beyond the last allowed one.
TEST(CsvFormat, ReaderFedInPiecesMatchesTheWholeTextAndKeepsItsLimits) {
    const QString text = QStringLiteral("a,\"b,\"\"c\"\"\"\r\n\"two\r\nlines\",x\r\n\r\nlast,\"open");
    const std::vector<QStringList> whole = parse_csv(text);
    // Every piece size from one character to the whole text, so each quote and line end falls on a
    // piece boundary at least once.
    for (qsizetype piece = 1; piece <= text.size(); ++piece) {
        std::vector<QStringList> rows;
        const auto keep = [&rows](QStringList row) { rows.push_back(std::move(row)); };
        CsvReader reader;
        for (qsizetype at = 0; at < text.size(); at += piece) {
            reader.feed(QStringView(text).mid(at, piece), keep);
        }
        reader.finish(keep);
        EXPECT_EQ(rows, whole) << "pieces of " << piece;
    }

    std::vector<QStringList> rows;
    const auto keep = [&rows](QStringList row) { rows.push_back(std::move(row)); };
    // With Limits{4, 3}, fields are cut to 4 characters, quoted or not, and only 3 fields per row
    // are kept; the next row is unaffected.
    CsvReader limited(CsvReader::Limits{4, 3});
    limited.feed(QStringLiteral("abcdefgh,\"quoted long\",c,d,e\r\nok,1\r\n"), keep);
    limited.finish(keep);
    EXPECT_EQ(rows, (std::vector<QStringList>{{"abcd", "quot", "c"}, {"ok", "1"}}));
}

} // namespace
} // namespace qb
