/*
 * Turns a message's balloon bundle identifier and its keyed-archive payload into a MessageCard,
 * and renders a card as one line of text. decode_message_card gets the kind from kind_for_bundle
 * and then takes one of three paths. Drawings get a card that points at the first payload
 * attachment. Link previews are read from the link metadata and its nested specializations. App
 * cards are read from the template dictionary, with extra handling for payments, Check In and
 * polls. The KNOWN_APPS table supplies both kinds and display names, and GENERIC_PARTS lets
 * app_name_for_bundle name an unknown extension; no function keeps state between calls.
 */
#include "exporter/message_card.h"

#include "common/keyed_archive.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace qb {
namespace {

// A poll lists a handful of options; a payload listing more is not shown beyond these.
constexpr qsizetype MAX_POLL_OPTIONS = 100;

using Entries = std::vector<std::pair<QString, QVariant>>;

// One row of the known-app table, matched case-insensitively against the output of extension_id,
// so a plugin identifier and a bare extension identifier find the same row.
struct KnownApp {
    const char* extension_id;
    CardKind kind;
    const char* name;
};

// Apps whose cards Messages users meet most, by the bundle identifier of their message extension.
constexpr KnownApp KNOWN_APPS[] = {
    {"com.apple.PassbookUIService.PeerPaymentMessagesExtension", CardKind::ApplePay, "Apple Pay"},
    {"com.apple.SafetyMonitorApp.SafetyMonitorMessages", CardKind::CheckIn, "Check In"},
    {"com.apple.findmy.FindMyMessagesApp", CardKind::FindMy, "Find My"},
    {"com.apple.messages.Polls", CardKind::Poll, "Polls"},
    {"com.apple.mobileslideshow.PhotosMessagesApp", CardKind::App, "Photos"},
    {"com.apple.icloud.apps.messages.business.extension", CardKind::App, "Business Chat"},
    {"com.apple.Stickers.UserGenerated.MessagesExtension", CardKind::App, "Stickers"},
    {"com.apple.Animoji.StickersApp.MessagesExtension", CardKind::App, "Memoji"},
    {"com.apple.siri.parsec.HashtagImagesApp.HashtagImagesExtension", CardKind::App, "#images"},
    {"com.apple.mobilenotes.SharingExtension", CardKind::App, "Notes"},
    {"com.apple.reminders.RemindersMessagesExtension", CardKind::App, "Reminders"},
    {"com.apple.Music.MessagesExtension", CardKind::App, "Music"},
    {"com.gamerdelights.gamepigeon.ext", CardKind::App, "GamePigeon"},
};

// Parts of an extension's identifier that say nothing about which app it is.
const QStringList GENERIC_PARTS = {
    QStringLiteral("ext"),
    QStringLiteral("extension"),
    QStringLiteral("messages"),
    QStringLiteral("imessage"),
    QStringLiteral("messagesextension"),
    QStringLiteral("imessageextension"),
    QStringLiteral("messagesapp"),
    QStringLiteral("imessageapp"),
    QStringLiteral("messageextension"),
    QStringLiteral("stickers"),
    QStringLiteral("app"),
};

// The bundle identifier of the app extension behind a balloon ("com.example.app.ext" from
// "com.apple.messages.MSMessageExtensionBalloonPlugin:TEAMID:com.example.app.ext"), or the identifier.
QString extension_id(const QString& bundle_id) {
    // section(u':', -1) keeps what follows the last colon, so any team identifier in the middle is
    // dropped; an identifier without the prefix comes back unchanged.
    if (bundle_id.startsWith(APP_EXTENSION_PREFIX)) {
        return bundle_id.section(u':', -1);
    }
    return bundle_id;
}

// Scans the table in order and returns a pointer into the static array, so it stays valid for the
// whole program; null when no row matches.
const KnownApp* known_app(const QString& bundle_id) {
    const QString id = extension_id(bundle_id);
    for (const KnownApp& app : KNOWN_APPS) {
        if (id.compare(QLatin1String(app.extension_id), Qt::CaseInsensitive) == 0) {
            return &app;
        }
    }
    return nullptr;
}

// The order matters: the three fixed providers are compared exactly against the full identifier,
// then the table, then the poll rule, and App is the fallback. For example,
// "com.apple.messages.MSMessageExtensionBalloonPlugin:T:com.apple.SomePolls" matches no row, but
// its last dot segment "SomePolls" contains "poll", so it becomes Poll.
CardKind kind_for_bundle(const QString& bundle_id) {
    if (bundle_id == URL_BALLOON_PROVIDER) {
        return CardKind::Link;
    }
    if (bundle_id == HANDWRITING_PROVIDER) {
        return CardKind::Handwriting;
    }
    if (bundle_id == DIGITAL_TOUCH_PROVIDER) {
        return CardKind::DigitalTouch;
    }
    if (const KnownApp* app = known_app(bundle_id)) {
        return app->kind;
    }
    // Apple's own poll extension has carried more than one name; any extension called a poll is one.
    const QString id = extension_id(bundle_id);
    // Only the last dot-separated segment is searched for "poll", so a "poll" earlier in the
    // identifier does not count.
    if (id.startsWith(QLatin1String("com.apple."), Qt::CaseInsensitive) &&
        id.section(u'.', -1).contains(QLatin1String("poll"), Qt::CaseInsensitive)) {
        return CardKind::Poll;
    }
    return CardKind::App;
}

// Only web addresses become links; anything else a payload names (data:, a bare query) is not shown.
QString web_address(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return {};
    }
    return text.trimmed();
}

