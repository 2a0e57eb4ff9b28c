/*
 * Tests how message relations are decoded and linked. decode_message_summary reads binary property
 * lists holding edit and unsend histories, and refuses any that are malformed. reaction_type,
 * parse_reaction_target, reply_part and effect_name read single column values. RelationsModel then
 * builds a conversation on the Ios18 layout, reads it with related_messages and calls
 * resolve_relations, so reactions, replies, histories and effects attach to views by record index.
 * The plain test checks that records without relation columns give no relations at all.
 */
#include "common/plist.h"
#include "export_fixture.h"
#include "exporter/message_model.h"
#include "exporter/message_relations.h"
#include "exporter/message_summary.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

// Flattens versions to their texts in stored order, so one comparison covers both the wording and
// the sequence.
QStringList texts(const std::vector<PartVersion>& versions) {
    QStringList out;
    for (const PartVersion& version : versions) {
        out << version.text;
    }
    return out;
}

// Every edit and unsend history in the real samples reads, with the texts the phone showed.
TEST(MessageSummary, RealHistoriesDecode) {
    const QString github = QStringLiteral("https://github.com/ReagentX/imessage-exporter/issues/10");
    // Each sample names a file, the expected version texts keyed by part index, the expected
    // unsent parts, and the exact date of the oldest version of each listed part. Deleted.plist
    // has no versions, so its first_date goes unused.
    const struct {
        const char* file;
        std::map<int, QStringList> versions;
        std::vector<int> unsent;
        double first_date;
    } samples[] = {
        {"Deleted.plist", {}, {0}, 0},
        {"Edited.plist",
         {{0,
           {QStringLiteral("First message"), QStringLiteral("Edit 1"), QStringLiteral("Edit 2"),
            QStringLiteral("Edited message")}}},
         {},
         690513474.2725511},
        {"EditedToLink.plist", {{1, {QStringLiteral("here we go!"), github}}}, {}, 690514004.2710001},
        {"EditedToLinkAndBack.plist",
         {{0,
           {QStringLiteral("This is a normal message"), QStringLiteral("Edit to a url ") + github,
            QStringLiteral("And edit it back to a normal message...")}}},
         {},
         690514809.3340001},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.file);
        // An empty path means the sample is not on this machine. GTEST_SKIP returns from the whole
        // test, so any later samples go unchecked as well.
        const QString path = test::realdata_file(
            QStringLiteral("ReagentX-imessage-exporter/imessage-database/test_data/edited_message/") +
            QString::fromLatin1(sample.file));
        if (path.isEmpty()) {
            GTEST_SKIP() << "real-world sample not available: " << sample.file;
        }
        const std::optional<MessageSummary> summary = decode_message_summary(test::read_file(path));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->unsent_parts, sample.unsent);
        // The size check catches extra parts, and the count check below catches missing ones, so
        // the set of parts must match exactly.
        ASSERT_EQ(summary->versions.size(), sample.versions.size());
        for (const auto& [part, expected] : sample.versions) {
            ASSERT_EQ(summary->versions.count(part), 1u) << part;
            const std::vector<PartVersion>& versions = summary->versions.at(part);
            EXPECT_EQ(texts(versions), expected);
            // front() is the oldest version, and its date must be present and match bit for bit as
            // a double.
            ASSERT_TRUE(versions.front().date);
            EXPECT_DOUBLE_EQ(*versions.front().date, sample.first_date);
            for (std::size_t i = 1; i < versions.size(); ++i) {
                // Dates must rise strictly. A missing date counts as 0, so any undated version
                // after the first fails this check.
                EXPECT_GT(versions[i].date.value_or(0), versions[i - 1].date.value_or(0)) << "oldest first";
            }
        }
    }
}

