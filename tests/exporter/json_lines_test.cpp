/*
 * Checks that the JSON Lines writer escapes strings only as JSON requires and keeps each record on
 * one newline-terminated line, and that the export header and message record writers emit the
 * fields they are given. Each test writes through JsonLinesWriter into an in-memory QBuffer and
 * flushes it. It then either compares the raw bytes or parses the line back with
 * parse_json_bounded. Calls run in a fixed order: begin an object, add named values, close it, end
 * the line, then flush before the buffer is read.
 */
#include "common/json.h"
#include "exporter/json_lines.h"
#include "exporter/jsonl_records.h"

#include <QBuffer>
#include <QTimeZone>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace qb {
namespace {

// Every text survives the trip through a line and a JSON reader, and the line stays one line.
TEST(JsonLines, TextsAreEscapedOnlyAsJsonRequires) {
    // Each case pairs a text with the exact bytes expected between the key's colon and the closing
    // brace, and name labels any failure.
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
    // Each case gets a fresh buffer and writer, so the check sees that case's line and nothing
    // else.
    for (const auto& c : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        JsonLinesWriter out(buffer);
        out.begin_object();
        out.string("t", c.text);
        out.end_object();
        // The record is closed, terminated and flushed before the buffer is read.
        out.end_line();
        out.flush();
        const QByteArray line = buffer.data();
        EXPECT_EQ(line, QByteArray("{\"t\":") + c.written + "}\n") << c.name;
        // Line breaks are escaped, so the only newline byte is the terminator, and U+2028 stays
        // raw UTF-8 without adding one.
        EXPECT_EQ(line.count('\n'), 1) << c.name;
        // The terminator is chopped before parsing, and the parsed value must equal the original
        // text, including the empty and NUL cases.
        const auto parsed = parse_json_bounded(line.chopped(1));
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(QString::fromStdString((*parsed)["t"].get<std::string>()), c.text) << c.name;
    }
}

// Two records that differ only in the boolean show that writer state starts fresh on each line,
// with no stray comma or open container carried into the second.
TEST(JsonLines, NestedValuesAndNulls) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    JsonLinesWriter out(buffer);
    for (int line = 0; line < 2; ++line) {
        out.begin_object();
        out.integer("n", -42);
        out.real("d", 0.1);
        // Infinity has no JSON form and is written as null, as the expected bytes show.
        out.real("inf", std::numeric_limits<double>::infinity());
        out.boolean("b", line == 0);
        // An empty optional writes null, and text_or_null writes null for an empty QString instead
        // of "".
        out.integer("absent", std::optional<qint64>());
        out.text_or_null("empty", QString());
        out.begin_array("list");
        // A nullptr name writes a bare value, as array elements need; names are only for object
        // members.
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
    // The second line is the first with b flipped to false, since line == 0 holds only on the
    // first pass.
    QByteArray second = expected;
    second.replace("\"b\":true", "\"b\":false");
    EXPECT_EQ(buffer.data(), expected + second);
}

// Runs write against a fresh writer over an in-memory buffer and returns every byte written after
// flushing.
QByteArray written(const std::function<void(JsonLinesWriter&)>& write) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    JsonLinesWriter out(buffer);
    write(out);
    out.flush();
    return buffer.data();
}

// Requires exactly one newline-terminated record and parses it. When parsing fails it returns an
// empty json, so the caller's lookups still run after the failure has been reported.
nlohmann::ordered_json parsed_line(const QByteArray& line) {
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    const auto json = parse_json_bounded(line.chopped(1));
    EXPECT_TRUE(json.has_value()) << line.toStdString();
    return json.value_or(nlohmann::ordered_json());
}

// The offset is in seconds east of UTC and is only appended; the clock time is not shifted, so
// -5*3600 gives -05:00 and 5*3600+1800 gives +05:30.
TEST(JsonlRecords, TimesCarryTheirOffset) {
    const QDateTime local(QDate(2024, 3, 5), QTime(16, 7, 12));
    EXPECT_EQ(iso_time_with_offset(local, -5 * 3600), QStringLiteral("2024-03-05T16:07:12-05:00"));
    EXPECT_EQ(iso_time_with_offset(local, 5 * 3600 + 1800), QStringLiteral("2024-03-05T16:07:12+05:30"));
    // A zero offset is written as +00:00, not as Z.
    EXPECT_EQ(iso_time_with_offset(local, 0), QStringLiteral("2024-03-05T16:07:12+00:00"));
}

