// Writes a believable sample iPhone backup for trying the program out: a dozen conversations with names
// from an address book, SMS and iMessage, text kept only in the archived body, reactions and rich-link
// previews, a payment, a shared location and an audio message with its transcription, attachments of
// every kind (one that matches two stored files, one missing from the backup) and dates on both sides of
// the summer-time changes; and a group chat with everything the phone shows beside the text: every kind
// of reaction (one taken back, one on a photo's caption, one on a link preview, one to a message that is
// not in the backup), replies in a thread, edits, unsent messages and every send effect.
//
//   qb_make_sample_backup OUTPUT_FOLDER [--encrypted] [--older-format]
//
// The backup goes into OUTPUT_FOLDER/<device id>. With --encrypted the backup is encrypted with a fresh
// password, which is printed; nothing else keeps it. With --older-format it is a backup of an iPhone on
// iOS 9.3.6, with the file index of iOS 4 to 9 (Manifest.mbdb) and its stored files flat beside it (the
// conversations are the same).
#include "support/backup_builder.h"
#include "support/fixtures/address_book_builder.h"
#include "support/fixtures/keyed_archive_builder.h"
#include "support/fixtures/picture_builder.h"
#include "support/fixtures/sms_db_builder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using qb::PlistUid;
using qb::test::AddressBookPerson;
using qb::test::SmsAttachmentSpec;
using qb::test::SmsMessageSpec;

// ---- small but valid files for the attachments ---------------------------------------------------

