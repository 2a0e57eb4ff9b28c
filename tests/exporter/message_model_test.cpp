/*
 * Tests how ConversationModel loads attachments. A ConversationFixture builds a conversation with
 * messages and attachments, including one attachment in another chat. The fixture's message
 * records are wrapped in a model, and load_attachments is handed an opened database. Views carry
 * no attachments until that call. Afterwards each view lists its own attachments in row-id order.
 * When the join table is gone, every view is marked as failed and left empty.
 */
#include "export_fixture.h"
#include "exporter/message_model.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

// Reduces a view to its attachments' transfer names in stored order, with "?" for a missing name,
// so one list comparison checks count, order and content.
QStringList names(const MessageView& view) {
    QStringList out;
    for (const AttachmentRecord& a : view.attachments) {
        out << a.transfer_name.value_or(QStringLiteral("?"));
    }
    return out;
}

// One query gathers the attachments of the whole conversation: each message gets its own, in row order,
// and rows of another chat whose message ids lie in between are left out.
TEST(ConversationModel, AttachmentsOfEachMessageInOneQuery) {
    test::ConversationFixture f;
    // A second chat whose message is added between ours, so its row id lies inside our range and
    // only a per-chat filter keeps its attachment out.
    const qint64 other_chat = f.builder().add_chat(QStringLiteral("+15550000000"), {}, {f.ann});
    const qint64 first = f.add(QStringLiteral("two files"), apple_ns(2024, 3, 5, 9, 0));
    const qint64 elsewhere = f.builder().add_message(other_chat, {.text = QStringLiteral("not ours")});
    const qint64 none = f.add(QStringLiteral("no files"), apple_ns(2024, 3, 5, 9, 1));
    // An empty text still makes a message that can own an attachment.
    const qint64 last = f.add(QString(), apple_ns(2024, 3, 5, 9, 2));
    const qint64 b = f.attach(first, {QStringLiteral("~/b"), {}, QStringLiteral("b.jpg"), 1});
    f.attach(elsewhere, {QStringLiteral("~/x"), {}, QStringLiteral("other chat.jpg"), 1});
    f.attach(last, {QStringLiteral("~/c"), {}, QStringLiteral("c.pluginPayloadAttachment"), 1});
    // Joined out of row order: the attachment with the lower row id comes first all the same.
    const qint64 a = f.builder().add_attachment(0, {QStringLiteral("~/a"), {}, QStringLiteral("a.mov"), 1});
    f.builder().join_attachment(first, a);
    // Guards the premise: if b did not have the lower row id, expecting b before a would no longer
    // show row order winning over join order.
    ASSERT_LT(b, a);

    const auto messages = f.messages();
    ConversationModel model(messages);
    // The views are empty before load_attachments runs, and they are not marked failed at that
    // point.
    EXPECT_TRUE(model.view(0).attachments.empty()) << "nothing until they are loaded";
    model.load_attachments(f.open());
    const std::map<qint64, QStringList> expected = {
        {first, {QStringLiteral("b.jpg"), QStringLiteral("a.mov")}},
        {none, {}},
        {last, {QStringLiteral("c.pluginPayloadAttachment")}},
    };
    ASSERT_EQ(model.size(), expected.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        const MessageView view = model.view(messages[i]);
        EXPECT_EQ(view.index, i);
        EXPECT_FALSE(view.attachments_failed);
        // The map lookup fails loudly with at() if the model reports a message id the fixture
        // never made.
        EXPECT_EQ(names(view), expected.at(messages[i].message_id)) << messages[i].message_id;
    }
}

TEST(ConversationModel, UnreadableAttachmentTablesMarkEveryMessage) {
    test::ConversationFixture f;
    f.add(QStringLiteral("a"), apple_ns(2024, 3, 5, 9, 0));
    f.add(QStringLiteral("b"), apple_ns(2024, 3, 5, 9, 1));
    const auto messages = f.messages();
    ConversationModel model(messages);
    // With the join table dropped, the one conversation-wide query cannot run, so the failure
    // lands on every message rather than on some.
    model.load_attachments(f.damage(QStringLiteral("DROP TABLE message_attachment_join")));
    for (std::size_t i = 0; i < model.size(); ++i) {
        EXPECT_TRUE(model.view(i).attachments_failed);
        EXPECT_TRUE(model.view(i).attachments.empty());
    }
}

} // namespace
} // namespace qb