// The header names the backup by the last component of its folder path only, and the final check
// confirms that the home directory part of that path appears nowhere in the dumped record.
TEST(JsonlRecords, HeaderDescribesTheExport) {
    JsonlExportInfo info;
    info.program_version = QStringLiteral("1.2.3");
    // exported_at carries its own fixed offset of -5 hours, which the header renders as -05:00.
    info.exported_at = QDateTime(QDate(2024, 3, 5), QTime(16, 7, 12), QTimeZone(-5 * 3600));
    info.time_zone = QStringLiteral("EST (UTC-05:00)");
    BackupInfo backup;
    backup.path = QStringLiteral("/home/ann/Backups/00008110-001A2B3C4D5E801E");
    backup.device_name = QStringLiteral("Ann's iPhone");
    backup.ios_version = QStringLiteral("17.4");
    backup.encrypted = true;
    info.backup = backup;
    info.conversation_id = 7;
    info.conversation_title = QStringLiteral("Ann");
    info.date_from = QDate(2024, 1, 1);
    info.filter_options.keyword = QStringLiteral("trail");
    info.filter_options.direction = QStringLiteral("incoming");
    info.attachment_package = true;
    info.messages = 42;
    const auto json = parsed_line(written([&](JsonLinesWriter& out) { write_jsonl_header(out, info); }));
    EXPECT_EQ(json["record"], "export");
    EXPECT_EQ(json["schema"], "quillbrook-conversation");
    EXPECT_EQ(json["schema_version"], JSONL_SCHEMA_VERSION);
    EXPECT_EQ(json["program"]["version"], "1.2.3");
    EXPECT_EQ(json["exported_at"], "2024-03-05T16:07:12-05:00");
    EXPECT_EQ(json["time_zone"], "EST (UTC-05:00)");
    EXPECT_EQ(json["backup"]["folder"], "00008110-001A2B3C4D5E801E") << "the folder's name, never its path";
    EXPECT_EQ(json["backup"]["device_name"], "Ann's iPhone");
    EXPECT_EQ(json["backup"]["encrypted"], true);
    // Unset fields come out as null rather than being omitted: serial here, and date_to below.
    EXPECT_TRUE(json["backup"]["serial"].is_null());
    EXPECT_EQ(json["conversation"]["id"], 7);
    EXPECT_EQ(json["filters"]["date_from"], "2024-01-01");
    EXPECT_TRUE(json["filters"]["date_to"].is_null());
    EXPECT_EQ(json["filters"]["keyword"], "trail");
    EXPECT_EQ(json["filters"]["direction"], "incoming");
    EXPECT_EQ(json["options"]["attachment_package"], true);
    EXPECT_EQ(json["counts"]["messages"], 42);
    EXPECT_EQ(QByteArray::fromStdString(json.dump()).count("/home/ann"), 0);
}