// Anything that is not a history of that shape is told apart from a history, never guessed at.
TEST(MessageSummary, MalformedValuesAreRefused) {
    // A valid attributed body, so the "date not a number" case fails only on its "d" value and not
    // on "t".
    const QByteArray body = test::typedstream_attributed_body(QStringLiteral("x"));
    const auto plist = [](const QVariant& value) { return to_binary_plist(value); };
    // The cases trace the accepted shape. "ec" maps decimal part numbers of zero or more to lists
    // of dictionaries, each with data under "t" and a numeric date under "d". "rp" is a list of
    // whole-number unsent parts. Anything bigger than MESSAGE_SUMMARY_MAX_BYTES is refused.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"not a property list", "streamtyped garbage"},
        {"cut short", test::message_summary_info({{0, {{QStringLiteral("a"), 1}}}}).left(40)},
        {"an array", plist(QVariantList{qint64(1)})},
        {"versions not a dictionary", plist(QVariantMap{{QStringLiteral("ec"), QStringLiteral("x")}})},
        {"part not a number",
         plist(QVariantMap{{QStringLiteral("ec"), QVariantMap{{QStringLiteral("first"), QVariantList{}}}}})},
        {"negative part",
         plist(QVariantMap{{QStringLiteral("ec"), QVariantMap{{QStringLiteral("-1"), QVariantList{}}}}})},
        {"versions not a list",
         plist(QVariantMap{{QStringLiteral("ec"), QVariantMap{{QStringLiteral("0"), QStringLiteral("x")}}}})},
        {"body not data",
         plist(QVariantMap{{QStringLiteral("ec"),
                            QVariantMap{{QStringLiteral("0"),
                                         QVariantList{QVariantMap{{QStringLiteral("t"), qint64(3)}}}}}}})},
        {"date not a number",
         plist(QVariantMap{
             {QStringLiteral("ec"),
              QVariantMap{{QStringLiteral("0"),
                           QVariantList{QVariantMap{{QStringLiteral("t"), body},
                                                    {QStringLiteral("d"), QStringLiteral("x")}}}}}}})},
        {"unsent parts not a list", plist(QVariantMap{{QStringLiteral("rp"), qint64(0)}})},
        {"unsent part not a number", plist(QVariantMap{{QStringLiteral("rp"), QVariantList{1.5}}})},
        {"too large", QByteArray(MESSAGE_SUMMARY_MAX_BYTES + 1, 'b')},
    };
    for (const auto& c : cases) {
        // Each case must give nullopt, not an empty summary, so a caller can tell "malformed"
        // apart from "no history".
        EXPECT_FALSE(decode_message_summary(c.bytes)) << c.name;
    }
    // Keys it does not use are no fault: a summary without a history has none.
    const std::optional<MessageSummary> other = decode_message_summary(
        plist(QVariantMap{{QStringLiteral("amc"), qint64(0)}, {QStringLiteral("otr"), QVariantMap{}}}));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->versions.empty());
    EXPECT_TRUE(other->unsent_parts.empty());
}