// Text with no-break spaces as plain ones, for comparisons (Messages writes "Check\u00a0In").
QString plain_spaces(QString text) {
    text.replace(QChar(0x00A0), u' ');
    text.replace(QChar(0x202F), u' ');
    return text;
}

// The first entry whose key matches exactly (case-sensitively) wins, so a duplicate key later on
// is ignored; the result is empty when the key is absent.
QString entry_text(const KeyedArchive& archive, const Entries& entries, const QString& key) {
    for (const auto& [name, value] : entries) {
        if (name == key) {
            return archive.text_of(value);
        }
    }
    return {};
}

// The pointer refers into entries and stays valid only while that vector lives and is not changed.
const QVariant* entry_value(const Entries& entries, const QString& key) {
    for (const auto& [name, value] : entries) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

// A picture reference: a stand-in naming one of the message's payload attachments, or an image the
// payload holds itself.
CardPicture picture_of(const KeyedArchive& archive, const QVariantMap& object) {
    CardPicture picture;
    if (object.isEmpty()) {
        return picture;
    }
    // The MIME type is read for every non-empty object, even when neither an index nor data is
    // found.
    picture.mime_type = archive.text(object, QStringLiteral("MIMEType"));
    // A substitute index takes precedence: once the index key is present, inline data is never
    // read, even if the index is out of range and the picture stays empty.
    if (const auto index =
            archive.integer(object, QStringLiteral("richLinkImageAttachmentSubstituteIndex"))) {
        // Rejects negative indexes and keeps the cast to int within range; an index outside [0,
        // 10000) leaves attachment_index unset.
        if (*index >= 0 && *index < 10000) {
            picture.attachment_index = static_cast<int>(*index);
        }
    } else if (const auto bytes = archive.data(object, QStringLiteral("data"))) {
        picture.data = *bytes;
    }
    return picture;
}

// The link metadata inside the archive's root: wrapped by Messages' rich link record or the sharing
// wrapper, or the root itself.
QVariantMap link_metadata(const KeyedArchive& archive) {
    const QVariantMap root = archive.object(archive.root());
    // The wrapper keys are tried in order and the first non-empty member wins. If neither is
    // present, the root is used only when it is itself LPLinkMetadata; otherwise an empty map is
    // returned, which decode_message_card treats as no card.
    for (const char* key : {"richLinkMetadata", "metadata"}) {
        const QVariantMap inner = archive.member_object(root, QString::fromLatin1(key));
        if (!inner.isEmpty()) {
            return inner;
        }
    }
    return archive.class_name(root) == QLatin1String("LPLinkMetadata") ? root : QVariantMap();
}

// A postal address from its parts, as an envelope writes it in one line.
QString postal_address(const KeyedArchive& archive, const QVariantMap& parts) {
    // A preformatted address is used first. Otherwise, with street "1 Main St", city "Avalon",
    // state "CA" and postal code "90704" but no country, the result is "1 Main St, Avalon, CA
    // 90704". Blank parts are trimmed to empty and then dropped, so no separators are left
    // dangling.
    const QString formatted = archive.text(parts, QStringLiteral("_formattedAddress"));
    if (!formatted.trimmed().isEmpty()) {
        return formatted.trimmed();
    }
    const auto part = [&](const char* key) {
        return archive.text(parts, QString::fromLatin1(key)).trimmed();
    };
    QStringList state_line{part("_state"), part("_postalCode")};
    state_line.removeAll(QString());
    QStringList pieces{part("_street"), part("_city"), state_line.join(u' '), part("_country")};
    pieces.removeAll(QString());
    return pieces.join(QLatin1String(", "));
}

void apply_map(const KeyedArchive& archive, const QVariantMap& map, MessageCard& card) {
    // This switches the kind to Location even when the card started as a Link; decode_link relies
    // on that to decide whether to read coordinates.
    card.kind = CardKind::Location;
    const QString name = archive.text(map, QStringLiteral("name")).trimmed();
    if (!name.isEmpty()) {
        card.title = name;
    }
    card.address = postal_address(archive, archive.member_object(map, QStringLiteral("addressComponents")));
    if (card.address.isEmpty()) {
        card.address = archive.text(map, QStringLiteral("address")).trimmed();
    }
    // The image is filled only when the card has none yet, so a link's own image takes precedence
    // over the map's.
    if (card.image.empty()) {
        card.image = picture_of(archive, archive.member_object(map, QStringLiteral("image")));
    }
}

// What a specialised preview (a song, an app, a shared document, a place) adds to the card.
void apply_specialization(const KeyedArchive& archive, const QVariantMap& special, MessageCard& card,
                          int depth = 0) {
    // Limits recursion along nested "specialization" members to depths 0 to 3, that is, at most
    // four levels.
    if (special.isEmpty() || depth > 3) {
        return;
    }
    const QString cls = archive.class_name(special);
    if (cls == QLatin1String("LPMapMetadata")) {
        apply_map(archive, special, card);
        return;
    }
    const auto add = [&](const char* label, const char* key) {
        const QString value = archive.text(special, QString::fromLatin1(key)).trimmed();
        if (!value.isEmpty()) {
            card.details.emplace_back(QString::fromLatin1(label), value);
        }
    };
    const QString name = archive.text(special, QStringLiteral("name")).trimmed();
    const QString inner_title = archive.text(special, QStringLiteral("title")).trimmed();
    // A title is taken only when the card has none, and "name" is preferred over "title".
    if (card.title.isEmpty()) {
        card.title = !name.isEmpty() ? name : inner_title;
    }
    // Details are appended in a fixed order; the summary and the artwork fill only fields that are
    // still empty.
    if (cls.startsWith(QLatin1String("LPiTunesMedia"))) {
        add("Artist", "artist");
        add("Album", "album");
        add("Genre", "genre");
        add("Platform", "platform");
        if (card.summary.isEmpty()) {
            card.summary = archive.text(special, QStringLiteral("subtitle")).trimmed();
        }
        if (card.image.empty()) {
            card.image = picture_of(archive, archive.member_object(special, QStringLiteral("artwork")));
        }
    }
    // Added for every class other than a map, whenever the value is not blank.
    add("Application", "application");
    apply_specialization(archive, archive.member_object(special, QStringLiteral("specialization")), card,
                         depth + 1);
}

MessageCard decode_link(const KeyedArchive& archive, const QVariantMap& meta) {
    MessageCard card;
    card.kind = CardKind::Link;
    card.title = archive.text(meta, QStringLiteral("title")).trimmed();
    card.summary = archive.text(meta, QStringLiteral("summary")).trimmed();
    card.site_name = archive.text(meta, QStringLiteral("siteName")).trimmed();
    card.url = web_address(archive.text(meta, QStringLiteral("URL")));
    card.original_url = web_address(archive.text(meta, QStringLiteral("originalURL")));
    if (card.url.isEmpty()) {
        card.url = card.original_url;
    }
    if (card.original_url == card.url) {
        card.original_url.clear();
    }
    card.image = picture_of(archive, archive.member_object(meta, QStringLiteral("image")));
    card.icon = picture_of(archive, archive.member_object(meta, QStringLiteral("icon")));
    for (const char* key : {"specialization", "specialization2"}) {
        apply_specialization(archive, archive.member_object(meta, QString::fromLatin1(key)), card);
    }
    const QVariantMap collaboration = archive.member_object(meta, QStringLiteral("collaborationMetadata"));
    // The collaboration title is used only as a last resort, after both specializations.
    if (card.title.isEmpty()) {
        card.title = archive.text(collaboration, QStringLiteral("title")).trimmed();
    }
    // Coordinates are read only when a map specialization turned the card into a Location.
    if (card.kind == CardKind::Location) {
        if (const auto where = coordinates_from_map_url(card.url.isEmpty() ? card.original_url : card.url)) {
            card.latitude = where->first;
            card.longitude = where->second;
        }
    }
    return card;
}

// The first amount of money a line names: a currency sign and a number ("$265", "€ 12,50"), or a number
// and a currency code or sign ("100 USD", "12,50 €").
bool find_amount(const QString& line, QString& amount, QString& currency) {
    // Two kinds of number are accepted, tried in this order: digits grouped in threes with comma,
    // dot or no-break space separators ("1,234.56"), or plain digits; either may end with one or
    // two decimal places.
    static const QString number =
        QStringLiteral("(\\d{1,3}(?:[,.\\x{00A0}\\x{202F}]\\d{3})+(?:[.,]\\d{1,2})?|\\d+(?:[.,]\\d{1,2})?)");
    static const QString sign = QStringLiteral("([$\\x{20AC}\\x{00A3}\\x{00A5}\\x{20A9}\\x{20B9}\\x{20BD}"
                                               "\\x{20BA}\\x{20AA}\\x{0E3F}\\x{20AB}\\x{20B1}])");
    // Capture 1 is the currency sign and capture 2 the amount, with at most one space between
    // them.
    static const QRegularExpression sign_first(sign + QStringLiteral("[\\s\\x{00A0}]?") + number);
    // mid(1, size-2) removes the outer parentheses of the sign pattern, so its character class can
    // share one new group with a three-capital code. Capture 1 is then the amount and capture 2
    // the sign or code, so "100 USD" gives amount "100" and currency "USD".
    static const QRegularExpression sign_after(number + QStringLiteral("[\\s\\x{00A0}]?(") +
                                               sign.mid(1, sign.size() - 2) +
                                               QStringLiteral("|[A-Z]{3}\\b)"));
    // The sign-first form is tried before the sign-after form, and neither match is anchored, so
    // the first matching run in the line is found.
    if (const QRegularExpressionMatch m = sign_first.match(line); m.hasMatch()) {
        currency = m.captured(1);
        amount = m.captured(2);
        return true;
    }
    if (const QRegularExpressionMatch m = sign_after.match(line); m.hasMatch()) {
        amount = m.captured(1);
        currency = m.captured(2);
        return true;
    }
    return false;
}

// The title and then the captions are scanned in order, and the first line with an amount fills
// both fields. If no line matches, amount and currency stay empty.
void apply_payment(MessageCard& card) {
    QStringList lines{card.title};
    lines += card.captions;
    for (const QString& line : lines) {
        if (find_amount(line, card.amount, card.currency)) {
            break;
        }
    }
    const QString said = plain_spaces(lines.join(u' ')).toLower();
    // The checks go from the most specific to the least: "request" wins over everything else, and
    // "sent you" is tested before "sent", which it contains. So "Sent you $20" counts as received.
    if (said.contains(QLatin1String("request"))) {
        card.payment_action = QStringLiteral("requested");
    } else if (said.contains(QLatin1String("received")) || said.contains(QLatin1String("sent you"))) {
        card.payment_action = QStringLiteral("received");
    } else if (said.contains(QLatin1String("sent")) || said.contains(QLatin1String("sending")) ||
               said.contains(QLatin1String("paid"))) {
        card.payment_action = QStringLiteral("sent");
    }
}

// One poll option: a text, or an object with a text and perhaps a vote count or the list of its voters.
PollOption poll_option(const KeyedArchive& archive, const QVariant& item) {
    // The item's own text comes first. The fields come from a dictionary if there is one,
    // otherwise from the object's members resolved. The text keys are tried in order until one
    // gives non-empty text.
    PollOption option;
    option.text = archive.text_of(item);
    Entries fields = archive.dictionary_of(item);
    if (fields.empty()) {
        const QVariantMap object = archive.object(item);
        for (auto it = object.cbegin(); it != object.cend(); ++it) {
            fields.emplace_back(it.key(), archive.resolve(it.value()));
        }
    }
    for (const char* key : {"text", "title", "name", "label", "option"}) {
        if (option.text.isEmpty()) {
            option.text = entry_text(archive, fields, QString::fromLatin1(key));
        }
    }
    // The first key whose value is a 64-bit integer sets the count; a voters list is counted only
    // when no such number was found, so three voters give votes 3.
    for (const char* key : {"votes", "voteCount", "count"}) {
        const QVariant* count = entry_value(fields, QString::fromLatin1(key));
        if (!option.votes && count != nullptr && count->typeId() == QMetaType::LongLong) {
            option.votes = count->toLongLong();
        }
    }
    if (const QVariant* voters = entry_value(fields, QStringLiteral("voters")); voters && !option.votes) {
        option.votes = archive.array_of(*voters).size();
    }
    option.text = option.text.trimmed();
    return option;
}

// A poll's options, from the first list in the payload that holds some.
std::vector<PollOption> poll_options(const KeyedArchive& archive,
                                     const std::vector<const Entries*>& sources) {
    // Keys are compared in lower case, so "Options" matches too. Sources are searched in order
    // (the root before userInfo). A list whose items all lack text does not end the search, but
    // the first list that yields an option is returned, with options past MAX_POLL_OPTIONS
    // dropped.
    static const QStringList list_keys = {QStringLiteral("options"), QStringLiteral("choices"),
                                          QStringLiteral("items"), QStringLiteral("answers")};
    std::vector<PollOption> options;
    for (const Entries* entries : sources) {
        for (const auto& [name, value] : *entries) {
            if (!list_keys.contains(name.toLower())) {
                continue;
            }
            for (const QVariant& item : archive.array_of(value)) {
                PollOption option = poll_option(archive, item);
                if (!option.text.isEmpty() && static_cast<qsizetype>(options.size()) < MAX_POLL_OPTIONS) {
                    options.push_back(std::move(option));
                }
            }
            if (!options.empty()) {
                return options;
            }
        }
    }
    return options;
}

// The card an app's message template describes: its name, summary line, captions and address.
MessageCard decode_template(const KeyedArchive& archive, const QString& bundle_id) {
    // "ldtext" is the headline, with image-title as the fallback. Caption lines are taken in key
    // order, leaving out blank lines, lines equal to the title and repeats. So with no ldtext and
    // an image-title of "Lunch?", the title becomes "Lunch?" and that line is not repeated as a
    // caption.
    MessageCard card;
    card.kind = kind_for_bundle(bundle_id);
    const Entries root = archive.dictionary_of(archive.root());
    const QVariant* info_value = entry_value(root, QStringLiteral("userInfo"));
    const Entries info = info_value != nullptr ? archive.dictionary_of(*info_value) : Entries();
    card.app_name = entry_text(archive, root, QStringLiteral("an")).trimmed();
    card.url = web_address(entry_text(archive, root, QStringLiteral("URL")));
    const QString summary_line = entry_text(archive, root, QStringLiteral("ldtext")).trimmed();
    const QString image_title = entry_text(archive, info, QStringLiteral("image-title")).trimmed();
    card.title = !summary_line.isEmpty() ? summary_line : image_title;
    for (const char* key : {"image-title", "image-subtitle", "caption", "subcaption", "secondary-subcaption",
                            "tertiary-subcaption"}) {
        const QString line = entry_text(archive, info, QString::fromLatin1(key)).trimmed();
        if (!line.isEmpty() && line != card.title && !card.captions.contains(line)) {
            card.captions << line;
        }
    }
    switch (card.kind) {
    case CardKind::ApplePay:
        apply_payment(card);
        break;
    case CardKind::CheckIn: {
        // "Check In: Ended" says its state after the app's name.
        static const QRegularExpression prefix(QStringLiteral("^check[\\s\\x{00A0}]*in\\s*:\\s*"),
                                               QRegularExpression::CaseInsensitiveOption);
        // The prefix is stripped from the title and from every caption, and captions left empty or
        // equal to the new title are removed; "Check In: Ended" becomes "Ended".
        card.title.remove(prefix);
        for (QString& line : card.captions) {
            line.remove(prefix);
        }
        card.captions.removeAll(card.title);
        card.captions.removeAll(QString());
        break;
    }
    case CardKind::Poll:
        // The question is the card's headline; a poll without a summary line carries it as its caption.
        if (card.title.isEmpty() && !card.captions.isEmpty()) {
            card.title = card.captions.takeFirst();
        }
        // The root's lists are searched before userInfo's.
        card.poll_options = poll_options(archive, {&root, &info});
        break;
    default:
        break;
    }
    // The template's picture travels as the message's first payload attachment.
    card.image.attachment_index = 0;
    return card;
}

} // namespace

