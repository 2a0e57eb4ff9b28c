#pragma once

// What a message's balloon payload says: the preview of a shared link, or the card an iMessage app put
// in the conversation (a payment, a location, Check In, Find My, a poll, a handwritten or Digital Touch
// message, any other app). Messages keeps these as a keyed archive in "payload_data", with pictures in
// the message's ".pluginPayloadAttachment" files; this unit turns one into a plain record that the
// transcript's renderers show. Nothing is fetched: a card holds only what the database stored.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace qb {

// Payloads larger than this are not read; a link preview with its pictures inline is a few hundred
// kilobytes.
inline constexpr qsizetype MESSAGE_PAYLOAD_MAX_BYTES = 8 * 1024 * 1024;

// The balloon providers Messages names in "balloon_bundle_id".
inline const QString URL_BALLOON_PROVIDER = QStringLiteral("com.apple.messages.URLBalloonProvider");
inline const QString HANDWRITING_PROVIDER = QStringLiteral("com.apple.Handwriting.HandwritingProvider");
inline const QString DIGITAL_TOUCH_PROVIDER = QStringLiteral("com.apple.DigitalTouchBalloonProvider");
// An iMessage app: this, the developer's team and the app extension's bundle identifier, ":"-separated.
inline const QString APP_EXTENSION_PREFIX =
    QStringLiteral("com.apple.messages.MSMessageExtensionBalloonPlugin:");

enum class CardKind { Link, Location, ApplePay, CheckIn, FindMy, Poll, DigitalTouch, Handwriting, App };

// "link", "location", "apple_pay", "check_in", "find_my", "poll", "digital_touch", "handwriting", "app".
QString card_kind_name(CardKind kind);

// A picture the card shows: one of the message's payload attachments (by its place among them, in
// attachment order), or bytes the payload carries itself.
struct CardPicture {
    std::optional<int> attachment_index;
    QByteArray data;   // inline bytes, when the payload holds the picture itself
    QString mime_type; // as the payload gives it; may be empty
    bool empty() const { return !attachment_index && data.isEmpty(); }
};

struct PollOption {
    QString text;
    std::optional<qint64> votes;
};

struct MessageCard {
    CardKind kind = CardKind::App;
    QString bundle_id; // "balloon_bundle_id" as stored
    QString app_name;  // the app as the payload names it, else as known, else from its identifier
    // Headline and body: a link's title and summary, a place's name, a payment's or check-in's line, a
    // poll's question, an app's summary line. Never cut here.
    QString title;
    QString summary;
    QString site_name;
    QString url;          // the address shown (http and https only)
    QString original_url; // the address as it was first shared, when it differs
    // The caption lines an app card carries, in the order the card shows them, empty ones left out.
    QStringList captions;
    // Further labelled facts (a song's artist, an app's genre, a place's address parts).
    std::vector<std::pair<QString, QString>> details;
    // A payment: the amount as written ("265", "1,234.56"), its currency ("$", "EUR"), "sent",
    // "requested" or "received" (empty when the card does not say).
    QString amount;
    QString currency;
    QString payment_action;
    // A place.
    QString address;
    std::optional<double> latitude;
    std::optional<double> longitude;
    // A poll.
    std::vector<PollOption> poll_options;
    // Pictures.
    CardPicture image;
    CardPicture icon;
};

// The card for a message with this balloon bundle identifier and payload. Absent when there is nothing
// to show: no bundle identifier, or a payload that is needed and does not parse (the caller counts it and
// shows the message as before). A handwritten or Digital Touch message has a card whatever its payload
// holds, since its drawing is not an archive; an app whose payload is missing is named by its card.
// Never throws; reads at most MESSAGE_PAYLOAD_MAX_BYTES of the payload.
std::optional<MessageCard> decode_message_card(const QString& bundle_id, QByteArrayView payload);

// The card in one line of plain text, as the message table shows it: "Link preview: {title} — {url}",
// "Apple Pay: Sent $265 with Apple Pay.", "Location: Cherry Cove, ... (33.450858, -118.508212)", ...
QString card_text(const MessageCard& card);

// Whether decode_message_card needs the payload for this bundle identifier, i.e. whether a payload that
// does not parse is a failure rather than expected.
bool card_needs_payload(const QString& bundle_id);

// The app a bundle identifier names, from the table of known apps; an unknown one by the last part of
// its identifier that is not a generic word ("com.example.chess.MessagesExtension" gives "chess").
QString app_name_for_bundle(const QString& bundle_id);

// Coordinates in a map address's "ll" (or "q", "sll", "daddr") parameter, when they are two numbers in
// range.
std::optional<std::pair<double, double>> coordinates_from_map_url(const QString& url);

} // namespace qb
