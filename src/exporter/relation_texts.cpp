/*
 * Turns reactions and the messages they point at into the short phrases that the transcript and
 * the table show. When a reaction row points at a message in the conversation, its target is read
 * through the model's view of that row. Otherwise, the quoted part of the reaction row's own
 * fallback text is used. Added and removed tapbacks get separate verbs and nouns, and quotations
 * are shortened to a fixed length.
 */
#include "exporter/relation_texts.h"

#include "exporter/transcript_attachments.h"

namespace qb {

namespace {

// The limit counts UTF-16 code units as QString sizes them, so an emoji uses two of the 100.
constexpr qsizetype QUOTE_CHARACTERS = 100;
const QString NOT_IN_BACKUP = QStringLiteral("a message that is not in this backup");

// The noun of a removed tapback, as the phone words a removal.
QString removed_thing(const ReactionRow& reaction) {
    // Sticker leaves the switch and reaches the shared return below, as does any kind value not
    // listed.
    switch (reaction.type.kind) {
    case ReactionKind::Loved:
        return QStringLiteral("a heart");
    case ReactionKind::Liked:
        return QStringLiteral("a like");
    case ReactionKind::Disliked:
        return QStringLiteral("a dislike");
    case ReactionKind::Laughed:
        return QStringLiteral("a laugh");
    case ReactionKind::Emphasized:
        return QStringLiteral("an exclamation");
    case ReactionKind::Questioned:
        return QStringLiteral("a question mark");
    case ReactionKind::Emoji:
        // An emoji reaction whose emoji is empty gets a generic noun instead of an empty one.
        return reaction.emoji.isEmpty() ? QStringLiteral("a reaction") : reaction.emoji;
    case ReactionKind::Sticker:
        break;
    }
    return QStringLiteral("a sticker");
}

QString added_verb(const ReactionRow& reaction) {
    switch (reaction.type.kind) {
    case ReactionKind::Loved:
        return QStringLiteral("loved");
    case ReactionKind::Liked:
        return QStringLiteral("liked");
    case ReactionKind::Disliked:
        return QStringLiteral("disliked");
    case ReactionKind::Laughed:
        return QStringLiteral("laughed at");
    case ReactionKind::Emphasized:
        return QStringLiteral("emphasized");
    case ReactionKind::Questioned:
        return QStringLiteral("questioned");
    case ReactionKind::Emoji:
        return reaction.emoji.isEmpty() ? QStringLiteral("reacted to")
                                        : QStringLiteral("reacted %1 to").arg(reaction.emoji);
    case ReactionKind::Sticker:
        break;
    }
    return QStringLiteral("reacted with a sticker to");
}

// The quoted part of the text a reaction row carries for devices that cannot show reactions
// ("Loved “Found the trail”"), or the whole text when it has no quotation.
QString fallback_text(const MessageRecord& row) {
    const QString text = resolved_message_text(row).first;
    // The first opening mark and the last closing mark are taken, so quotes nested inside the
    // quotation stay in it. "Loved “Found the trail”" gives "Found the trail". With only one mark,
    // or a closing mark before the opening one, the whole text is used.
    const qsizetype open = text.indexOf(u'\u201C');
    const qsizetype close = text.lastIndexOf(u'\u201D');
    if (open >= 0 && close > open) {
        return text.mid(open + 1, close - open - 1).trimmed();
    }
    return text.trimmed();
}

} // namespace

QString quotation(const QString& text) {
    QString cut = text;
    cut.replace(u'\n', u' ');
    if (cut.size() > QUOTE_CHARACTERS) {
        qsizetype end = QUOTE_CHARACTERS;
        // If unit 100 is the first half of a surrogate pair, the cut happens one unit earlier. A
        // 99-unit text followed by an emoji keeps 99 units plus "…", so no half character is left.
        if (cut.at(end - 1).isHighSurrogate()) {
            --end;
        }
        cut = cut.left(end) + u'\u2026';
    }
    return u'\u201C' + cut + u'\u201D';
}

QString shown_text(const MessageRecord& message) {
    QString text = resolved_message_text(message).first;
    // Removing the object-replacement characters before trimming makes a message with only
    // attachments come out empty.
    text.remove(QChar(0xFFFC));
    return text.trimmed();
}

QString attachment_names(const MessageView& view) {
    QStringList names;
    for (const AttachmentRecord& attachment : view.attachments) {
        // An attachment is skipped when either its stored name or its transfer name marks it as a
        // plugin payload.
        if (!_is_plugin_payload_name(attachment.filename) &&
            !_is_plugin_payload_name(attachment.transfer_name)) {
            names << attachment_label(attachment);
        }
    }
    return names.isEmpty() ? QStringLiteral("[Attachment]")
                           : QStringLiteral("[Attachment: %1]").arg(names.join(QStringLiteral(", ")));
}

QString reacted_text(const ConversationModel& model, const ReactionRow& reaction, const MessageRecord& row) {
    if (reaction.target_row == NO_ROW) {
        return fallback_text(row);
    }
    const MessageView target = model.view(reaction.target_row);
    const QString text = shown_text(*target.record);
    // Attachment names replace the text only when the text is empty and attachments exist. A
    // message with neither gives an empty string.
    return text.isEmpty() && !target.attachments.empty() ? attachment_names(target) : text;
}

QString reaction_verb(const ReactionRow& reaction) {
    return reaction.type.removal ? QStringLiteral("removed %1 from").arg(removed_thing(reaction))
                                 : added_verb(reaction);
}

QString reaction_cell(const ReactionRow& reaction, const QString& reacted) {
    // The reacted text takes precedence. Without it, a reaction whose target row is NO_ROW is
    // described as not in this backup.
    const QString target = !reacted.isEmpty()              ? quotation(reacted)
                           : reaction.target_row == NO_ROW ? NOT_IN_BACKUP
                                                           : QStringLiteral("a message");
    if (reaction.type.removal) {
        return QStringLiteral("[Removed %1 from %2]").arg(removed_thing(reaction), target);
    }
    // An added sticker shows no target, while a removed sticker was already handled above and
    // still names one.
    if (reaction.type.kind == ReactionKind::Sticker) {
        return QStringLiteral("[Sticker]");
    }
    QString kind = reaction.type.kind == ReactionKind::Emoji ? reaction.emoji : added_verb(reaction);
    if (!kind.isEmpty()) {
        // Only the first UTF-16 unit is uppercased, so "loved" becomes "Loved" and an emoji stays
        // as it is.
        kind[0] = kind[0].toUpper();
    }
    return QStringLiteral("[%1 %2]").arg(kind, target);
}

} // namespace qb