// App, and any value not listed, reaches the final return.
QString card_kind_name(CardKind kind) {
    switch (kind) {
    case CardKind::Link:
        return QStringLiteral("link");
    case CardKind::Location:
        return QStringLiteral("location");
    case CardKind::ApplePay:
        return QStringLiteral("apple_pay");
    case CardKind::CheckIn:
        return QStringLiteral("check_in");
    case CardKind::FindMy:
        return QStringLiteral("find_my");
    case CardKind::Poll:
        return QStringLiteral("poll");
    case CardKind::DigitalTouch:
        return QStringLiteral("digital_touch");
    case CardKind::Handwriting:
        return QStringLiteral("handwriting");
    case CardKind::App:
        break;
    }
    return QStringLiteral("app");
}

// The table name comes first, then fixed names for the identifier-based kinds. Otherwise,
// "com.example.chess.MessagesExtension" splits into four parts, "MessagesExtension" is generic in
// lower case and removed, and "chess" remains. The loop always keeps at least one part, so the
// trimmed identifier is returned only when the extension identifier has no non-empty segment.
QString app_name_for_bundle(const QString& bundle_id) {
    if (const KnownApp* app = known_app(bundle_id)) {
        return QString::fromLatin1(app->name);
    }
    switch (kind_for_bundle(bundle_id)) {
    case CardKind::Link:
        return QStringLiteral("Link");
    case CardKind::Handwriting:
        return QStringLiteral("Handwriting");
    case CardKind::DigitalTouch:
        return QStringLiteral("Digital Touch");
    case CardKind::Poll:
        return QStringLiteral("Polls");
    default:
        break;
    }
    QStringList parts = extension_id(bundle_id).split(u'.', Qt::SkipEmptyParts);
    while (parts.size() > 1 && GENERIC_PARTS.contains(parts.last().toLower())) {
        parts.removeLast();
    }
    return parts.isEmpty() ? bundle_id.trimmed() : parts.last();
}

