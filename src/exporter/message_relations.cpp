/*
 * Small decoders for the fields by which one message row refers to another. They give the reaction
 * kind and removal flag from a numeric type, the target guid and part of a reaction, the part a
 * reply names, a display name for a send effect identifier, and the glyph shown for each reaction
 * kind. Malformed input gives nullopt, 0 or a fallback name rather than an error.
 */
#include "exporter/message_relations.h"

#include <QHash>

namespace qb {

std::optional<ReactionType> reaction_type(qint64 type) {
    // Indexed by the type minus its base, so the order must match the offsets 0 to 7 of both
    // blocks.
    static constexpr ReactionKind kinds[] = {
        ReactionKind::Loved,      ReactionKind::Liked,      ReactionKind::Disliked, ReactionKind::Laughed,
        ReactionKind::Emphasized, ReactionKind::Questioned, ReactionKind::Emoji,    ReactionKind::Sticker};
    for (const qint64 base : {2000, 3000}) {
        if (type >= base && type < base + 8) {
            // E.g. 3003 falls in the second block at offset 3: Laughed, with removal true; 2008
            // and 1999 fall in neither block.
            return ReactionType{kinds[type - base], base == 3000};
        }
    }
    return std::nullopt;
}

std::optional<ReactionTarget> parse_reaction_target(const QString& value) {
    ReactionTarget target;
    if (value.startsWith(QLatin1String("p:"))) {
        const qsizetype slash = value.indexOf(u'/');
        bool ok = false;
        // slash > 2 requires at least one character between "p:" and the slash; e.g. "p:1/ABC"
        // gives part 1 and guid "ABC", while "p:/ABC" or a value without a slash (indexOf gives
        // -1) yields -1 and is rejected.
        const int part = slash > 2 ? value.mid(2, slash - 2).toInt(&ok) : -1;
        if (!ok || part < 0 || part > 9999) {
            return std::nullopt;
        }
        target.part = part;
        target.guid = value.mid(slash + 1);
    } else if (value.startsWith(QLatin1String("bp:"))) {
        target.guid = value.mid(3);
    } else {
        target.guid = value;
    }
    // A guid is one word of letters, digits and a few separators; anything else is not one.
    const bool word = std::all_of(target.guid.begin(), target.guid.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.' || c == u':' || c == u'+' ||
               c == u'@' || c == u';';
    });
    if (target.guid.isEmpty() || !word || target.guid.contains(u'/')) {
        return std::nullopt;
    }
    return target;
}

int reply_part(const QString& value) {
    bool ok = false;
    // Only the text before the first colon counts; e.g. "2:0:15" and "2" both give 2, while "",
    // "x:1" or a number above 9999 give 0.
    const int part = value.section(u':', 0, 0).toInt(&ok);
    return ok && part >= 0 && part <= 9999 ? part : 0;
}

QString effect_name(const QString& id) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("com.apple.MobileSMS.expressivesend.impact"), QStringLiteral("Slam")},
        {QStringLiteral("com.apple.MobileSMS.expressivesend.loud"), QStringLiteral("Loud")},
        {QStringLiteral("com.apple.MobileSMS.expressivesend.gentle"), QStringLiteral("Gentle")},
        {QStringLiteral("com.apple.MobileSMS.expressivesend.invisibleink"), QStringLiteral("Invisible Ink")},
        {QStringLiteral("com.apple.messages.effect.CKHappyBirthdayEffect"), QStringLiteral("Balloons")},
        {QStringLiteral("com.apple.messages.effect.CKConfettiEffect"), QStringLiteral("Confetti")},
        {QStringLiteral("com.apple.messages.effect.CKEchoEffect"), QStringLiteral("Echo")},
        {QStringLiteral("com.apple.messages.effect.CKFireworksEffect"), QStringLiteral("Fireworks")},
        {QStringLiteral("com.apple.messages.effect.CKSparklesEffect"), QStringLiteral("Celebration")},
        {QStringLiteral("com.apple.messages.effect.CKLasersEffect"), QStringLiteral("Lasers")},
        {QStringLiteral("com.apple.messages.effect.CKHeartEffect"), QStringLiteral("Love")},
        {QStringLiteral("com.apple.messages.effect.CKShootingStarEffect"), QStringLiteral("Shooting Star")},
        {QStringLiteral("com.apple.messages.effect.CKSpotlightEffect"), QStringLiteral("Spotlight")},
    };
    // An unknown identifier falls back to its last dot-separated component, e.g.
    // "com.example.Custom" gives "Custom"; one without a dot comes back whole, trimmed.
    const QString trimmed = id.trimmed();
    const auto found = names.constFind(trimmed);
    return found != names.constEnd() ? *found : trimmed.section(u'.', -1);
}

QString reaction_glyph(ReactionKind kind, const QString& emoji) {
    switch (kind) {
    case ReactionKind::Loved:
        return QStringLiteral("\u2764\uFE0F");
    case ReactionKind::Liked:
        return QStringLiteral("\U0001F44D");
    case ReactionKind::Disliked:
        return QStringLiteral("\U0001F44E");
    case ReactionKind::Laughed:
        return QStringLiteral("\U0001F602");
    case ReactionKind::Emphasized:
        return QStringLiteral("\u203C\uFE0F");
    case ReactionKind::Questioned:
        return QStringLiteral("\u2753");
    case ReactionKind::Emoji:
        return emoji;
    case ReactionKind::Sticker:
        // A sticker has no glyph and falls through to the empty return below.
        break;
    }
    return {};
}

} // namespace qb
