/*
 * Tests decode_message_card and its helpers on message payloads. Real payload samples are decoded
 * under the bundle they came with and compared field by field through Expected and expect_card.
 * Hand-built archives from KeyedArchiveBuilder cover polls, payment text, URL filtering and
 * self-referring objects. Missing, broken and oversized payloads check when a card is produced at
 * all. app_name_for_bundle and coordinates_from_map_url are tested on their own.
 */
#include "exporter/message_card.h"
#include "support/fixtures/keyed_archive_builder.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QFile>
#include <gtest/gtest.h>
#include <string>

namespace qb {
namespace {

// Several expected names and captions join their words with a non-breaking space, so the expected
// strings must use the same character.
const QString NBSP = QStringLiteral("\u00a0");

// Builds an app-extension bundle id: APP_EXTENSION_PREFIX, a placeholder team part ending in ':',
// then the extension's identifier.
QString app_bundle(const char* extension) {
    return APP_EXTENSION_PREFIX + QStringLiteral("0000000000:") + QString::fromLatin1(extension);
}

// On failure, records a test failure and returns empty bytes, which decode_message_card treats as
// no payload.
QByteArray read_sample(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

// What a card is expected to say; fields left empty are expected empty.
struct Expected {
    CardKind kind = CardKind::Link;
    QString app_name;
    QString title;
    QString summary;
    QString site_name;
    QString url;
    QString original_url;
    QStringList captions;
    std::vector<std::pair<QString, QString>> details;
    QString amount;
    QString currency;
    QString payment_action;
    QString address;
    std::optional<std::pair<double, double>> where;
    // Index of the message attachment the card uses for its image or icon, or nullopt when it uses
    // none.
    std::optional<int> image_index;
    std::optional<int> icon_index;
    // Size of image data carried inside the payload itself rather than in an attachment.
    qsizetype inline_image_bytes = 0;
};

// Compares kinds through card_kind_name so that a mismatch prints readable names. The ASSERT on
// latitude's presence ends this helper before a missing value is dereferenced. Longitude is
// checked only together with latitude.
void expect_card(const MessageCard& card, const Expected& e, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(card_kind_name(card.kind), card_kind_name(e.kind));
    EXPECT_EQ(card.app_name, e.app_name);
    EXPECT_EQ(card.title, e.title);
    EXPECT_EQ(card.summary, e.summary);
    EXPECT_EQ(card.site_name, e.site_name);
    EXPECT_EQ(card.url, e.url);
    EXPECT_EQ(card.original_url, e.original_url);
    EXPECT_EQ(card.captions, e.captions);
    EXPECT_EQ(card.details, e.details);
    EXPECT_EQ(card.amount, e.amount);
    EXPECT_EQ(card.currency, e.currency);
    EXPECT_EQ(card.payment_action, e.payment_action);
    EXPECT_EQ(card.address, e.address);
    ASSERT_EQ(card.latitude.has_value(), e.where.has_value());
    if (e.where) {
        EXPECT_DOUBLE_EQ(*card.latitude, e.where->first);
        EXPECT_DOUBLE_EQ(*card.longitude, e.where->second);
    }
    EXPECT_EQ(card.image.attachment_index, e.image_index);
    EXPECT_EQ(card.icon.attachment_index, e.icon_index);
    EXPECT_EQ(card.image.data.size(), e.inline_image_bytes);
}

// Every payload sample taken from real Messages databases, decoded; each card says what the phone showed.
TEST(MessageCard, RealPayloadSamplesDecodeIntoTheirCards) {
    // Root of the shared real-data samples; each case appends its file name.
    const std::string base = "ReagentX-imessage-exporter/imessage-database/test_data/";
    const QString checkin = app_bundle("com.apple.SafetyMonitorApp.SafetyMonitorMessages");
    const QString pay = app_bundle("com.apple.PassbookUIService.PeerPaymentMessagesExtension");
    // Designated initialisers must follow the declaration order of Expected's fields, so a new
    // field set in a case has to be written in that order.
    const struct {
        const char* file;
        QString bundle;
        Expected expected;
    } cases[] = {
        {"url_message/MetadataURL.plist",
         URL_BALLOON_PROVIDER,
         {.title = "Christopher Sardegna",
          .summary = "Sample page description",
          .site_name = "Christopher Sardegna",
          .url = "https://chrissardegna.com",
          .inline_image_bytes = 48}},
        {"url_message/URL.plist",
         URL_BALLOON_PROVIDER,
         {.title = "Christopher Sardegna",
          .url = "https://chrissardegna.com/",
          .original_url = "https://chrissardegna.com",
          .icon_index = 0}},
        {"url_message/Twitter.plist",
         URL_BALLOON_PROVIDER,
         {.title = "Christopher Sardegna on Twitter",
          .summary = "\u201cHello Twitter, meet Bella\u201d",
          .site_name = "Twitter",
          .url = "https://twitter.com/rxcs/status/1175874352946077696",
          .image_index = 1,
          .icon_index = 0}},
        {"url_message/Reminder.plist",
         URL_BALLOON_PROVIDER,
         {.url = "https://www.icloud.com/reminders/ZmFrZXVybF9mb3JfcmVtaW5kZXI#TestList"}},
        {"app_store/AppStoreLink.plist",
         URL_BALLOON_PROVIDER,
         {.title = "SortPuz - Water Puzzles Games",
          .summary = "Sort the water color match 3d",
          .url = "https://apps.apple.com/app/id1560298214",
          .details = {{"Genre", "Games"}, {"Platform", "iOS"}},
          .image_index = 1,
          .icon_index = 0}},
        {"collaboration_message/Freeform.plist",
         URL_BALLOON_PROVIDER,
         {.title = "Untitled",
          .url = "https://www.icloud.com/freeform/REDACTED#Untitled",
          .details = {{"Application", "Freeform"}}}},
        {"music_message/AppleMusic.plist",
         URL_BALLOON_PROVIDER,
         {.title = "\u041f\u0435\u0441\u043d\u044c 1",
          .url = "https://music.apple.com/us/album/%D0%BF%D0%B5%D1%81%D0%BD%D1%8C-1/1539641998?i=1539641999",
          .details = {{"Artist", "\u0411\u0410\u0422\u042e\u0428\u041a\u0410"},
                      {"Album", "\u041f\u0430\u043d\u0438\u0445\u0438\u0434\u0430"}},
          .image_index = 0}},
        {"shared_placemark/SharedPlacemark.plist",
         URL_BALLOON_PROVIDER,
         {.kind = CardKind::Location,
          .title = "Cherry Cove",
          .url = "https://maps.apple.com/?address=Cherry%20Cove,%20Avalon,%20CA%20%2090704,%20United%20States"
                 "&ll=33.450858,-118.508212&q=Cherry%20Cove&t=m",
          .address = "Cherry Cove, Avalon, CA 90704, United States",
          .where = std::make_pair(33.450858, -118.508212),
          .image_index = 0}},
        {"app_message/Sent265.plist",
         pay,
         {.kind = CardKind::ApplePay,
          .app_name = "Apple" + NBSP + "Pay",
          .title = "Sent $265 with Apple" + NBSP + "Pay.",
          .captions = {"Apple" + NBSP + "Cash", "$265" + NBSP + "Payment"},
          .amount = "265",
          .currency = "$",
          .payment_action = "sent",
          .image_index = 0}},
        {"app_message/ApplePayRecurring.plist",
         pay,
         {.kind = CardKind::ApplePay,
          .app_name = "Apple" + NBSP + "Cash",
          .title = "Sending you $1 weekly starting Nov 18, 2023",
          .amount = "1",
          .currency = "$",
          .payment_action = "sent",
          .image_index = 0}},
        {"app_message/CheckinEnded.plist",
         checkin,
         {.kind = CardKind::CheckIn, .app_name = "Check" + NBSP + "In", .title = "Ended", .image_index = 0}},
        {"app_message/CheckinLate.plist",
         checkin,
         {.kind = CardKind::CheckIn,
          .app_name = "Check" + NBSP + "In",
          .title = "Has not checked in when expected, location shared",
          .image_index = 0}},
        {"app_message/CheckinLocation.plist",
         checkin,
         {.kind = CardKind::CheckIn,
          .app_name = "Check" + NBSP + "In",
          .title = "Fake Location",
          .image_index = 0}},
        {"app_message/CheckinTimer.plist",
         checkin,
         {.kind = CardKind::CheckIn,
          .app_name = "Check" + NBSP + "In",
          .title = "Timer Started",
          .image_index = 0}},
        {"app_message/FindMy.plist",
         app_bundle("com.apple.findmy.FindMyMessagesApp"),
         {.kind = CardKind::FindMy,
          .app_name = "Find My",
          .title = "Started Sharing Location",
          .image_index = 0}},
        {"app_message/Game.plist",
         APP_EXTENSION_PREFIX + "TEAMID1234:com.gamerdelights.gamepigeon.ext",
         {.kind = CardKind::App,
          .app_name = "GamePigeon",
          .title = "Dots & Boxes",
          .captions = {"Your move."},
          .image_index = 0}},
        {"app_message/OpenTableInvited.plist",
         app_bundle("com.contextoptional.OpenTable.MessagesExtension"),
         {.kind = CardKind::App,
          .app_name = "OpenTable",
          .title = "Rusty Grill - Boise",
          .url = "https://www.opentable.com/book/view?rid=0000000&confnumber=00000&invitationId="
                 "1234567890-abcd-def-ghij-4u5t1sv3ryc00l",
          .captions = {"Reservation Confirmed", "Table for 4 people\nSunday, October 17 at 7:45 PM",
                       "You're invited! Tap to accept."},
          .image_index = 0}},
        {"app_message/Slideshow.plist",
         app_bundle("com.apple.mobileslideshow.PhotosMessagesApp"),
         {.kind = CardKind::App,
          .app_name = "Photos",
          .title = "Home - 37 Photos",
          .url = "https://share.icloud.com/photos/1337h4x0r_jk#Home",
          .captions = {"Home", "37 Photos"},
          .image_index = 0}},
        {"app_message/Business.plist",
         app_bundle("com.apple.icloud.apps.messages.business.extension"),
         {.kind = CardKind::App,
          .app_name = "Business",
          .title = "Yes, connect me with Goldman Sachs.",
          .image_index = 0}},
    };
    // Every card must echo the bundle id it was decoded under, whatever kind it turns out to be.
    for (const auto& c : cases) {
        const std::string relative = base + c.file;
        QB_REALDATA_OR_SKIP(path, relative.c_str());
        const std::optional<MessageCard> card = decode_message_card(c.bundle, read_sample(path));
        ASSERT_TRUE(card.has_value()) << c.file;
        EXPECT_EQ(card->bundle_id, c.bundle) << c.file;
        expect_card(*card, c.expected, c.file);
    }
}

// The edit histories beside them are plain property lists, not archives: as a payload they do not parse,
// so the message is shown as it would be without a card.
TEST(MessageCard, PayloadsThatAreNotArchivesGiveNoCard) {
    // Edit-history samples from the same real-data set; each is tried as both a link payload and
    // an app payload.
    const std::string base = "ReagentX-imessage-exporter/imessage-database/test_data/edited_message/";
    for (const char* file :
         {"Edited.plist", "EditedToLink.plist", "EditedToLinkAndBack.plist", "Deleted.plist"}) {
        const std::string relative = base + file;
        QB_REALDATA_OR_SKIP(path, relative.c_str());
        const QByteArray bytes = read_sample(path);
        EXPECT_FALSE(decode_message_card(URL_BALLOON_PROVIDER, bytes).has_value()) << file;
        EXPECT_FALSE(
            decode_message_card(app_bundle("com.example.chess.MessagesExtension"), bytes).has_value())
            << file;
    }
}

TEST(MessageCard, WhatEachPayloadGivesWhenItIsMissingOrBroken) {
    // Starts with the binary property list signature and then holds junk; the explicit length of
    // 17 keeps every byte.
    const QByteArray garbage("bplist00\x01\x02garbage", 17);
    const QString chess = app_bundle("com.example.chess.MessagesExtension");
    const struct {
        const char* name;
        QString bundle;
        QByteArray payload;
        // When set, the kind the card must have; app_name is checked only when a card is produced.
        std::optional<CardKind> kind; // absent: no card
        QString app_name;
    } cases[] = {
        {"no bundle", QString(), test::link_preview_payload({{"title", "x"}}), std::nullopt, {}},
        {"link without payload", URL_BALLOON_PROVIDER, {}, std::nullopt, {}},
        {"link with broken payload", URL_BALLOON_PROVIDER, garbage, std::nullopt, {}},
        {"link payload that is an app template",
         URL_BALLOON_PROVIDER,
         test::app_message_payload("Chess", "Your move", {}, {}),
         std::nullopt,
         {}},
        {"app without payload", chess, {}, CardKind::App, "chess"},
        {"app with broken payload", chess, garbage, std::nullopt, {}},
        {"handwriting, its drawing not an archive", HANDWRITING_PROVIDER, garbage, CardKind::Handwriting,
         "Handwriting"},
        {"digital touch without payload",
         DIGITAL_TOUCH_PROVIDER,
         {},
         CardKind::DigitalTouch,
         "Digital Touch"},
        {"payload beyond the size limit",
         URL_BALLOON_PROVIDER,
         QByteArray(MESSAGE_PAYLOAD_MAX_BYTES + 1, 'x'),
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        const auto card = decode_message_card(c.bundle, c.payload);
        ASSERT_EQ(card.has_value(), c.kind.has_value()) << c.name;
        if (card) {
            EXPECT_EQ(card->kind, *c.kind) << c.name;
            EXPECT_EQ(card->app_name, c.app_name) << c.name;
        }
    }
}

// Known bundles take their name from the table. Other names come from the identifier: for
// "com.example.chess.MessagesExtension" the trailing MessagesExtension is dropped and "chess"
// remains. A bare "com.example.Widget.iMessageApp" without the extension prefix gives "Widget".
TEST(MessageCard, AppsAreNamedFromTheTableOrTheirIdentifier) {
    const struct {
        QString bundle;
        const char* name;
    } cases[] = {
        {app_bundle("com.apple.PassbookUIService.PeerPaymentMessagesExtension"), "Apple Pay"},
        {app_bundle("com.apple.findmy.FindMyMessagesApp"), "Find My"},
        {APP_EXTENSION_PREFIX + "ABCDE12345:com.gamerdelights.gamepigeon.ext", "GamePigeon"},
        {app_bundle("com.example.chess.MessagesExtension"), "chess"},
        {app_bundle("com.example.Scrabbler"), "Scrabbler"},
        {QStringLiteral("com.example.Widget.iMessageApp"), "Widget"},
        {HANDWRITING_PROVIDER, "Handwriting"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_name_for_bundle(c.bundle), QString::fromUtf8(c.name)) << c.bundle.toStdString();
    }
}

// Only web addresses become links: a payload may name a script or a data address.
TEST(MessageCard, OnlyWebAddressesAreKept) {
    const struct {
        const char* url;
        const char* kept;
    } cases[] = {
        {"https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"http://example.com", "http://example.com"},
        {"javascript:alert(1)", ""},
        {"data:text/html;base64,PHNjcmlwdD4=", ""},
        {"file:///etc/passwd", ""},
        {"?messageType=1", ""},
    };
    for (const auto& c : cases) {
        const auto card = decode_message_card(
            URL_BALLOON_PROVIDER,
            test::link_preview_payload({{"title", "T"}, {"URL", QString::fromLatin1(c.url)}}));
        ASSERT_TRUE(card.has_value()) << c.url;
        EXPECT_EQ(card->url, QString::fromLatin1(c.kept)) << c.url;
    }
}

// The amount and currency are read whether the currency comes as a symbol before the number or a
// code after it. "Sent you" reads as received even though it begins with "Sent". Text with no
// amount leaves all three fields empty.
TEST(MessageCard, PaymentsReadTheirAmountAndAction) {
    const QString pay = app_bundle("com.apple.PassbookUIService.PeerPaymentMessagesExtension");
    const struct {
        const char* line;
        const char* amount;
        const char* currency;
        const char* action;
    } cases[] = {
        {"Sent $1,234.56 with Apple Pay.", "1,234.56", "$", "sent"},
        {"Requested $20", "20", "$", "requested"},
        {"Sent you \u20ac12,50", "12,50", "\u20ac", "received"},
        {"Received 100 USD", "100", "USD", "received"},
        {"Apple Cash", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto card = decode_message_card(
            pay, test::app_message_payload("Apple Pay", QString::fromUtf8(c.line), {}, {}));
        ASSERT_TRUE(card.has_value()) << c.line;
        EXPECT_EQ(card->amount, QString::fromUtf8(c.amount)) << c.line;
        EXPECT_EQ(card->currency, QString::fromUtf8(c.currency)) << c.line;
        EXPECT_EQ(card->payment_action, QString::fromLatin1(c.action)) << c.line;
    }
}

TEST(MessageCard, PollsListTheirOptionsWithVotes) {
    test::KeyedArchiveBuilder archive;
    // Builds one poll option as a dictionary with its text. votes is added only when it holds a
    // value, so passing QVariant() leaves it out.
    const auto option = [&](const char* text, QVariant votes) {
        std::vector<std::pair<QString, QVariant>> entries{
            {QStringLiteral("text"), QString::fromLatin1(text)}};
        if (votes.isValid()) {
            entries.emplace_back(QStringLiteral("votes"), votes);
        }
        return archive.dictionary(entries);
    };
    // Options with 3 votes, 0 votes and no votes entry, plus a bare string instead of a
    // dictionary, which must still be listed by its text.
    const PlistUid options =
        archive.array({option("Pizza", qint64(3)), option("Tacos", qint64(0)), option("Either", QVariant()),
                       archive.value(QStringLiteral("Plain"))});
    // The poll's title comes from the caption inside userInfo.
    const PlistUid info = archive.dictionary({{QStringLiteral("caption"), QStringLiteral("Dinner?")}});
    const PlistUid root = archive.dictionary({{QStringLiteral("an"), QStringLiteral("Polls")},
                                              {QStringLiteral("userInfo"), QVariant::fromValue(info)},
                                              {QStringLiteral("options"), QVariant::fromValue(options)}});
    const auto card = decode_message_card(app_bundle("com.apple.messages.Polls"), archive.finish(root));
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->kind, CardKind::Poll);
    EXPECT_EQ(card->title, QStringLiteral("Dinner?"));
    ASSERT_EQ(card->poll_options.size(), 4u);
    EXPECT_EQ(card->poll_options[0].text, QStringLiteral("Pizza"));
    EXPECT_EQ(card->poll_options[0].votes, 3);
    EXPECT_EQ(card->poll_options[1].votes, 0);
    // A missing votes entry stays nullopt, distinct from a count of 0.
    EXPECT_FALSE(card->poll_options[2].votes.has_value());
    EXPECT_EQ(card->poll_options[3].text, QStringLiteral("Plain"));
}

// A crafted archive whose objects refer to themselves ends in a bounded walk, not a hang or a crash.
TEST(MessageCard, SelfReferringArchivesStayBounded) {
    test::KeyedArchiveBuilder archive;
    // Object 2 (after "$null" and its class) is an address whose relative part is itself, and its base
    // too; object 4 is link metadata whose specialisation is itself.
    const PlistUid self{2};
    archive.object(QStringLiteral("NSURL"), {{QStringLiteral("NS.relative"), QVariant::fromValue(self)},
                                             {QStringLiteral("NS.base"), QVariant::fromValue(self)}});
    // The title refers to object 99, which is not in the archive, so the title is left empty
    // instead of causing a failure.
    const PlistUid meta =
        archive.object(QStringLiteral("LPLinkMetadata"),
                       {{QStringLiteral("URL"), QVariant::fromValue(PlistUid{2})},
                        {QStringLiteral("title"), QVariant::fromValue(PlistUid{99})},
                        {QStringLiteral("specialization"), QVariant::fromValue(PlistUid{4})}});
    // The walk through the self-referring url and specialisation must end, leaving url and title
    // empty, while a card is still returned.
    const auto card = decode_message_card(URL_BALLOON_PROVIDER, archive.finish(meta));
    ASSERT_TRUE(card.has_value());
    EXPECT_TRUE(card->url.isEmpty());
    EXPECT_TRUE(card->title.isEmpty());
}

TEST(MessageCard, CoordinatesComeOnlyFromNumbersInRange) {
    const struct {
        const char* url;
        std::optional<std::pair<double, double>> where;
    } cases[] = {
        {"https://maps.apple.com/?ll=33.450858,-118.508212", std::make_pair(33.450858, -118.508212)},
        {"https://maps.apple.com/?q=51.5,-0.12", std::make_pair(51.5, -0.12)},
        {"https://maps.apple.com/?ll=91,0", std::nullopt},
        {"https://maps.apple.com/?ll=nan,0", std::nullopt},
        {"https://maps.apple.com/?q=Cherry%20Cove", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(coordinates_from_map_url(QString::fromLatin1(c.url)), c.where) << c.url;
    }
}

} // namespace
} // namespace qb