// joined drops empty pieces before joining, so a missing field leaves no stray separator. A
// Location with title "Cherry Cove", no address and both coordinates gives "Location: Cherry Cove
// (33.450858, -118.508212)".
QString card_text(const MessageCard& card) {
    const QString dash = QStringLiteral(" \u2014 ");
    const auto joined = [&](QStringList parts, const QString& separator) {
        parts.removeAll(QString());
        return parts.join(separator);
    };
    QString coordinates;
    // Coordinates are shown only when both are set, each with six decimal places.
    if (card.latitude && card.longitude) {
        coordinates =
            QStringLiteral("(%1, %2)")
                .arg(QString::number(*card.latitude, 'f', 6), QString::number(*card.longitude, 'f', 6));
    }
    QStringList options;
    for (const PollOption& option : card.poll_options) {
        // A vote count, when present, follows the option text in parentheses.
        options << (option.votes ? QStringLiteral("%1 (%2)").arg(option.text).arg(*option.votes)
                                 : option.text);
    }
    const QString url = card.url.isEmpty() ? card.original_url : card.url;
    switch (card.kind) {
    case CardKind::Link:
        return QStringLiteral("Link preview: ") + joined({card.title, card.site_name, url}, dash);
    case CardKind::Location:
        return QStringLiteral("Location: ") +
               joined({joined({card.title, card.address}, QStringLiteral(", ")), coordinates},
                      QStringLiteral(" "));
    case CardKind::Handwriting:
        return QStringLiteral("Handwritten message");
    case CardKind::DigitalTouch:
        return QStringLiteral("Digital Touch message");
    case CardKind::Poll:
        return QStringLiteral("Poll: ") + joined({card.title, options.join(QStringLiteral("; "))}, dash);
    default:
        break;
    }
    // Kinds not handled above, including Apple Pay, Check In and Find My, render as the app name,
    // ": ", and then the title, captions and address joined by dashes. An Apple Pay card titled
    // "Sent $265 with Apple Pay." gives "Apple Pay: Sent $265 with Apple Pay.".
    return joined({card.app_name, joined({card.title, card.captions.join(QStringLiteral("; ")), url}, dash)},
                  QStringLiteral(": "));
}