// A full message with a payment card, two attachments and audio is written, then a bare one, back
// to back on separate lines.
TEST(JsonlRecords, MessagesCarryTheirFieldsAndCards) {
    MessageCard card;
    card.kind = CardKind::ApplePay;
    card.bundle_id = QStringLiteral("pay");
    card.app_name = QStringLiteral("Apple Pay");
    card.title = QStringLiteral("Sent $265 with Apple Pay.");
    card.captions = {QStringLiteral("Apple Cash")};
    card.amount = QStringLiteral("265");
    card.currency = QStringLiteral("$");
    card.payment_action = QStringLiteral("sent");

    JsonlMessage m;
    m.rowid = 12;
    m.guid = QStringLiteral("ABC-1");
    m.local_time = QDateTime(QDate(2024, 7, 1), QTime(9, 0, 5));
    m.utc_offset = -4 * 3600;
    m.apple_time = 741531605000000000;
    m.handle = QStringLiteral("+15551230001");
    m.contact_name = QStringLiteral("Ann");
    m.service = QStringLiteral("iMessage");
    m.text = QStringLiteral("Line one\nline \"two\"");
    m.attachments.push_back({QStringLiteral("IMG_1.JPG"), QStringLiteral("image/jpeg"), 1234,
                             QStringLiteral("available"), QStringLiteral("Attachments/ATT-0001_IMG_1.JPG"),
                             QString(64, u'a'), 1234});
    // A referenced but unavailable attachment has no type, size, package path or hash, and those
    // fields come out as null.
    m.attachments.push_back(
        {QStringLiteral("clip.mov"), {}, std::nullopt, QStringLiteral("referenced_unavailable"), {}, {}, {}});
    m.audio = JsonlAudio{7.5, QStringLiteral("See you soon")};
    // The card is held by pointer, so it must outlive the write below.
    m.card = &card;

    JsonlMessage bare;
    bare.rowid = 13;
    bare.is_me = true;
    bare.note = QStringLiteral("Non-text iMessage event; no standalone readable text was stored.");

    const QByteArray lines = written([&](JsonLinesWriter& out) {
        write_jsonl_message(out, m);
        write_jsonl_message(out, bare);
    });
    const QList<QByteArray> split = lines.split('\n');
    ASSERT_EQ(split.size(), 3); // two lines and the empty rest
    const auto json = parsed_line(split[0] + '\n');
    EXPECT_EQ(json["record"], "message");
    EXPECT_EQ(json["rowid"], 12);
    EXPECT_EQ(json["guid"], "ABC-1");
    EXPECT_EQ(json["time"], "2024-07-01T09:00:05-04:00");
    EXPECT_EQ(json["apple_time"], 741531605000000000LL);
    EXPECT_EQ(json["sender"]["handle"], "+15551230001");
    EXPECT_EQ(json["sender"]["name"], "Ann");
    EXPECT_EQ(json["sender"]["is_me"], false);
    EXPECT_EQ(json["text"], "Line one\nline \"two\"");
    EXPECT_TRUE(json["subject"].is_null());
    ASSERT_EQ(json["attachments"].size(), 2u);
    EXPECT_EQ(json["attachments"][0]["package_path"], "Attachments/ATT-0001_IMG_1.JPG");
    EXPECT_EQ(json["attachments"][0]["size"], 1234);
    EXPECT_EQ(json["attachments"][1]["status"], "referenced_unavailable");
    EXPECT_TRUE(json["attachments"][1]["sha256"].is_null());
    EXPECT_EQ(json["audio"]["duration_seconds"], 7.5);
    EXPECT_EQ(json["audio"]["transcription"], "See you soon");
    EXPECT_EQ(json["card"]["kind"], "apple_pay");
    EXPECT_EQ(json["card"]["payment"]["amount"], "265");
    EXPECT_EQ(json["card"]["payment"]["currency"], "$");
    EXPECT_EQ(json["card"]["payment"]["action"], "sent");
    EXPECT_EQ(json["card"]["captions"][0], "Apple Cash");
    // A card with no location omits the key entirely, unlike top-level message fields, which are
    // written as null.
    EXPECT_FALSE(json["card"].contains("location"));

    const auto second = parsed_line(split[1] + '\n');
    EXPECT_EQ(second["rowid"], 13);
    // An unset time, text, card and audio all come out null, while the attachments array stays
    // present but empty.
    EXPECT_TRUE(second["time"].is_null());
    EXPECT_TRUE(second["apple_time"].is_null());
    EXPECT_TRUE(second["text"].is_null());
    EXPECT_EQ(second["sender"]["is_me"], true);
    EXPECT_EQ(second["note"], "Non-text iMessage event; no standalone readable text was stored.");
    EXPECT_TRUE(second["card"].is_null());
    EXPECT_TRUE(second["audio"].is_null());
    EXPECT_TRUE(second["attachments"].empty());
}

} // namespace
} // namespace qb
