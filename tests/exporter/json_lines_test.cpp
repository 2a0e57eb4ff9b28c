#include "common/json.h"
#include "exporter/json_lines.h"

#include <QBuffer>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace qb {
namespace {

// Every text survives the trip through a line and a JSON reader, and the line stays one line.
TEST(JsonLines, TextsAreEscapedOnlyAsJsonRequires) {
    const struct {
        const char* name;
        QString text;
        const char* written;
    } cases[] = {
        {"plain", QStringLiteral("Hello"), "\"Hello\""},
        {"quotes and backslash", QStringLiteral("say \"hi\" \\ bye"), "\"say \\\"hi\\\" \\\\ bye\""},
        {"line breaks and tab", QStringLiteral("a\nb\r\nc\td"), "\"a\\nb\\r\\nc\\td\""},
        {"other control characters", QString(QChar(1)) + QChar(0x1f) + QChar(0), "\"\\u0001\\u001f\\u0000\""},
        {"non-ASCII kept as UTF-8", QStringLiteral("Caf\u00e9 \U0001F600 \u2028"),
         "\"Caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8\""},
        {"empty", QString(), "\"\""},
    };
    for (const auto& c : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        JsonLinesWriter out(buffer);
        out.begin_object();
        out.string("t", c.text);
        out.end_object();
        out.end_line();
        out.flush();
        const QByteArray line = buffer.data();
        EXPECT_EQ(line, QByteArray("{\"t\":") + c.written + "}\n") << c.name;
        EXPECT_EQ(line.count('\n'), 1) << c.name;
        const auto parsed = parse_json_bounded(line.chopped(1));
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(QString::fromStdString((*parsed)["t"].get<std::string>()), c.text) << c.name;
    }
}

TEST(JsonLines, NestedValuesAndNulls) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    JsonLinesWriter out(buffer);
    for (int line = 0; line < 2; ++line) {
        out.begin_object();
        out.integer("n", -42);
        out.real("d", 0.1);
        out.real("inf", std::numeric_limits<double>::infinity());
        out.boolean("b", line == 0);
        out.integer("absent", std::optional<qint64>());
        out.text_or_null("empty", QString());
        out.begin_array("list");
        out.integer(nullptr, 1);
        out.begin_object(nullptr);
        out.string("k", std::optional<QString>(QStringLiteral("v")));
        out.end_object();
        out.begin_array(nullptr);
        out.end_array();
        out.end_array();
        out.begin_object("empty_object");
        out.end_object();
        out.end_object();
        out.end_line();
    }
    out.flush();
    const QByteArray expected = "{\"n\":-42,\"d\":0.1,\"inf\":null,\"b\":true,\"absent\":null,\"empty\":null,"
                                "\"list\":[1,{\"k\":\"v\"},[]],\"empty_object\":{}}\n";
    QByteArray second = expected;
    second.replace("\"b\":true", "\"b\":false");
    EXPECT_EQ(buffer.data(), expected + second);
}

} // namespace
} // namespace qb