// The table fixes the numbering: 2000 to 2007 add Loved through Sticker in that order, and the
// same kind plus 1000 removes it. Values such as 0, 1000, 1999, 2008 and 3008 have no kind.
TEST(MessageRelations, ReactionTypesTargetsAndParts) {
    const struct {
        qint64 type;
        std::optional<ReactionKind> kind;
        bool removal;
    } types[] = {
        {2000, ReactionKind::Loved, false},
        {2001, ReactionKind::Liked, false},
        {2002, ReactionKind::Disliked, false},
        {2003, ReactionKind::Laughed, false},
        {2004, ReactionKind::Emphasized, false},
        {2005, ReactionKind::Questioned, false},
        {2006, ReactionKind::Emoji, false},
        {2007, ReactionKind::Sticker, false},
        {3000, ReactionKind::Loved, true},
        {3005, ReactionKind::Questioned, true},
        {3006, ReactionKind::Emoji, true},
        {3007, ReactionKind::Sticker, true},
        {0, std::nullopt, false},
        {1000, std::nullopt, false},
        {2008, std::nullopt, false},
        {3008, std::nullopt, false},
        {1999, std::nullopt, false},
    };
    for (const auto& t : types) {
        const std::optional<ReactionType> type = reaction_type(t.type);
        // Parsed-ness must match first, so kind and removal are compared only for values the table
        // says are reactions.
        ASSERT_EQ(type.has_value(), t.kind.has_value()) << t.type;
        if (type) {
            EXPECT_EQ(type->kind, *t.kind) << t.type;
            EXPECT_EQ(type->removal, t.removal) << t.type;
        }
    }

    const QString guid = QStringLiteral("6C1D5E2A-7B3F-4E0A-9C2D-1F2E3D4C5B6A");
    const struct {
        QString value;
        std::optional<int> part; // absent: does not parse
    } targets[] = {
        {QStringLiteral("p:0/") + guid, 0},
        {QStringLiteral("p:1/") + guid, 1},
        {QStringLiteral("p:12/") + guid, 12},
        {QStringLiteral("bp:") + guid, 0},
        {guid, 0},
        {QStringLiteral("p:/") + guid, std::nullopt},
        {QStringLiteral("p:x/") + guid, std::nullopt},
        {QStringLiteral("p:-1/") + guid, std::nullopt},
        {QStringLiteral("p:1") + guid, std::nullopt},
        {QStringLiteral("p:1/"), std::nullopt},
        {QStringLiteral("bp:"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("p:0/a/b"), std::nullopt},
        {QStringLiteral("p:0/<script>"), std::nullopt},
        {QStringLiteral("p:99999/") + guid, std::nullopt},
    };
    for (const auto& t : targets) {
        const std::optional<ReactionTarget> target = parse_reaction_target(t.value);
        ASSERT_EQ(target.has_value(), t.part.has_value()) << t.value.toStdString();
        if (target) {
            EXPECT_EQ(target->guid, guid);
            EXPECT_EQ(target->part, *t.part);
        }
    }
    // reply_part reads the number before the first colon, so "2:3:4" gives 2 and "1" gives 1. A
    // non-numeric or empty value falls back to 0 rather than failing.
    EXPECT_EQ(reply_part(QStringLiteral("0:0:12")), 0);
    EXPECT_EQ(reply_part(QStringLiteral("2:3:4")), 2);
    EXPECT_EQ(reply_part(QStringLiteral("1")), 1);
    EXPECT_EQ(reply_part(QStringLiteral("x:1")), 0);
    EXPECT_EQ(reply_part(QString()), 0);
}

TEST(MessageRelations, EffectNames) {
    // Known effect ids map to display names. Any other id, whether or not it looks like an effect,
    // comes back unchanged.
    const std::pair<const char*, const char*> effects[] = {
        {"com.apple.MobileSMS.expressivesend.impact", "Slam"},
        {"com.apple.MobileSMS.expressivesend.loud", "Loud"},
        {"com.apple.MobileSMS.expressivesend.gentle", "Gentle"},
        {"com.apple.MobileSMS.expressivesend.invisibleink", "Invisible Ink"},
        {"com.apple.messages.effect.CKHappyBirthdayEffect", "Balloons"},
        {"com.apple.messages.effect.CKConfettiEffect", "Confetti"},
        {"com.apple.messages.effect.CKEchoEffect", "Echo"},
        {"com.apple.messages.effect.CKFireworksEffect", "Fireworks"},
        {"com.apple.messages.effect.CKSparklesEffect", "Celebration"},
        {"com.apple.messages.effect.CKLasersEffect", "Lasers"},
        {"com.apple.messages.effect.CKHeartEffect", "Love"},
        {"com.apple.messages.effect.CKShootingStarEffect", "Shooting Star"},
        {"com.apple.messages.effect.CKSpotlightEffect", "Spotlight"},
        {"com.apple.messages.effect.CKNewFutureEffect", "CKNewFutureEffect"},
        {"plain", "plain"},
    };
    for (const auto& [id, name] : effects) {
        EXPECT_EQ(effect_name(QString::fromLatin1(id)), QString::fromLatin1(name)) << id;
    }
}

// A conversation whose rows point at each other, read with their relation columns.
class RelationsModel : public ::testing::Test {
protected:
    // The Ios18 layout has the relation columns that related_messages reads.
    // RelationsNothingWithoutTheColumns shows that Ios9 gives none.
    test::ConversationFixture f{test::SmsSchema::Ios18};

    // Adds a textless row whose associated columns point at a target string, and returns its row
    // id.
    qint64 react(qint64 type, const QString& target, std::optional<qint64> date, qint64 handle,
                 bool from_me = false, const std::optional<QString>& emoji = std::nullopt) {
        return f.add_spec({.date = date,
                           .is_from_me = from_me,
                           .handle_id = handle,
                           .associated_message_type = type,
                           .associated_message_guid = target,
                           .associated_message_emoji = emoji});
    }
    // The model addresses messages by their index in the records vector, as do added_by,
    // removed_by and target_row. This maps a row id to that index. An unknown id records a failure
    // and yields NO_ROW.
    std::size_t position(const std::vector<MessageRecord>& messages, qint64 id) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].message_id == id) {
                return i;
            }
        }
        ADD_FAILURE() << "no message " << id;
        return NO_ROW;
    }
};

