// The card of a link preview or an app message inside its bubble.
#include "common/text.h"
#include "exporter/card_picture.h"
#include "exporter/transcript_render.h"

#include <QUrl>

namespace qb {

// The class names match those written below. The icon's class cardicon has no rule of its own and
// is sized by .cardapp img. break-inside:avoid keeps a card from splitting across printed pages.
const char CARD_STYLESHEET[] =
    ".card{margin:6px 0;max-width:600px;border:1px solid #d8dde6;border-radius:12px;background:#fff;"
    "color:#171717;overflow:hidden;break-inside:avoid}"
    ".cardimg{display:block;max-width:100%;max-height:600px}"
    ".cardbody{padding:8px 10px}"
    ".cardapp{font-size:11px;color:#5f6b7a;display:flex;align-items:center;gap:6px}"
    ".cardapp img{width:16px;height:16px;border-radius:3px}"
    ".cardtitle{font-weight:700;margin-top:2px}"
    ".cardtext{font-size:12px;margin-top:2px;white-space:pre-wrap}"
    ".cardamount{font-size:20px;font-weight:700}"
    ".cardurl{display:block;font-size:11px;color:#0b63c9;margin-top:4px;overflow-wrap:anywhere}"
    ".transcription{font-size:12px;font-style:italic;margin-top:4px}"
    ".duration{font-size:11px;opacity:.8}";

namespace {

// A link preview's summary is cut here, as Messages shows only its first lines.
constexpr qsizetype SUMMARY_CHARS = 300;

// Text no longer than chars UTF-16 units is returned unchanged. Otherwise the first chars code
// points are kept; if they are the whole text, it is still returned whole. For example, 301 units
// holding one surrogate pair are 300 code points and come back whole. A longer text is trimmed and
// gets an ellipsis.
QString cut(const QString& text, qsizetype chars) {
    if (text.size() <= chars) {
        return text;
    }
    const QString head = left_code_points(text, chars);
    return head.size() < text.size() ? head.trimmed() + u'\u2026' : text;
}

// The line above the card's title: which app, site or kind of content it is.
QString card_heading(const MessageCard& card) {
    switch (card.kind) {
    case CardKind::Link:
        if (!card.site_name.isEmpty()) {
            return card.site_name;
        }
        // With no site name, the host of url, or of original_url when url is empty, is used; an
        // unparsable address gives an empty heading.
        return QUrl(card.url.isEmpty() ? card.original_url : card.url).host();
    case CardKind::Location:
        return QStringLiteral("Shared location");
    case CardKind::Handwriting:
        return QStringLiteral("Handwritten message");
    case CardKind::DigitalTouch:
        return QStringLiteral("Digital Touch message");
    case CardKind::Poll:
        return card.app_name.isEmpty() ? QStringLiteral("Poll") : card.app_name;
    // Every other kind shows its app name, which may be empty.
    default:
        return card.app_name;
    }
}

// Empty text writes nothing, so absent fields leave no empty elements.
void text_line(DocumentWriter& out, const char* css_class, const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    out.raw("<div class=\"");
    out.raw(css_class);
    out.raw("\">");
    out.escaped(text);
    out.raw("</div>");
}

// The picture is always embedded as a data URI; with a package link, it is also wrapped in a link
// to the package copy.
void write_picture(DocumentWriter& out, const CardPictureOut& picture, const char* css_class) {
    if (picture.link) {
        out.raw("<a href=\"");
        out.escaped(*picture.link);
        out.raw("\">");
    }
    out.raw("<img class=\"");
    out.raw(css_class);
    out.raw("\" src=\"data:");
    out.escaped(picture.mime_type);
    out.raw(";base64,");
    out.raw(picture.bytes.toBase64());
    out.raw("\">");
    if (picture.link) {
        out.raw("</a>");
    }
}

// The picture at a place among the message's preview data files, or carried in the payload itself.
std::optional<CardPictureOut> picture_for(TranscriptRun& run, const CardPicture& ref,
                                          const std::vector<const AttachmentRecord*>& payload,
                                          const FilteredMessage& item, const QString& sender) {
    // Bytes carried in the payload take precedence over an attachment index. If they are present
    // but not a picture, there is no fallback to the file.
    if (!ref.data.isEmpty()) {
        if (const auto picture = card_picture(ref.data)) {
            return CardPictureOut{picture->bytes, picture->mime_type, std::nullopt};
        }
        return std::nullopt;
    }
    // No index, attachments turned off, or an index past the payload files gives no picture.
    if (!ref.attachment_index || !run.options.include_attachments ||
        static_cast<std::size_t>(*ref.attachment_index) >= payload.size()) {
        return std::nullopt;
    }
    return run.attachments.card_picture(*payload[static_cast<std::size_t>(*ref.attachment_index)], item,
                                        sender);
}

// What each kind of card says beyond its title.
void write_card_facts(DocumentWriter& out, const MessageCard& card, bool has_picture) {
    // Lines come in a fixed order: the cut summary, captions, details, location, poll options,
    // then the drawing note.
    text_line(out, "cardtext", cut(card.summary, SUMMARY_CHARS));
    for (const QString& caption : card.captions) {
        text_line(out, "cardtext", caption);
    }
    for (const auto& [label, value] : card.details) {
        text_line(out, "cardtext", label + QStringLiteral(": ") + value);
    }
    if (card.kind == CardKind::Location) {
        text_line(out, "cardtext", card.address);
        // Coordinates appear, to six decimals, only when both are present.
        if (card.latitude && card.longitude) {
            text_line(out, "cardtext",
                      QStringLiteral("%1, %2").arg(QString::number(*card.latitude, 'f', 6),
                                                   QString::number(*card.longitude, 'f', 6)));
        }
    }
    for (const PollOption& option : card.poll_options) {
        // A vote count of 0 is still shown as 0 vote(s); only an absent count leaves the option's
        // text alone.
        text_line(out, "cardtext",
                  option.votes
                      ? QStringLiteral("%1 \u2014 %2 vote(s)").arg(option.text, count_text(*option.votes))
                      : option.text);
    }
    if ((card.kind == CardKind::Handwriting || card.kind == CardKind::DigitalTouch) && !has_picture) {
        text_line(out, "cardtext",
                  QStringLiteral("Apple stores this drawing in a format Quillbrook does not draw; no picture "
                                 "of it was stored in the backup."));
    }
}

} // namespace

void write_card(TranscriptRun& run, const MessageCard& card,
                const std::vector<const AttachmentRecord*>& payload, const FilteredMessage& item,
                const QString& sender) {
    DocumentWriter& out = run.out;
    // The icon is looked up only when there is no image, so a card shows at most one picture and
    // the icon's file is never exported beside an image.
    const std::optional<CardPictureOut> image = picture_for(run, card.image, payload, item, sender);
    const std::optional<CardPictureOut> icon =
        image ? std::nullopt : picture_for(run, card.icon, payload, item, sender);
    out.raw("<div class=\"card\">");
    if (image) {
        write_picture(out, *image, "cardimg");
    }
    out.raw("<div class=\"cardbody\"><div class=\"cardapp\">");
    if (icon) {
        write_picture(out, *icon, "cardicon");
    }
    out.escaped(card_heading(card));
    out.raw("</div>");
    if (card.kind == CardKind::ApplePay && !card.amount.isEmpty()) {
        // "$265", but "100 USD": a sign goes before the number, a code after it.
        const bool code = card.currency.size() == 3 && card.currency.at(0).isLetter();
        text_line(out, "cardamount", code ? card.amount + u' ' + card.currency : card.currency + card.amount);
    }
    text_line(out, "cardtitle", card.title);
    write_card_facts(out, card, image.has_value());
    // card.url is shown when set, otherwise original_url.
    const QString url = card.url.isEmpty() ? card.original_url : card.url;
    if (!url.isEmpty()) {
        out.raw("<a class=\"cardurl\" href=\"");
        out.escaped(url);
        out.raw("\">");
        out.escaped(url);
        out.raw("</a>");
    }
    out.raw("</div></div>");
    // A card is counted each time it is written.
    ++run.counts.cards;
}

} // namespace qb
