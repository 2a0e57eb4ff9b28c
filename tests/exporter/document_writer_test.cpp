#include "exporter/document_writer.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace qb {
namespace {

// What the writer puts in the document for a text, escaped, with or without line breaks.
QByteArray written(const QString& text, bool line_breaks) {
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    {
        DocumentWriter out(sink);
        out.raw("[");
        line_breaks ? out.escaped_lines(text) : out.escaped(text);
        out.raw("]");
        out.flush();
    }
    return sink.data();
}

// The writer escapes straight from the text into its buffer; it must give the bytes of the reference
// escaping in UTF-8, for markup characters, characters of every UTF-8 length, and broken surrogates
// beside the characters where the writer cuts the text into runs.
TEST(DocumentWriter, EscapesAsTheReferenceInUtf8) {
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QString cases[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("<b>Tom & \"Jerry\"</b> it's"),
        QStringLiteral("caf\u00e9 \u20ac \u00a0 na\u00efve"),
        QStringLiteral("\U0001F600<\U0001F44D>\U0001F600"),
        QStringLiteral("line one\nline two\n"),
        QString(high) + u'<' + QString(low), // both halves of a pair cut by a markup character
        QString(low) + QStringLiteral("&x") + QString(high), // unpaired at the start and the end
        QStringLiteral("a") + QString(high) + QString(low) + QString(high),
        QString(4000, u'\u00e9') + u'&',
    };
    for (const QString& text : cases) {
        const QByteArray plain = "[" + _html_escape(text).toUtf8() + "]";
        EXPECT_EQ(written(text, false), plain) << text.toStdString();
        QByteArray lines = "[" + _html_escape(text).toUtf8().replace("\n", "<br>") + "]";
        EXPECT_EQ(written(text, true), lines) << text.toStdString();
    }
}

// Past the flush size the document still holds every byte once, in order.
TEST(DocumentWriter, LongDocumentsKeepEveryByte) {
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QByteArray expected;
    {
        DocumentWriter out(sink);
        for (int i = 0; i < 30000; ++i) {
            const QString text = QStringLiteral("message %1 <%2> \u00e9\U0001F600\n").arg(i).arg(i * 7);
            out.escaped_lines(text);
            expected += _html_escape(text).toUtf8().replace("\n", "<br>");
        }
        out.flush();
    }
    EXPECT_GT(expected.size(), 1 << 20);
    EXPECT_EQ(sink.data(), expected);
}

} // namespace
} // namespace qb