// Reactions land on the part they name, in time order, whoever sent them; a removal strikes the
// reaction of the same kind by the same person, and one without its addition stands alone.
TEST_F(RelationsModel, ReactionsByPartWithRemovals) {
    // The text starts with U+FFFC. The test treats part 0 as the picture and part 1 as the
    // caption.
    const qint64 target = f.add(QStringLiteral("\uFFFCcaption"), apple_ns(2024, 5, 3, 9, 0), false, f.ann);
    const QString guid = f.guid(target);
    const qint64 heart = react(2000, QStringLiteral("p:1/") + guid, apple_ns(2024, 5, 3, 9, 1), f.bob);
    const qint64 like = react(2001, QStringLiteral("p:1/") + guid, apple_ns(2024, 5, 3, 9, 2), f.ann, true);
    const qint64 other_heart = react(2000, QStringLiteral("p:1/") + guid, apple_ns(2024, 5, 3, 9, 3), f.ann);
    const qint64 on_picture = react(2006, QStringLiteral("p:0/") + guid, apple_ns(2024, 5, 3, 9, 4), f.bob,
                                    false, QStringLiteral("🔥"));
    // Removal 3000 matches Loved by Bob, so it strikes Bob's heart at 9:01 and leaves Ann's heart
    // at 9:03 alone.
    const qint64 unheart = react(3000, QStringLiteral("p:1/") + guid, apple_ns(2024, 5, 3, 9, 5), f.bob);
    // Type 3003 is a Laughed removal aimed with "bp:", so part 0. There is no Laughed addition to
    // strike, so it becomes an entry of its own.
    const qint64 lone_removal = react(3003, QStringLiteral("bp:") + guid, apple_ns(2024, 5, 3, 9, 6), f.ann);
    // This target's guid is not in the conversation, and the garbled one below does not parse, so
    // neither adds anything to the target's reactions.
    const qint64 lost =
        react(2001, QStringLiteral("p:0/NOT-IN-THIS-BACKUP"), apple_ns(2024, 5, 3, 9, 7), f.ann);
    const qint64 garbled = react(2002, QStringLiteral("p:zz/") + guid, apple_ns(2024, 5, 3, 9, 8), f.ann);
    const auto messages = f.related_messages();
    ConversationModel model(messages);
    model.resolve_relations();
    ASSERT_TRUE(model.relations_shown());

    const MessageView view = model.view(position(messages, target));
    ASSERT_NE(view.relations, nullptr);
    const auto& by_part = view.relations->reactions;
    // Only parts 1 and 0 have reactions; lost and garbled add no third key.
    ASSERT_EQ(by_part.size(), 2u);
    const std::vector<Reaction>& caption = by_part.at(1);
    // There are three entries, not four, because the removal sets removed_by on Bob's heart
    // instead of adding an entry. The order is by date: heart at 9:01, like at 9:02, Ann's heart
    // at 9:03.
    ASSERT_EQ(caption.size(), 3u);
    EXPECT_EQ(caption[0].kind, ReactionKind::Loved);
    EXPECT_EQ(caption[0].added_by, position(messages, heart));
    EXPECT_EQ(caption[0].removed_by, position(messages, unheart)) << "Bob took his heart back";
    EXPECT_EQ(caption[1].added_by, position(messages, like));
    EXPECT_EQ(caption[2].added_by, position(messages, other_heart));
    EXPECT_EQ(caption[2].removed_by, NO_ROW) << "Ann's heart stands";
    const std::vector<Reaction>& picture = by_part.at(0);
    // The picture list is in time order: the emoji at 9:04, then the standalone removal at 9:06,
    // which has added_by NO_ROW.
    ASSERT_EQ(picture.size(), 2u);
    EXPECT_EQ(picture[0].kind, ReactionKind::Emoji);
    EXPECT_EQ(picture[0].emoji, QStringLiteral("🔥"));
    EXPECT_EQ(picture[0].added_by, position(messages, on_picture));
    EXPECT_EQ(picture[1].kind, ReactionKind::Laughed);
    EXPECT_EQ(picture[1].added_by, NO_ROW);
    EXPECT_EQ(picture[1].removed_by, position(messages, lone_removal));

    const MessageView lost_view = model.view(position(messages, lost));
    ASSERT_NE(lost_view.reaction, nullptr);
    // It parsed, so it is readable, but nothing in the rows matches its guid. target_row stays
    // NO_ROW while the guid is kept for display.
    EXPECT_TRUE(lost_view.reaction->readable);
    EXPECT_EQ(lost_view.reaction->target_row, NO_ROW);
    EXPECT_EQ(lost_view.reaction->target.guid, QStringLiteral("NOT-IN-THIS-BACKUP"));
    const MessageView garbled_view = model.view(position(messages, garbled));
    ASSERT_NE(garbled_view.reaction, nullptr);
    EXPECT_FALSE(garbled_view.reaction->readable);
    // A reaction's own view points back at the index of the message it names.
    EXPECT_EQ(model.view(position(messages, heart)).reaction->target_row, position(messages, target));
}

