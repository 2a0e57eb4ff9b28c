#include "contacts/contact_lookup.h"
#include "export_fixture.h"
#include "exporter/csv_export.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

TEST(ExportCsv, RowsQuotingNotesAndSpreadsheetEncoding) {
    test::ConversationFixture f;
    f.add(QStringLiteral("Hello, \"friend\"\nsecond line \U0001F600"), apple_ns(2024, 3, 5, 16, 7, 12), false,
          f.ann, QStringLiteral("subjects are not in the table"));
    f.add(QStringLiteral("sent"), apple_ns(2024, 7, 4, 9, 0, 0), true, f.ann);
    test::SmsMessageSpec reaction;
    reaction.handle_id = f.bob;
    reaction.associated_message_type = 2000;
    reaction.balloon_bundle_id = QStringLiteral("com.apple.messages.URLBalloonProvider");
    f.add_spec(reaction);
    const auto messages = f.messages();
    const auto kept = filter_messages(messages, f.open());

    ContactLookup contacts;
    contacts.add(QStringLiteral("+15551230001"), QStringLiteral("Ann \u00c9lise"));
    const QString path = f.home.file(QStringLiteral("conversation.csv"));
    test::write_file(path, "an older file");
    export_csv(path, kept, &contacts);
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "DateTime,Direction,Contact,Message\r\n"
        ",Them,bob@example.com,[iMessage reaction or message-action metadata; no standalone "
        "text was stored.]\r\n"
        "2024-03-05 16:07:12 -0500,Them,Ann \xC3\x89lise (+15551230001),\"Hello, \"\"friend\"\"\n"
        "second line \xF0\x9F\x98\x80\"\r\n"
        "2024-07-04 09:00:00 -0400,Me,Ann \xC3\x89lise (+15551230001),sent\r\n";
    EXPECT_EQ(test::read_file(path), expected);

    // Without a lookup the handle stands alone.
    export_csv(path, {kept[1]}, nullptr);
    EXPECT_TRUE(
        test::read_file(path).endsWith("2024-03-05 16:07:12 -0500,Them,+15551230001,\"Hello, \"\"friend\"\"\n"
                                       "second line \xF0\x9F\x98\x80\"\r\n"));
    EXPECT_THROW(export_csv(f.home.file(QStringLiteral("no/such/folder/x.csv")), kept, nullptr), Error);
}

} // namespace
} // namespace qb