quint32 crc32(const QByteArray& data) {
    // The 256-entry table is built once, on the first call, from the reflected CRC-32 polynomial
    // that PNG chunk CRCs use; each entry is its index put through eight shift-and-xor steps.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    // The register starts at all ones and is inverted at the end, so an empty input yields 0. Each
    // byte picks a table entry by the low eight bits of the register xor the byte.
    quint32 c = 0xFFFFFFFFU;
    for (const char ch : data) {
        c = table[(c ^ static_cast<quint8>(ch)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFU;
}

// Most significant byte first: be32(0x0102) yields 00 00 01 02. PNG lengths and CRCs and the CAF
// fields below use this order.
QByteArray be32(quint32 v) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    }
    return out;
}

// Least significant byte first, as the WAV header fields need: le16(8000) yields 40 1F. le32
// writes the low half and then the high half.
QByteArray le16(quint32 v) {
    return QByteArray(1, static_cast<char>(v & 0xFF)) + QByteArray(1, static_cast<char>(v >> 8));
}
QByteArray le32(quint32 v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// An RGB PNG painted by the given function.
QByteArray make_png(int width, int height, const std::function<QByteArray(int, int)>& pixel) {
    // Each scanline starts with a zero filter byte and then three bytes per pixel from the
    // callback; 96 by 64 pixels gives 64 × (1 + 288) = 18496 bytes before compression.
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append('\0');
        for (int x = 0; x < width; ++x) {
            raw.append(pixel(x, y));
        }
    }
    // A chunk is its body's length, then the type and the body, then a CRC taken over type and
    // body but not over the length.
    auto chunk = [](const char* type, const QByteArray& body) {
        const QByteArray typed = QByteArray(type) + body;
        return be32(static_cast<quint32>(body.size())) + typed + be32(crc32(typed));
    };
    // Width and height are followed by the fixed remaining header fields, which declare the RGB
    // layout; the callback must therefore return exactly three bytes per pixel.
    const QByteArray header = be32(static_cast<quint32>(width)) + be32(static_cast<quint32>(height)) +
                              QByteArray::fromHex("0802000000");
    // qCompress puts a 4-byte length before its zlib stream, and mid(4) drops it so that IDAT
    // holds only the zlib data. The PNG signature opens the file and an empty IEND closes it.
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", header) +
           chunk("IDAT", qCompress(raw, 9).mid(4)) + chunk("IEND", {});
}

QByteArray sunset_png() {
    // The sun is a disc of squared radius under 150 (about 12 pixels) centred at (60, 40).
    // Elsewhere the sky shades with y: at y = 0 red is 250 and green 120, at y = 63 red is 187 and
    // green 183, so every value stays below 256.
    return make_png(96, 64, [](int x, int y) {
        const bool sun = (x - 60) * (x - 60) + (y - 40) * (y - 40) < 150;
        QByteArray p(3, '\0');
        p[0] = static_cast<char>(sun ? 255 : 250 - y);
        p[1] = static_cast<char>(sun ? 214 : 120 + y);
        p[2] = static_cast<char>(sun ? 90 : 90 + 2 * y + x / 4);
        return p;
    });
}

QByteArray screenshot_png() {
    return make_png(64, 128, [](int x, int y) {
        // A 12-row bar across the top, and in each 24-row band rows 17 to 23 between x 7 and 57,
        // are drawn blue on light grey, like the lines of a list.
        const bool bar = y < 12 || (y % 24 > 16 && x > 6 && x < 58);
        QByteArray p(3, '\0');
        p[0] = static_cast<char>(bar ? 40 : 242);
        p[1] = static_cast<char>(bar ? 120 : 242);
        p[2] = static_cast<char>(bar ? 220 : 247);
        return p;
    });
}

// A one-frame GIF (a single blue pixel scaled by the viewer).
QByteArray tiny_gif() {
    return QByteArray::fromHex(
        "4749463839610100010080000000ff00ffffff21f90401000000002c00000000010001000002024401003b");
}

// One second of a soft tone, as 8 kHz mono 16-bit PCM.
QByteArray tone_wav() {
    QByteArray samples;
    // 8000 samples at 8000 Hz make the one second. The sign flips every 9 samples, which gives a
    // square wave with an 18-sample period, about 444 Hz.
    for (int i = 0; i < 8000; ++i) {
        // An amplitude of 3000 out of 32767 keeps it soft; the cast to quint16 hands the
        // two's-complement bits of negative samples to le16 unchanged.
        const auto v = static_cast<qint16>(3000 * ((i / 9) % 2 == 0 ? 1 : -1));
        samples.append(le16(static_cast<quint16>(v)));
    }
    // The RIFF size counts everything after its own field: 4 for WAVE, 24 for the fmt chunk, 8 for
    // the data header and 16000 sample bytes, 16036 in all. The fmt fields give PCM, one channel,
    // 8000 Hz, 16000 bytes a second, 2-byte frames and 16 bits.
    return QByteArray("RIFF") + le32(36 + samples.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
           le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(samples.size()) + samples;
}

QByteArray reading_list_pdf() {
    // The page's content stream draws Helvetica text at fixed positions; its byte count becomes
    // the /Length of object 4.
    const QByteArray text = "BT /F1 18 Tf 72 720 Td (Book Club reading list) Tj 0 -28 Td /F1 12 Tf "
                            "(1. The Left Hand of Darkness) Tj 0 -18 Td (2. Piranesi) Tj 0 -18 Td "
                            "(3. A Psalm for the Wild-Built) Tj ET";
    // The objects get the numbers 1 to 5 in list order, and the references inside them (2 0 R, 3 0
    // R, 4 0 R, 5 0 R) and the trailer's /Root 1 0 R rely on that order.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Each object's byte offset is recorded before the object is written, for the
        // cross-reference table.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // startxref must give the byte where the "xref" keyword starts, so the size is taken before it
    // is appended.
    const qsizetype xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 is the free head, so
    // /Size is 6 for five objects. Each line is 20 bytes, with the offset padded to 10 digits.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A photo of a plate of lasagna taken holding the phone upright: stored sideways, as the camera's sensor
// sees it, with the turn to show it upright recorded in the file.
QByteArray lasagna_heic() {
    constexpr int WIDTH = 480; // as shown
    // The upright scene is 480 wide and 640 tall. It shows a rectangle of lasagna whose stripes
    // switch colour every 20 rows, on a round plate of radius 200 centred at (240, 330), on a
    // grained table.
    const auto scene = [](int x, int y) -> qb::test::Rgb {
        const int dx = x - 240;
        const int dy = y - 330;
        if (x >= 140 && x < 340 && y >= 250 && y < 410) {
            return (y - 250) / 20 % 2 == 0 ? qb::test::Rgb{196, 64, 36} : qb::test::Rgb{242, 214, 140};
        }
        if (dx * dx + dy * dy < 200 * 200) {
            return {238, 238, 232};
        }
        const int grain = (y / 6 + x / 90) % 3 * 10;
        return {120 + grain, 78 + grain, 46 + grain / 2};
    };
    qb::test::HeicSpec spec;
    // Stored 640 wide and 480 high, the sideways frame; a reader that applies the orientation
    // shows it 480 by 640.
    spec.width = 640;
    spec.height = WIDTH;
    spec.orientation = 6; // a quarter turn clockwise to show
    spec.photo_like = true;
    // The stored pixel (x, y) takes the scene's (479 − y, x). Stored (0, 0) is therefore the
    // upright image's top-right corner, which is where a clockwise quarter turn carries it.
    spec.paint = [&scene](int x, int y) { return scene(WIDTH - 1 - y, x); };
    return qb::test::make_heic(spec);
}

// Container headers as the phone writes them; enough for the file type to be recognised.
QByteArray mov_stub() {
    // Only the leading header carries meaning; 512 zero bytes follow it.
    return QByteArray::fromHex("0000001466747970717420200000000071742020") + QByteArray(512, '\0');
}
// Four seconds of AAC at 44.1 kHz as its packet table counts them; the packets themselves are silence.
QByteArray caf_audio() {
    // After the sample rate come the format name "aac ", zero flags, 0 bytes per packet since
    // packets vary, 1024 frames per packet, one channel and 0 bits per channel.
    const QByteArray desc = QByteArray::fromHex("40e5888000000000") + QByteArray("aac ") + be32(0) + be32(0) +
                            be32(1024) + be32(1) + be32(0);
    // The packet table gives 173 packets and 176400 valid frames (4 × 44100), then 2112 priming
    // and 0 remainder frames. Each 64-bit count is written as two be32 words, the high one zero.
    const QByteArray pakt = be32(0) + be32(173) + be32(0) + be32(176400) + be32(2112) + be32(0);
    // Each chunk header is a four-letter type and a 64-bit size, again two be32 words: 32 for
    // desc, 24 for pakt and 132 for data, the last matching the 132 zero bytes that follow.
    return QByteArray("caff") + QByteArray::fromHex("00010000") + QByteArray("desc") + be32(0) + be32(32) +
           desc + QByteArray("pakt") + be32(0) + be32(24) + pakt + QByteArray("data") + be32(0) + be32(132) +
           QByteArray(132, '\0');
}

// What an audio message's archived body holds besides its placeholder character: the transcription,
// as an attribute.
QByteArray transcribed_body(const QString& transcription) {
    // The transcription's UTF-8 bytes; their count is written as a single byte below, so the text
    // has to stay short. The one used is 37 bytes.
    const QByteArray text = transcription.toUtf8();
    // The body is the placeholder U+FFFC alone followed by an attribute. The 26 bytes are the
    // length byte 0x14 (20), the 20-letter name IMAudioTranscription and the five bytes after it;
    // then come the text's length byte, the text and a closing 0x86.
    return qb::test::typedstream_attributed_body(QString(QChar(0xFFFC))) +
           QByteArray("\x14IMAudioTranscription\x86\x92\x84\x96\x96", 26) + char(text.size()) + text + '\x86';
}

// A trail photo for the link preview: green hills under a blue sky.
QByteArray trail_png() {
    return make_png(240, 126, [](int x, int y) {
        // The hill line is a sine around row 70 with amplitude 18 and a wavelength of about 188
        // pixels (2π × 30). Sky lies above it, and below it a green that grows lighter to the
        // right.
        const bool hill = y > 70 + static_cast<int>(18 * std::sin(x / 30.0));
        QByteArray p(3, '\0');
        p[0] = static_cast<char>(hill ? 60 + y / 4 : 120 + y / 2);
        p[1] = static_cast<char>(hill ? 130 + x / 8 : 180 + y / 3);
        p[2] = static_cast<char>(hill ? 70 : 235);
        return p;
    });
}

// A link preview's payload as Messages keeps it; with a picture, the picture is the message's first preview
// data file.
QByteArray link_preview(const QString& url, const char* title, const char* summary, const char* site,
                        bool with_picture) {
    // One builder holds every object of the archive, so the UIDs its helpers return point into it.
    // Children are made before their parents so that a parent can name them, and finish takes the
    // root RichLink object.
    qb::test::KeyedArchiveBuilder archive;
    const auto text = [&](const char* value) {
        return QVariant::fromValue(archive.value(QString::fromUtf8(value)));
    };
    QVariantMap fields = {{QStringLiteral("title"), text(title)},
                          {QStringLiteral("summary"), text(summary)},
                          {QStringLiteral("siteName"), text(site)},
                          {QStringLiteral("URL"), QVariant::fromValue(archive.url(url))},
                          {QStringLiteral("originalURL"), QVariant::fromValue(archive.url(url))}};
    // Without a picture the metadata has no image entry, so the message needs no preview file for
    // it.
    if (with_picture) {
        const PlistUid image =
            archive.object(QStringLiteral("RichLinkImageAttachmentSubstitute"),
                           {{QStringLiteral("MIMEType"), text("image/png")},
                            {QStringLiteral("richLinkImageAttachmentSubstituteIndex"), qint64(0)}});
        fields.insert(QStringLiteral("image"), QVariant::fromValue(image));
    }
    const PlistUid meta = archive.object(QStringLiteral("LPLinkMetadata"), fields);
    return archive.finish(archive.object(QStringLiteral("RichLink"),
                                         {{QStringLiteral("richLinkIsPlaceholder"), false},
                                          {QStringLiteral("richLinkMetadata"), QVariant::fromValue(meta)}}));
}

QByteArray trail_preview() {
    // The picture flag is set, so a message carrying this payload needs a preview file; Ben's chat
    // adds trail_png as that file.
    return link_preview(
        QStringLiteral("https://trails.example.org/blue-ridge-loop"),
        "Blue Ridge Loop \u2014 7.2 mi loop trail",
        "A moderate loop through hardwood forest with two overlooks and a creek crossing. Best in "
        "spring and fall; parking fills early.",
        "Trails Example", true);
}

QByteArray trailhead_location() {
    // The same pattern as link_preview, but the metadata carries a map description under
    // specialization2 with a structured postal address, and it has no summary, site name or
    // picture.
    qb::test::KeyedArchiveBuilder archive;
    const auto text = [&](const char* value) {
        return QVariant::fromValue(archive.value(QString::fromUtf8(value)));
    };
    const PlistUid parts = archive.object(QStringLiteral("CNPostalAddress"),
                                          {{QStringLiteral("_street"), text("1400 Ridge Road")},
                                           {QStringLiteral("_city"), text("Asheville")},
                                           {QStringLiteral("_state"), text("NC")},
                                           {QStringLiteral("_postalCode"), text("28805")},
                                           {QStringLiteral("_country"), text("United States")}});
    const PlistUid map = archive.object(QStringLiteral("LPMapMetadata"),
                                        {{QStringLiteral("name"), text("Blue Ridge Loop Trailhead")},
                                         {QStringLiteral("address"), text("1400 Ridge Road, Asheville")},
                                         {QStringLiteral("addressComponents"), QVariant::fromValue(parts)}});
    // The Maps URL repeats the name, the address and the coordinates; the message that shares this
    // place uses the same string as its text.
    const QString url =
        QStringLiteral("https://maps.apple.com/?address=1400%20Ridge%20Road,%20Asheville,%20NC"
                       "&ll=35.595100,-82.551500&q=Blue%20Ridge%20Loop%20Trailhead");
    const PlistUid meta = archive.object(QStringLiteral("LPLinkMetadata"),
                                         {{QStringLiteral("title"), text("Blue Ridge Loop Trailhead")},
                                          {QStringLiteral("URL"), QVariant::fromValue(archive.url(url))},
                                          {QStringLiteral("specialization2"), QVariant::fromValue(map)}});
    return archive.finish(archive.object(QStringLiteral("RichLink"),
                                         {{QStringLiteral("richLinkMetadata"), QVariant::fromValue(meta)}}));
}

QByteArray vcard() {
    // vCard 3.0 with CRLF line ends. Its address is the lowercase form of the one in the address
    // book and equals Ben's handle exactly.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Okafor;Ben;;;\r\nFN:Ben "
           "Okafor\r\nEMAIL:ben.okafor@example.com\r\nEND:VCARD\r\n";
}

// ---- the sample -------------------------------------------------------------------------------

const QTimeZone NEW_YORK("America/New_York");

// Apple message dates count nanoseconds since 2001-01-01 UTC, which is 978307200000 ms after the
// Unix epoch. That instant gives 0, and one second later gives 1000000000.
qint64 apple_ns(const QDateTime& time) {
    return (time.toMSecsSinceEpoch() - 978307200000LL) * 1000000LL;
}

// Every sample time is a New York wall-clock time, so the dates around 10 March and 3 November
// 2024 fall on both sides of the clock changes.
QDateTime at(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), NEW_YORK);
}

// Bundles the two builders that every message and attachment go into. The references must outlive
// the Sample, which main keeps inside the block of the message database.
struct Sample {
    qb::test::SmsDbBuilder& sms;
    qb::test::BackupBuilder& backup;
    // Counts the attachments added so far. It feeds each file's digest, so two files with the same
    // name still get different folders and GUIDs.
    int attachment_serial = 0;

    // The text goes into both the plain column and the archived body. The handle is the other
    // party's even for messages from me, and the service defaults to iMessage.
    qint64 say(qint64 chat, qint64 handle, const QDateTime& when, const QString& text, bool from_me = false,
               const QString& service = QStringLiteral("iMessage")) {
        SmsMessageSpec m;
        m.text = text;
        m.attributed_body = qb::test::typedstream_attributed_body(text);
        m.date = apple_ns(when);
        m.is_from_me = from_me;
        m.handle_id = handle;
        m.service = service;
        // Returns the new message's row id, which callers keep to aim reactions, attachments or
        // updates at it.
        return sms.add_message(chat, m);
    }

    // A message whose text the phone kept only in the archived body.
    qint64 say_archived(qint64 chat, qint64 handle, const QDateTime& when, const QString& text,
                        bool from_me = false) {
        // No plain text is set, so the words can only be had by decoding the archived body.
        SmsMessageSpec m;
        m.attributed_body = qb::test::typedstream_attributed_body(text);
        m.date = apple_ns(when);
        m.is_from_me = from_me;
        m.handle_id = handle;
        return sms.add_message(chat, m);
    }

    // Once puts the file in MediaDomain. Twice also puts a half-length copy in HomeDomain under
    // the same path. Missing records the file in the database but leaves it out of the backup.
    enum class Stored { Once, Twice, Missing };

    // A message carrying one attachment; the file goes into the backup as the phone stores it.
    qint64 send_file(qint64 chat, qint64 handle, const QDateTime& when, bool from_me, const QString& name,
                     const QString& mime, const QByteArray& content, Stored stored = Stored::Once,
                     const QString& caption = {}) {
        SmsMessageSpec m;
        // The placeholder U+FFFC stands for the attachment and comes first, so a caption is part 1
        // of the message, the part that the like on "View from site 14" names with part(view, 1).
        const QString body = QString(QChar(0xFFFC)) + caption;
        m.text = body;
        m.attributed_body = qb::test::typedstream_attributed_body(body);
        m.date = apple_ns(when);
        m.is_from_me = from_me;
        m.handle_id = handle;
        const qint64 message = sms.add_message(chat, m);
        attach(message, name, mime, content, stored);
        return message;
    }

    // A reaction of the given type ("associated_message_type") to a part of a message, with the text the
    // phone keeps for devices that cannot show reactions.
    qint64 react(qint64 chat, qint64 handle, const QDateTime& when, qint64 type, const QString& target,
                 const QString& fallback, bool from_me = false, const QString& emoji = {}) {
        // A reaction keeps only the fallback text, with no archived body, and its emoji column
        // stays unset unless an emoji is given.
        SmsMessageSpec m;
        m.text = fallback;
        m.date = apple_ns(when);
        m.is_from_me = from_me;
        m.handle_id = handle;
        m.associated_message_type = type;
        m.associated_message_guid = target;
        if (!emoji.isEmpty()) {
            m.associated_message_emoji = emoji;
        }
        return sms.add_message(chat, m);
    }

    // "p:N/GUID", the part of a message a reaction names.
    QString part(qint64 message, int n = 0) { return QStringLiteral("p:%1/").arg(n) + sms.guid_of(message); }

    // A file attached to an existing message, stored in the backup as the phone stores it.
    void attach(qint64 message, const QString& name, const QString& mime, const QByteArray& content,
                Stored stored = Stored::Once) {
        // It is bumped first, so the first attachment uses serial 1.
        ++attachment_serial;
        // The SHA-1 of the name and the serial gives 40 hex digits, which feed both the GUID and
        // the first folder level.
        const QByteArray digest =
            QCryptographicHash::hash(name.toUtf8() + QByteArray::number(attachment_serial),
                                     QCryptographicHash::Sha1)
                .toHex();
        // The GUID takes digits 0–7, 8–11, 12–14, 15–17 and 18–29 of the digest, with a fixed 4
        // and A put in, which gives the 8-4-4-4-12 shape of a UUID in upper case.
        const QString guid = QStringLiteral("%1-%2-4%3-A%4-%5")
                                 .arg(QString::fromLatin1(digest.left(8)).toUpper(),
                                      QString::fromLatin1(digest.mid(8, 4)).toUpper(),
                                      QString::fromLatin1(digest.mid(12, 3)).toUpper(),
                                      QString::fromLatin1(digest.mid(15, 3)).toUpper(),
                                      QString::fromLatin1(digest.mid(18, 12)).toUpper());
        // Two folder levels come before the GUID and the name: digest digits 30 and 31, then the
        // serial modulo 16 as two hex digits, so serial 10 gives "0a" and serial 17 gives "01".
        const QString relative =
            QStringLiteral("Library/SMS/Attachments/%1/%2/%3/%4")
                .arg(QString::fromLatin1(digest.mid(30, 2)),
                     QString::number(attachment_serial % 16, 16).rightJustified(2, u'0'), guid, name);
        // The database path begins with "~/", while the backup stores the file under the path
        // without it. The recorded size is the content's even when the file is missing, so the
        // empty JPEG gets 0.
        sms.add_attachment(message, {QStringLiteral("~/") + relative, mime, name, content.size()});
        if (stored != Stored::Missing) {
            backup.add_file(QStringLiteral("MediaDomain"), relative, content);
        }
        if (stored == Stored::Twice) {
            // An older copy of the same file left in another domain: two candidates for one reference.
            backup.add_file(QStringLiteral("HomeDomain"), relative, content.left(content.size() / 2));
        }
    }
};

// A small sticker: a yellow star on a clear background (drawn on white, as PNG without transparency).
QByteArray star_sticker_png() {
    // The star uses a polar radius around (23.5, 25): 13 + 8.1 × cos(5(θ + π/2)) swings between
    // 4.9 and 21.1 over five points. At θ = −π/2, straight up since rows grow downward, the cosine
    // is 1, so one point faces up.
    return make_png(48, 48, [](int x, int y) {
        const double dx = x - 23.5;
        const double dy = y - 25.0;
        const double angle = std::atan2(dy, dx);
        const double radius = 13.0 + 9.0 * std::cos(5.0 * (angle + M_PI / 2.0)) * 0.9;
        const bool star = dx * dx + dy * dy < radius * radius;
        QByteArray p(3, '\0');
        p[0] = static_cast<char>(star ? 250 : 255);
        p[1] = static_cast<char>(star ? 200 : 255);
        p[2] = static_cast<char>(star ? 40 : 255);
        return p;
    });
}

// The view from a campsite: a lake below a ridge of pines.
QByteArray campsite_png() {
    return make_png(96, 64, [](int x, int y) {
        // The ridge line zigzags between rows 18 and 38; x = 5 gives 26 + 9 − 5 = 30. Sky lies
        // above it, dark pines reach down to row 39, and below that the lake grows bluer with
        // depth.
        const int ridge = 26 + (x * 7 % 13) - (x % 9);
        QByteArray p(3, '\0');
        if (y < ridge) {
            p[0] = static_cast<char>(150 + y);
            p[1] = static_cast<char>(190 + y);
            p[2] = static_cast<char>(235);
        } else if (y < 40) {
            p[0] = static_cast<char>(30);
            p[1] = static_cast<char>(90 + (x % 5) * 6);
            p[2] = static_cast<char>(45);
        } else {
            p[0] = static_cast<char>(40);
            p[1] = static_cast<char>(110 + (y - 40) * 2);
            p[2] = static_cast<char>(170 + (y - 40));
        }
        return p;
    });
}

// A message of the camping trip with its own spec (summary, effect, thread) filled by the caller.
qint64 add(Sample& s, qint64 chat, qint64 handle, const QDateTime& when, const QString& text, bool from_me,
           SmsMessageSpec m = {}) {
    // A null text leaves both text columns unset, as the wholly unsent message needs; an empty but
    // non-null string would still be written.
    if (!text.isNull()) {
        m.text = text;
        m.attributed_body = qb::test::typedstream_attributed_body(text);
    }
    m.date = apple_ns(when);
    m.is_from_me = from_me;
    m.handle_id = handle;
    return s.sms.add_message(chat, m);
}

double apple_seconds(const QDateTime& when) {
    // The same reference date as apple_ns but in seconds, as a double, the unit the edit-history
    // entries are built with.
    return static_cast<double>(when.toMSecsSinceEpoch() - 978307200000LL) / 1000.0;
}

// The tapbacks, an emoji and a sticker on a photo, one taken back, one on a caption and one on a link
// preview, two people on one message, and reactions to a message of another day and to one that is not in
// the backup.
void add_camping_reactions(Sample& s, qint64 chat, qint64 ben, qint64 priya, qint64 tomas) {
    // This message collects a love, a like and the user's own emphasis, then a laugh two days
    // later that reaches back to Friday.
    const qint64 booked = add(s, chat, ben, at(2024, 9, 20, 18, 10),
                              QStringLiteral("Campsite 14 is booked for Saturday"), false);
    s.react(chat, priya, at(2024, 9, 20, 18, 11), 2000, s.part(booked),
            QStringLiteral("Loved “Campsite 14 is booked for Saturday”"));
    s.react(chat, tomas, at(2024, 9, 20, 18, 12), 2001, s.part(booked),
            QStringLiteral("Liked “Campsite 14 is booked for Saturday”"));
    // Handle 0 with from_me set marks the user's own reactions in the group.
    s.react(chat, 0, at(2024, 9, 20, 18, 13), 2004, s.part(booked),
            QStringLiteral("Emphasized “Campsite 14 is booked for Saturday”"), true);
    const qint64 early = add(s, chat, priya, at(2024, 9, 20, 18, 20),
                             QStringLiteral("We leave at 4:30 AM to beat traffic"), false);
    s.react(chat, ben, at(2024, 9, 20, 18, 21), 2002, s.part(early),
            QStringLiteral("Disliked “We leave at 4:30 AM to beat traffic”"));
    s.react(chat, tomas, at(2024, 9, 20, 18, 22), 2003, s.part(early),
            QStringLiteral("Laughed at “We leave at 4:30 AM to beat traffic”"));
    s.react(chat, 0, at(2024, 9, 20, 18, 23), 2005, s.part(early),
            QStringLiteral("Questioned “We leave at 4:30 AM to beat traffic”"), true);
    s.react(chat, tomas, at(2024, 9, 20, 18, 24), 2000, s.part(early),
            QStringLiteral("Loved “We leave at 4:30 AM to beat traffic”"));
    // It names the same part that Tomás loved two minutes earlier, so the love is taken back.
    s.react(chat, tomas, at(2024, 9, 20, 18, 26), 3000, s.part(early),
            QStringLiteral("Removed a heart from “We leave at 4:30 AM to beat traffic”"));

    const qint64 view =
        s.send_file(chat, priya, at(2024, 9, 21, 7, 40), false, QStringLiteral("IMG_0907.PNG"),
                    QStringLiteral("image/png"), campsite_png(), Sample::Stored::Once,
                    QStringLiteral("View from site 14"));
    // An emoji reaction carries the emoji in its own column besides the fallback text.
    s.react(chat, ben, at(2024, 9, 21, 7, 41), 2006, s.part(view), QStringLiteral("Reacted 🔥 to an image"),
            false, QStringLiteral("🔥"));
    s.react(chat, 0, at(2024, 9, 21, 7, 42), 2001, s.part(view, 1),
            QStringLiteral("Liked “View from site 14”"), true);
    // A sticker reaction is itself a message, and its picture is attached to it like any other
    // file.
    const qint64 sticker = s.react(chat, tomas, at(2024, 9, 21, 7, 43), 2007, s.part(view),
                                   QStringLiteral("Reacted with a sticker to an image"));
    s.attach(sticker, QStringLiteral("Star.png"), QStringLiteral("image/png"), star_sticker_png());

    SmsMessageSpec link;
    link.balloon_bundle_id = QStringLiteral("com.apple.messages.URLBalloonProvider");
    link.payload_data = link_preview(QStringLiteral("https://parks.example.org/lakeside/site-14"),
                                     "Lakeside Campground \u2014 Site 14",
                                     "A shaded tent site a short walk from the lake, with a fire ring and a "
                                     "picnic table.",
                                     "Parks Example", false);
    const qint64 park = add(s, chat, tomas, at(2024, 9, 21, 8, 5),
                            QStringLiteral("https://parks.example.org/lakeside/site-14"), false, link);
    // This preview's payload file is recorded with no MIME type and is not put into the backup,
    // unlike the trail preview's picture in Ben's chat.
    s.sms.add_attachment(
        park, {QStringLiteral("~/Library/SMS/Attachments/9a/03/5E7C2B10-4D6A-4C3B-8E21-0A1B2C3D4E5F/"
                              "5E7C2B10.pluginPayloadAttachment"),
               {},
               QStringLiteral("5E7C2B10.pluginPayloadAttachment"),
               1820});
    // "bp:" with the link message's GUID names the preview balloon rather than a text part.
    s.react(chat, priya, at(2024, 9, 21, 8, 6), 2000, QStringLiteral("bp:") + s.sms.guid_of(park),
            QStringLiteral("Loved “https://parks.example.org/lakeside/site-14”"));

    // The next day: a laugh at Friday's message, and a like for a message this backup does not hold.
    s.react(chat, priya, at(2024, 9, 22, 20, 15), 2003, s.part(booked),
            QStringLiteral("Laughed at “Campsite 14 is booked for Saturday”"));
    // This GUID matches no message in the database.
    s.react(chat, ben, at(2024, 9, 22, 20, 16), 2001,
            QStringLiteral("p:0/0C4D2E6F-8A1B-4C3D-9E5F-7A6B5C4D3E2F"),
            QStringLiteral("Liked “Bring the bear spray”"));
}

// A thread, an edit with three versions, an edited caption, a message unsent whole and one unsent in
// part.
void add_camping_history(Sample& s, qint64 chat, qint64 ben, qint64 priya, qint64 tomas) {
    const qint64 tent =
        add(s, chat, priya, at(2024, 9, 20, 19, 0), QStringLiteral("Who's bringing the tent?"), false);
    SmsMessageSpec thread;
    thread.thread_originator_guid = s.sms.guid_of(tent);
    // Its last number, 24, equals the length of "Who's bringing the tent?".
    thread.thread_originator_part = QStringLiteral("0:0:24");
    add(s, chat, tomas, at(2024, 9, 20, 19, 2), QStringLiteral("I can. Two-person or four-person?"), false,
        thread);
    add(s, chat, 0, at(2024, 9, 20, 19, 4), QStringLiteral("Four, we'll want the room if it rains"), true,
        thread);

    const QDateTime sent = at(2024, 9, 20, 19, 30);
    SmsMessageSpec edited;
    // Three versions of part 0, at sending and 60 and 150 seconds later; the message text and
    // date_edited hold the last one.
    edited.message_summary_info = qb::test::message_summary_info(
        {{0,
          {{QStringLiteral("Meet at the trailhead at 7"), apple_seconds(sent)},
           {QStringLiteral("Meet at the trailhead at 8"), apple_seconds(sent.addSecs(60))},
           {QStringLiteral("Meet at the trailhead at 7:30"), apple_seconds(sent.addSecs(150))}}}});
    edited.date_edited = apple_ns(sent.addSecs(150));
    add(s, chat, 0, sent, QStringLiteral("Meet at the trailhead at 7:30"), true, edited);

    const qint64 sunrise = s.send_file(
        chat, ben, at(2024, 9, 21, 6, 50), false, QStringLiteral("IMG_0911.PNG"), QStringLiteral("image/png"),
        sunset_png(), Sample::Stored::Once, QStringLiteral("Sunrise over the lake"));
    const double shot = apple_seconds(at(2024, 9, 21, 6, 50));
    // send_file takes no spec, so the caption's history goes in afterwards by row id. Part 1 is
    // the caption after the attachment placeholder, corrected 40 seconds after sending.
    s.sms.exec(QStringLiteral("UPDATE message SET message_summary_info = ?, date_edited = ? WHERE ROWID = ?"),
               {qb::test::message_summary_info({{1,
                                                 {{QStringLiteral("Sunrse over the lake"), shot},
                                                  {QStringLiteral("Sunrise over the lake"), shot + 40}}}}),
                apple_ns(at(2024, 9, 21, 6, 50).addSecs(40)), sunrise});

    // Unsent whole: there is no text at all, it is retracted a minute after sending, and part 0 is
    // in the summary's second list.
    SmsMessageSpec unsent;
    unsent.date_retracted = apple_ns(at(2024, 9, 21, 9, 1));
    unsent.message_summary_info = qb::test::message_summary_info({}, {0});
    add(s, chat, tomas, at(2024, 9, 21, 9, 0), QString(), false, unsent);

    // Unsent in part: its text stays, and the summary names part 0 as well, retracted two minutes
    // after sending.
    SmsMessageSpec part_unsent;
    part_unsent.date_retracted = apple_ns(at(2024, 9, 21, 9, 12));
    part_unsent.message_summary_info = qb::test::message_summary_info({}, {0});
    add(s, chat, 0, at(2024, 9, 21, 9, 10), QStringLiteral("Here's the trail map"), true, part_unsent);
}

// Every send effect, one message each.
void add_camping_effects(Sample& s, qint64 chat, qint64 ben) {
    const std::pair<const char*, const char*> effects[] = {
        {"com.apple.MobileSMS.expressivesend.impact", "WE'RE GOING CAMPING"},
        {"com.apple.MobileSMS.expressivesend.loud", "Pack the marshmallows!"},
        {"com.apple.MobileSMS.expressivesend.gentle", "and bug spray, please"},
        {"com.apple.MobileSMS.expressivesend.invisibleink", "Surprise: I got s'mores supplies"},
        {"com.apple.messages.effect.CKHappyBirthdayEffect", "Happy birthday Tomás!"},
        {"com.apple.messages.effect.CKConfettiEffect", "Permit approved"},
        {"com.apple.messages.effect.CKEchoEffect", "Campfire songs"},
        {"com.apple.messages.effect.CKFireworksEffect", "Last night of summer"},
        {"com.apple.messages.effect.CKSparklesEffect", "We made it to the top"},
        {"com.apple.messages.effect.CKLasersEffect", "Headlamps on"},
        {"com.apple.messages.effect.CKHeartEffect", "Best weekend"},
        {"com.apple.messages.effect.CKShootingStarEffect", "Saw a shooting star"},
        {"com.apple.messages.effect.CKSpotlightEffect", "Ben cooked dinner"},
    };
    // Messages start at 21:00 and come 95 seconds apart, alternating Ben and the user and
    // beginning with Ben. The thirteenth lands at 21:19 (12 × 95 = 1140 s), and Ben sends seven of
    // them.
    QDateTime when = at(2024, 9, 21, 21, 0);
    bool mine = false;
    for (const auto& [effect, text] : effects) {
        SmsMessageSpec m;
        m.expressive_send_style_id = QString::fromLatin1(effect);
        add(s, chat, mine ? 0 : ben, when, QString::fromUtf8(text), mine, m);
        when = when.addSecs(95);
        mine = !mine;
    }
}

void add_camping_trip(Sample& s, qint64 chat, qint64 ben, qint64 priya, qint64 tomas) {
    // Row ids follow this call order while dates are given one by one, so some reactions sit
    // before the thread in the table though they are later in time.
    add_camping_reactions(s, chat, ben, priya, tomas);
    add_camping_history(s, chat, ben, priya, tomas);
    add_camping_effects(s, chat, ben);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Flags may stand anywhere among the arguments; removeAll takes them out, so only the folder
    // is left, and a repeated flag counts once.
    const bool encrypted = args.removeAll(QStringLiteral("--encrypted")) > 0;
    const bool older = args.removeAll(QStringLiteral("--older-format")) > 0;
    // Anything but exactly one remaining argument, or an unknown flag left over, prints the usage
    // and exits with 2.
    if (args.size() != 1 || args.first().startsWith(u'-')) {
        std::fprintf(stderr, "usage: qb_make_sample_backup OUTPUT_FOLDER [--encrypted] [--older-format]\n");
        return 2;
    }
    // Four fixed device ids, one for each mix of encryption and older format, so every variant
    // lands in a folder of its own under the same OUTPUT_FOLDER.
    QString udid =
        encrypted ? QStringLiteral("00008110-001A2B3C4D5E802E") : QStringLiteral("00008110-001A2B3C4D5E801E");
    if (older) {
        udid = encrypted ? QStringLiteral("5c1e0b7a9d2f4e6a8b3c1d0e9f8a7b6c5d4e3f22")
                         : QStringLiteral("5c1e0b7a9d2f4e6a8b3c1d0e9f8a7b6c5d4e3f21");
    }
    // A relative OUTPUT_FOLDER is resolved against the working directory; the absolute path is
    // what gets printed at the end.
    const QString folder = QDir(args.first()).absoluteFilePath(udid);

    // The two databases are built in a scratch folder that goes when main returns, and their bytes
    // are copied into the backup before that.
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    const QString sms_path = work.filePath(QStringLiteral("sms.db"));
    const QString book_path = work.filePath(QStringLiteral("AddressBook.sqlitedb"));

    qb::test::BackupBuilder backup;
    // The backup date is 21:14 New York time, stored in UTC.
    const QDateTime backed_up = at(2024, 11, 20, 21, 14).toUTC();
    backup.info(QStringLiteral("Device Name"), QStringLiteral("Jordan’s iPhone"))
        .info(QStringLiteral("Display Name"), QStringLiteral("Jordan’s iPhone"))
        .info(QStringLiteral("Product Type"), QStringLiteral("iPhone14,5"))
        .info(QStringLiteral("Product Version"), QStringLiteral("18.1.1"))
        .info(QStringLiteral("Build Version"), QStringLiteral("22B91"))
        .info(QStringLiteral("Serial Number"), QStringLiteral("F17QX2JQMN7C"))
        .info(QStringLiteral("Unique Identifier"), udid)
        .info(QStringLiteral("Last Backup Date"), backed_up)
        .status(QStringLiteral("Date"), backed_up)
        .status(QStringLiteral("IsFullBackup"), true);
    // The older format switches the file index to Manifest.mbdb and sets the device keys again
    // with the values of an iPhone on 9.3.6.
    if (older) {
        backup.index_format(qb::test::IndexFormat::Mbdb)
            .info(QStringLiteral("Product Type"), QStringLiteral("iPhone7,2"))
            .info(QStringLiteral("Product Version"), QStringLiteral("9.3.6"))
            .info(QStringLiteral("Build Version"), QStringLiteral("13G37"));
    }

    {
        // The builder lives only in this block, so it is gone before its file is read back below.
        qb::test::AddressBookBuilder book(book_path);
        // The numbers are written in several styles ("+1 (555) …", "555-…", "555.…", spaces),
        // while the handles below hold digits only, so only the digits tie a person to a handle.
        book.add_person({QStringLiteral("Margaret"),
                         {},
                         QStringLiteral("Hale"),
                         {},
                         QStringLiteral("Mom"),
                         {QStringLiteral("+1 (555) 201-4477")},
                         {}});
        book.add_person({QStringLiteral("Ben"),
                         {},
                         QStringLiteral("Okafor"),
                         {},
                         {},
                         {QStringLiteral("555-201-7702")},
                         {QStringLiteral("Ben.Okafor@example.com")}});
        book.add_person({QStringLiteral("Priya"),
                         {},
                         QStringLiteral("Raman"),
                         {},
                         {},
                         {QStringLiteral("555.201.8890")},
                         {}});
        book.add_person({QStringLiteral("Tomás"),
                         {},
                         QStringLiteral("Ruiz"),
                         {},
                         {},
                         {QStringLiteral("+1 555 201 3321")},
                         {}});
        book.add_person({QStringLiteral("Lena"),
                         {},
                         QStringLiteral("Fischer"),
                         {},
                         {},
                         {QStringLiteral("+44 20 7946 0958")},
                         {QStringLiteral("lena.fischer@example.de")}});
        // A company with no personal name, then a person with a company but no phone or email,
        // whom no handle can match.
        book.add_person(
            {{}, {}, {}, QStringLiteral("Bright Smile Dental"), {}, {QStringLiteral("(555) 201-0188")}, {}});
        book.add_person({QStringLiteral("Sam"),
                         {},
                         QStringLiteral("Whitaker"),
                         QStringLiteral("Whitaker Plumbing"),
                         {},
                         {},
                         {}});
    }

    qint64 first_date = 0;
    qint64 link_message = 0;
    {
        // Scoped like the address book, so the database is finished before sms.db is read back.
        qb::test::SmsDbBuilder sms(sms_path, qb::test::SmsSchema::Ios18);
        Sample s{sms, backup};
        // One number as two handles, the second with service SMS, so Mom's iMessage and SMS
        // messages go into two chats.
        const qint64 mom = sms.add_handle(QStringLiteral("+15552014477"));
        const qint64 mom_sms = sms.add_handle(QStringLiteral("+15552014477"), QStringLiteral("SMS"));
        const qint64 ben = sms.add_handle(QStringLiteral("ben.okafor@example.com"));
        const qint64 priya = sms.add_handle(QStringLiteral("+15552018890"));
        const qint64 tomas = sms.add_handle(QStringLiteral("+15552013321"));
        const qint64 lena = sms.add_handle(QStringLiteral("+442079460958"));
        const qint64 dentist = sms.add_handle(QStringLiteral("+15552010188"), QStringLiteral("SMS"));
        const qint64 bank = sms.add_handle(QStringLiteral("22395"), QStringLiteral("SMS"));
        // The same for the unknown number: the SMS handle serves the one-to-one chat and the
        // iMessage handle the book club.
        const qint64 stranger = sms.add_handle(QStringLiteral("+15552019944"), QStringLiteral("SMS"));
        const qint64 stranger_im = sms.add_handle(QStringLiteral("+15552019944"));

        // 1. Mom, over the March change to summer time.
        const qint64 c_mom = sms.add_chat(QStringLiteral("+15552014477"), {}, {mom});
        s.say(c_mom, mom, at(2024, 3, 9, 18, 2),
              QStringLiteral("Are you still coming Sunday? Dad is making his lasagna."));
        s.say(c_mom, mom, at(2024, 3, 9, 18, 40), QStringLiteral("Yes! Should be there around noon."), true);
        // 1:55 EST is 06:55 UTC and 3:05 EDT is 07:05 UTC, only ten minutes apart though the wall
        // clock moved seventy.
        s.say(c_mom, mom, at(2024, 3, 10, 1, 55),
              QStringLiteral("Don't forget the clocks go forward tonight 🕑"));
        s.say(c_mom, mom, at(2024, 3, 10, 3, 5), QStringLiteral("Ha, already done. Good night!"), true);
        s.send_file(c_mom, mom, at(2024, 3, 10, 12, 31), false, QStringLiteral("IMG_0412.PNG"),
                    QStringLiteral("image/png"), sunset_png(), Sample::Stored::Once,
                    QStringLiteral("Sunset from the porch last night"));
        s.say_archived(c_mom, mom, at(2024, 3, 10, 19, 48),
                       QStringLiteral("Thank you for coming, it meant a lot to Dad ❤️"));
        s.send_file(c_mom, mom, at(2024, 3, 11, 8, 15), true, QStringLiteral("IMG_0413.HEIC"),
                    QStringLiteral("image/heic"), lasagna_heic());
        // CRLF line breaks inside the message text.
        s.say(c_mom, mom, at(2024, 3, 11, 8, 16),
              QStringLiteral("Lasagna recipe please:\r\n- noodles\r\n- ricotta\r\n- Dad's sauce"), true);
        first_date = apple_ns(at(2024, 3, 9, 18, 2));

        // 2. Mom again, over SMS (the phone keeps it as a chat of its own).
        const qint64 c_mom_sms =
            sms.add_chat(QStringLiteral("+15552014477"), {}, {mom_sms}, QStringLiteral("SMS"));
        s.say(c_mom_sms, mom_sms, at(2024, 7, 2, 14, 0), QStringLiteral("Call me when you land"), false,
              QStringLiteral("SMS"));
        s.say(c_mom_sms, mom_sms, at(2024, 7, 2, 21, 47), QStringLiteral("Landed, calling now"), true,
              QStringLiteral("SMS"));

        // 3. Ben: reactions and a rich-link preview.
        const qint64 c_ben = sms.add_chat(QStringLiteral("ben.okafor@example.com"), {}, {ben});
        const qint64 trail =
            s.say(c_ben, ben, at(2024, 5, 3, 9, 12), QStringLiteral("Found the trail we talked about"));
        {
            SmsMessageSpec link;
            link.text = QStringLiteral("https://trails.example.org/blue-ridge-loop");
            link.attributed_body = qb::test::typedstream_attributed_body(*link.text);
            link.date = apple_ns(at(2024, 5, 3, 9, 13));
            link.handle_id = ben;
            link.balloon_bundle_id = QStringLiteral("com.apple.messages.URLBalloonProvider");
            link.payload_data = trail_preview();
            const qint64 m = sms.add_message(c_ben, link);
            // Kept for the "bp:" reaction below.
            link_message = m;
            // The preview's picture, kept beside the message as the phone keeps it.
            const QString picture =
                QStringLiteral("Library/SMS/Attachments/4c/12/7D1E0B2A-5C8E-4F7A-9D10-2B3C4D5E6F70/"
                               "7D1E0B2A.pluginPayloadAttachment");
            // The row has no MIME type, its name is the last element of the path and its size is
            // trail_png's; the same bytes go into MediaDomain, so the preview's picture is in the
            // backup.
            sms.add_attachment(m, {QStringLiteral("~/") + picture,
                                   {},
                                   QStringLiteral("7D1E0B2A.pluginPayloadAttachment"),
                                   trail_png().size()});
            backup.add_file(QStringLiteral("MediaDomain"), picture, trail_png());
        }
        // The user's own reaction to Ben's preview, stored under Ben's handle with from_me set.
        s.react(c_ben, ben, at(2024, 5, 3, 9, 20), 2000, QStringLiteral("bp:") + sms.guid_of(link_message),
                QStringLiteral("Loved “https://trails.example.org/blue-ridge-loop”"), true);
        s.react(c_ben, ben, at(2024, 5, 3, 9, 21), 2000, s.part(trail),
                QStringLiteral("Loved “Found the trail we talked about”"));
        s.say(c_ben, ben, at(2024, 5, 4, 7, 30), QStringLiteral("Saturday at 7:30 then. I'll bring coffee."),
              true);
        {
            SmsMessageSpec place;
            place.text =
                QStringLiteral("https://maps.apple.com/?address=1400%20Ridge%20Road,%20Asheville,%20NC"
                               "&ll=35.595100,-82.551500&q=Blue%20Ridge%20Loop%20Trailhead");
            place.date = apple_ns(at(2024, 5, 4, 7, 33));
            place.handle_id = ben;
            place.balloon_bundle_id = QStringLiteral("com.apple.messages.URLBalloonProvider");
            place.payload_data = trailhead_location();
            sms.add_message(c_ben, place);
            SmsMessageSpec pay;
            // The payment's text is the placeholder alone; its caption and summary come from the
            // payload, with non-breaking spaces as written.
            pay.text = QString(QChar(0xFFFC));
            pay.date = apple_ns(at(2024, 5, 11, 14, 5));
            pay.is_from_me = true;
            pay.handle_id = ben;
            pay.balloon_bundle_id =
                QStringLiteral("com.apple.messages.MSMessageExtensionBalloonPlugin:0000000000:"
                               "com.apple.PassbookUIService.PeerPaymentMessagesExtension");
            pay.payload_data = qb::test::app_message_payload(
                QStringLiteral("Apple\u00a0Pay"), QStringLiteral("Sent $12 with Apple\u00a0Pay."), {},
                {{QStringLiteral("caption"), QStringLiteral("Apple\u00a0Cash")},
                 {QStringLiteral("subcaption"), QStringLiteral("$12\u00a0Payment")}});
            sms.add_message(c_ben, pay);
        }
        s.say(c_ben, ben, at(2024, 5, 11, 14, 6), QStringLiteral("Thanks for the coffee money!"));
        // Dated 4 May 7:31 but added after the 11 May messages, so in this chat row order and date
        // order disagree.
        s.send_file(c_ben, ben, at(2024, 5, 4, 7, 31), false, QStringLiteral("Ben Okafor.vcf"),
                    QStringLiteral("text/vcard"), vcard());

        // 4. Book club: a named group with someone not in the address book.
        const qint64 c_book = sms.add_chat(QStringLiteral("chat412345678901234567"),
                                           QStringLiteral("Book Club 📚"), {priya, tomas, ben, stranger_im});
        s.say(c_book, priya, at(2024, 9, 12, 19, 0), QStringLiteral("Next month's pick is up for a vote!"));
        s.send_file(c_book, priya, at(2024, 9, 12, 19, 1), false, QStringLiteral("reading-list.pdf"),
                    QStringLiteral("application/pdf"), reading_list_pdf());
        s.say(c_book, stranger_im, at(2024, 9, 12, 19, 30), QStringLiteral("Piranesi gets my vote"));
        s.say(c_book, tomas, at(2024, 9, 12, 19, 34), QStringLiteral("Same here"));
        s.say(c_book, ben, at(2024, 9, 12, 20, 2), QStringLiteral("Piranesi it is."), true);

        // 5. Family group without a name: five people.
        const qint64 c_family =
            sms.add_chat(QStringLiteral("chat998877665544332211"), {}, {mom, priya, tomas, ben, lena});
        s.send_file(c_family, tomas, at(2024, 8, 17, 16, 5), false, QStringLiteral("IMG_0520.MOV"),
                    QStringLiteral("video/quicktime"), mov_stub(), Sample::Stored::Once,
                    QStringLiteral("First swim!"));
        const qint64 voice =
            s.send_file(c_family, mom, at(2024, 8, 17, 16, 9), false, QStringLiteral("Audio Message.caf"),
                        QStringLiteral("audio/x-caf"), caf_audio());
        // Turned into an audio message afterwards: the flag is set and the archived body is
        // replaced by one holding the transcription.
        sms.exec(
            QStringLiteral("UPDATE message SET is_audio_message = 1, attributedBody = ? WHERE ROWID = ?"),
            {transcribed_body(QStringLiteral("He swam the whole length of the pool!")), voice});
        s.send_file(c_family, lena, at(2024, 8, 17, 16, 12), false, QStringLiteral("cheer.wav"),
                    QStringLiteral("audio/wav"), tone_wav());
        s.say(c_family, mom, at(2024, 8, 17, 16, 20), QStringLiteral("So proud of him 🥹"), true);

        // 6. The dentist, by SMS, over the November change back to standard time.
        const qint64 c_dentist =
            sms.add_chat(QStringLiteral("+15552010188"), {}, {dentist}, QStringLiteral("SMS"));
        s.say(c_dentist, dentist, at(2024, 11, 2, 10, 0),
              QStringLiteral("Reminder: your cleaning is Mon Nov 4 at 9:00 AM. Reply C to confirm."), false,
              QStringLiteral("SMS"));
        s.say(c_dentist, dentist, at(2024, 11, 2, 10, 3), QStringLiteral("C"), true, QStringLiteral("SMS"));
        // 01:30 on 3 November falls in the hour that happens twice; the 02:30 message comes after
        // the change back.
        s.say(c_dentist, dentist, at(2024, 11, 3, 1, 30), QStringLiteral("Confirmed. See you Monday!"), false,
              QStringLiteral("SMS"));
        s.say(c_dentist, dentist, at(2024, 11, 3, 2, 30), QStringLiteral("Clocks went back an hour today."),
              false, QStringLiteral("SMS"));

        // 7. A bank's short code.
        const qint64 c_bank = sms.add_chat(QStringLiteral("22395"), {}, {bank}, QStringLiteral("SMS"));
        // A short code, with no matching person in the address book.
        s.say(c_bank, bank, at(2024, 10, 1, 12, 4),
              QStringLiteral("Your verification code is 482 913. Don't share it."), false,
              QStringLiteral("SMS"));
        s.say(c_bank, bank, at(2024, 10, 28, 17, 45),
              QStringLiteral("Card ending 4417: purchase of $62.18 at GROCER approved."), false,
              QStringLiteral("SMS"));

        // 8. Lena, abroad: other scripts and emoji.
        const qint64 c_lena = sms.add_chat(QStringLiteral("+442079460958"), {}, {lena});
        s.say(c_lena, lena, at(2024, 10, 26, 23, 50),
              QStringLiteral("Grüße aus London! Die Uhren werden heute Nacht umgestellt 🇬🇧"));
        s.say(c_lena, lena, at(2024, 10, 27, 6, 10), QStringLiteral("Спасибо за открытку — 谢谢! 😊"), true);
        s.send_file(c_lena, lena, at(2024, 10, 27, 6, 12), false, QStringLiteral("wave.gif"),
                    QStringLiteral("image/gif"), tiny_gif());

        // 9. Priya: one attachment stored twice, one missing from the backup, one outside the message
        // folders.
        const qint64 c_priya = sms.add_chat(QStringLiteral("+15552018890"), {}, {priya});
        s.say(c_priya, priya, at(2024, 6, 20, 13, 2),
              QStringLiteral("Sending the screenshots from the meeting"));
        s.send_file(c_priya, priya, at(2024, 6, 20, 13, 3), false,
                    QStringLiteral("Screenshot 2024-06-20.PNG"), QStringLiteral("image/png"),
                    screenshot_png(), Sample::Stored::Twice);
        // Missing with empty content, so the row records size 0 and nothing goes into the backup.
        s.send_file(c_priya, priya, at(2024, 6, 20, 13, 4), false, QStringLiteral("IMG_0601.JPG"),
                    QStringLiteral("image/jpeg"), {}, Sample::Stored::Missing);
        {
            SmsMessageSpec odd;
            odd.text = QString(QChar(0xFFFC));
            odd.date = apple_ns(at(2024, 6, 20, 13, 5));
            odd.handle_id = priya;
            const qint64 m = sms.add_message(c_priya, odd);
            // An absolute path outside the "~/Library/SMS" tree, with a recorded size of 120 bytes
            // and no file in the backup.
            sms.add_attachment(m, {QStringLiteral("/var/mobile/tmp/com.apple.messages/notes.txt"),
                                   QStringLiteral("text/plain"), QStringLiteral("notes.txt"), 120});
        }
        s.say(c_priya, priya, at(2024, 6, 20, 13, 30), QStringLiteral("Got them, thanks"), true);

        // 10. Tomás: a long message kept only in the archived body.
        const qint64 c_tomas = sms.add_chat(QStringLiteral("+15552013321"), {}, {tomas});
        QString long_text = QStringLiteral("Okay, here is the whole plan for the move.");
        // The opening sentence is followed by 12 numbered lines, enough length to test a text kept
        // only in the archived body.
        for (int i = 1; i <= 12; ++i) {
            long_text += QStringLiteral("\n%1. Box up shelf %1, label it, and stack it by the door.").arg(i);
        }
        s.say_archived(c_tomas, tomas, at(2024, 4, 14, 10, 0), long_text);
        s.say(c_tomas, tomas, at(2024, 4, 14, 10, 6), QStringLiteral("Perfect, see you at 9"), true);

        // 11. An unknown number, by SMS, with a subject line.
        const qint64 c_stranger =
            sms.add_chat(QStringLiteral("+15552019944"), {}, {stranger}, QStringLiteral("SMS"));
        {
            // An SMS with a subject line; unlike say, it has no archived body.
            SmsMessageSpec m;
            m.text = QStringLiteral("Hi, this is Alex from the book club — Priya gave me your number.");
            m.subject = QStringLiteral("Book club");
            m.date = apple_ns(at(2024, 9, 11, 18, 20));
            m.handle_id = stranger;
            m.service = QStringLiteral("SMS");
            sms.add_message(c_stranger, m);
        }
        s.say(c_stranger, stranger, at(2024, 9, 11, 18, 25), QStringLiteral("Welcome, Alex!"), true,
              QStringLiteral("SMS"));

        // 12. A group known only by the phone's internal name.
        const qint64 c_internal = sms.add_chat(QStringLiteral("chat7a3f9e21c4"));
        s.say(c_internal, tomas, at(2024, 2, 1, 9, 0), QStringLiteral("Who's in for Friday?"));
        {
            SmsMessageSpec renamed;
            renamed.date = apple_ns(at(2024, 2, 1, 9, 1));
            renamed.handle_id = tomas;
            // A row with item_type 2 and neither text nor archived body.
            renamed.item_type = 2;
            sms.add_message(c_internal, renamed);
        }
        s.say(c_internal, tomas, at(2024, 2, 1, 9, 5), QStringLiteral("Me!"), true);

        // 13. A camping trip: reactions, replies, edits, unsent messages and effects.
        add_camping_trip(s,
                         sms.add_chat(QStringLiteral("chat556677889900aabbcc"),
                                      QStringLiteral("Camping trip ⛺"), {ben, priya, tomas}),
                         ben, priya, tomas);
    }
    Q_UNUSED(first_date);

    auto file_bytes = [](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            std::exit(2);
        }
        return file.readAll();
    };
    // Both databases are read only now, after their builders have gone.
    backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), file_bytes(sms_path));
    backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                    file_bytes(book_path));
    // Explicit folder entries for the SMS and attachments trees, besides the files in them.
    backup.add_folder(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS"));
    backup.add_folder(QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments"));
    // The preferences file holds only the 8-byte binary-plist signature.
    backup.add_file(QStringLiteral("HomeDomain"),
                    QStringLiteral("Library/Preferences/com.apple.MobileSMS.plist"), QByteArray("bplist00"));

    QString password;
    if (encrypted) {
        // 31 characters, without i, l, o, 0 and 1; sizeof minus one leaves out the closing zero.
        static const char alphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
        for (int i = 0; i < 12; ++i) {
            // A dash goes before the fifth and the ninth character, so the password reads
            // xxxx-xxxx-xxxx, 14 characters long.
            if (i == 4 || i == 8) {
                password += u'-';
            }
            password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
        }
        // Modest iteration counts keep opening the sample quick; real devices use far more.
        backup.encrypt({password, 10000, 10000});
    }
    try {
        // Any earlier sample at this path is removed first, so the new backup does not mix with
        // its files.
        QDir(folder).removeRecursively();
        backup.write(folder);
    } catch (const std::exception& error) {
        // A failure while writing prints the reason and exits with 2, as the other failures do.
        std::fprintf(stderr, "could not write the sample backup: %s\n", error.what());
        return 2;
    }
    // The folder goes to standard output, and the password follows on a second line only for an
    // encrypted backup.
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(folder)));
    if (encrypted) {
        std::printf("Backup password: %s\n", qPrintable(password));
    }
    return 0;
}