// A reply knows the first message of its thread; edits keep every earlier version, oldest first across
// parts; an unsend is known from its date, from the unsent parts or from an edit that emptied the
// message; an effect has its name.
TEST_F(RelationsModel, RepliesHistoriesAndEffects) {
    const qint64 root = f.add(QStringLiteral("root"), apple_ns(2024, 5, 3, 9, 0));
    const QString root_guid = f.guid(root);
    // The part "0:0:4" resolves to part 0 through reply_part, and the guid to the root's index.
    const qint64 reply = f.add_spec({.text = QStringLiteral("reply"),
                                     .date = apple_ns(2024, 5, 3, 9, 1),
                                     .handle_id = f.ann,
                                     .thread_originator_guid = root_guid,
                                     .thread_originator_part = QStringLiteral("0:0:4")});
    // The guid matches no row, yet reply is still set, with original_row NO_ROW.
    const qint64 orphan = f.add_spec({.text = QStringLiteral("answer to a lost message"),
                                      .date = apple_ns(2024, 5, 3, 9, 2),
                                      .handle_id = f.ann,
                                      .thread_originator_guid = QStringLiteral("GONE")});
    const double t0 = 736419600; // 2024-05-03 in Apple seconds, about
    const qint64 edited =
        f.add_spec({.text = QStringLiteral("\uFFFCthird"),
                    .date = apple_ns(2024, 5, 3, 9, 3),
                    .handle_id = f.ann,
                    .message_summary_info = test::message_summary_info(
                        {{1,
                          {{QStringLiteral("first"), t0 + 10},
                           {QStringLiteral("second"), t0 + 30},
                           {QStringLiteral("third"), t0 + 50}}},
                         {0, {{QStringLiteral("picture note"), t0 + 20}, {QString(), t0 + 40}}}}),
                    .date_edited = (qint64(t0) + 50) * 1000000000LL});
    const qint64 retracted = f.add_spec({.date = apple_ns(2024, 5, 3, 9, 4),
                                         .is_from_me = true,
                                         .date_retracted = (qint64(t0) + 60) * 1000000000LL});
    // There is no history, only unsent part 1, so the message counts as unsent with no unsent_at
    // date.
    const qint64 part_gone = f.add_spec({.text = QStringLiteral("kept"),
                                         .date = apple_ns(2024, 5, 3, 9, 5),
                                         .handle_id = f.ann,
                                         .message_summary_info = test::message_summary_info({}, {1})});
    // Its only part's newest version is empty, so the edit that emptied it counts as an unsend,
    // and unsent_at is date_edited.
    const qint64 emptied = f.add_spec({.date = apple_ns(2024, 5, 3, 9, 6),
                                       .handle_id = f.ann,
                                       .message_summary_info = test::message_summary_info(
                                           {{0, {{QStringLiteral("oops"), t0 + 70}, {QString(), t0 + 80}}}}),
                                       .date_edited = (qint64(t0) + 80) * 1000000000LL});
    const qint64 slam =
        f.add_spec({.text = QStringLiteral("boom"),
                    .date = apple_ns(2024, 5, 3, 9, 7),
                    .handle_id = f.ann,
                    .expressive_send_style_id = QStringLiteral("com.apple.MobileSMS.expressivesend.impact")});
    // An unreadable summary is flagged rather than dropped, and the row keeps its stored text.
    const qint64 broken = f.add_spec({.text = QStringLiteral("as stored"),
                                      .date = apple_ns(2024, 5, 3, 9, 8),
                                      .handle_id = f.ann,
                                      .message_summary_info = QByteArray("not a plist")});
    const auto messages = f.related_messages();
    ConversationModel model(messages);
    model.resolve_relations();
    const auto relations = [&](qint64 id) { return model.view(position(messages, id)).relations; };

    // Being replied to puts nothing on the original, so the root has no relations at all.
    EXPECT_EQ(relations(root), nullptr);
    ASSERT_NE(relations(reply), nullptr);
    ASSERT_TRUE(relations(reply)->reply);
    EXPECT_EQ(relations(reply)->reply->original_row, position(messages, root));
    EXPECT_EQ(relations(reply)->reply->part, 0);
    ASSERT_TRUE(relations(orphan)->reply);
    EXPECT_EQ(relations(orphan)->reply->original_row, NO_ROW);

    const MessageRelations* history = relations(edited);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(
        texts(history->earlier_versions),
        (QStringList{QStringLiteral("first"), QStringLiteral("picture note"), QStringLiteral("second")}));
    EXPECT_EQ(history->edited_at, (qint64(t0) + 50) * 1000000000LL);
    // Part 0 was emptied, but part 1 still reads "third", so the message as a whole is not unsent.
    EXPECT_FALSE(history->unsent) << "one part emptied, the other still has text";

    ASSERT_NE(relations(retracted), nullptr);
    EXPECT_TRUE(relations(retracted)->unsent);
    // date_retracted alone marks an unsend and supplies its time.
    EXPECT_EQ(relations(retracted)->unsent_at, (qint64(t0) + 60) * 1000000000LL);
    EXPECT_TRUE(relations(part_gone)->unsent);
    EXPECT_EQ(relations(part_gone)->unsent_parts, std::vector<int>{1});
    EXPECT_FALSE(relations(part_gone)->unsent_at);
    EXPECT_TRUE(relations(emptied)->unsent);
    EXPECT_EQ(relations(emptied)->unsent_at, (qint64(t0) + 80) * 1000000000LL);
    EXPECT_EQ(texts(relations(emptied)->earlier_versions), QStringList{QStringLiteral("oops")});

    EXPECT_EQ(relations(slam)->effect, QStringLiteral("Slam"));
    ASSERT_NE(relations(broken), nullptr);
    // relations is non-null only to carry summary_malformed; no versions are invented.
    EXPECT_TRUE(relations(broken)->summary_malformed);
    EXPECT_TRUE(relations(broken)->earlier_versions.empty());
}