// Mirrors the branch in decode_message_card, where these two kinds get a card without any archive.
bool card_needs_payload(const QString& bundle_id) {
    const CardKind kind = kind_for_bundle(bundle_id);
    return kind != CardKind::Handwriting && kind != CardKind::DigitalTouch;
}

std::optional<std::pair<double, double>> coordinates_from_map_url(const QString& url) {
    const QUrlQuery query{QUrl(url)};
    // The keys are tried in order, and a key that is missing or malformed does not stop the
    // search. "ll=33.450858,-118.508212" gives that pair, while "q=Cherry Cove" splits into one
    // part and is skipped. Values are fully decoded before splitting.
    for (const char* key : {"ll", "q", "sll", "daddr"}) {
        const QStringList parts =
            query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).split(u',');
        if (parts.size() != 2) {
            continue;
        }
        bool lat_ok = false;
        bool lon_ok = false;
        const double lat = parts[0].trimmed().toDouble(&lat_ok);
        const double lon = parts[1].trimmed().toDouble(&lon_ok);
        if (lat_ok && lon_ok && std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 &&
            std::abs(lon) <= 180) {
            return std::make_pair(lat, lon);
        }
    }
    return std::nullopt;
}

std::optional<MessageCard> decode_message_card(const QString& bundle_id, QByteArrayView payload) {
    // The trimmed identifier is used both to choose the kind and as the stored bundle_id.
    const QString id = bundle_id.trimmed();
    if (id.isEmpty()) {
        return std::nullopt;
    }
    const CardKind kind = kind_for_bundle(id);
    std::optional<KeyedArchive> archive;
    // Parsing is attempted only for a non-empty payload within the limit. A larger payload leaves
    // the archive absent while the payload itself is still non-empty.
    if (!payload.isEmpty() && payload.size() <= MESSAGE_PAYLOAD_MAX_BYTES) {
        archive = KeyedArchive::parse(payload.toByteArray(), MESSAGE_PAYLOAD_MAX_BYTES);
    }
    MessageCard card;
    if (kind == CardKind::Handwriting || kind == CardKind::DigitalTouch) {
        // The drawing is Apple's own binary format, not an archive; its picture, when stored, is the
        // message's first payload attachment.
        card.kind = kind;
        card.image.attachment_index = 0;
    } else if (!archive) {
        // A link without an archive never has a card. Other kinds are rejected only when a payload
        // was present but did not parse or was too large; an empty payload gives a bare card for
        // the app.
        if (kind == CardKind::Link || !payload.isEmpty()) {
            return std::nullopt;
        }
        card.kind = kind; // an app message without a payload: its card names the app
    } else if (kind == CardKind::Link) {
        const QVariantMap meta = link_metadata(*archive);
        if (meta.isEmpty()) {
            return std::nullopt;
        }
        card = decode_link(*archive, meta);
    } else {
        card = decode_template(*archive, id);
    }
    card.bundle_id = id;
    // Links never get an app name: card_text does not use one for them.
    if (card.app_name.isEmpty() && kind != CardKind::Link) {
        card.app_name = app_name_for_bundle(id);
    }
    return card;
}

} // namespace qb