// Records read without their relation columns, or from a database that has none, carry nothing.
TEST(RelationsModelPlain, NothingWithoutTheColumns) {
    // Both layouts are read with f.messages(), the plain reader. resolve_relations then finds
    // nothing, even on Ios18 where the reaction row exists.
    for (const test::SmsSchema schema : {test::SmsSchema::Ios9, test::SmsSchema::Ios18}) {
        test::ConversationFixture f(schema);
        const qint64 target = f.add(QStringLiteral("hi"), apple_ns(2024, 5, 3, 9, 0));
        f.add_spec({.date = apple_ns(2024, 5, 3, 9, 1),
                    .handle_id = f.bob,
                    .associated_message_type = 2000,
                    .associated_message_guid = QStringLiteral("p:0/") + f.guid(target)});
        const auto plain = f.messages();
        ConversationModel model(plain);
        model.resolve_relations();
        EXPECT_FALSE(model.relations_shown());
        EXPECT_EQ(model.view(0).relations, nullptr);
        // Only the Ios9 layout is also read with related_messages. It lacks the columns, so guid
        // comes back empty and links null, and no reaction can be matched.
        if (schema == test::SmsSchema::Ios9) {
            const auto related = f.related_messages();
            EXPECT_TRUE(related[0].guid.isEmpty()) << "an old layout is read as without relations";
            EXPECT_EQ(related[1].links, nullptr);
        }
    }
}

} // namespace
} // namespace qb
