#include "exporter/html_transcript.h"

#include "backup/backup_reader.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/text.h"
#include "contacts/contact_lookup.h"
#include "exporter/csv_export.h"
#include "exporter/display_time.h"
#include "exporter/evidence_package.h"
#include "exporter/heic_picture.h"
#include "platform/platform.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <map>

namespace qb {

namespace {

constexpr qsizetype FLUSH_BYTES = 1 << 20;
// Messages between two progress texts when no attachment is copied.
constexpr qint64 PROGRESS_MESSAGES = 2000;
// Base64 turns every 3 bytes into 4 characters; reading in multiples of 3 keeps pieces joinable.
constexpr qint64 BASE64_READ_BYTES = 3 * 256 * 1024;

const char STYLESHEET[] =
    "@page{size:Letter;margin:.55in}"
    "body{font-family:\"Segoe UI\",Arial;background:#f4f5f7;color:#171717}"
    ".page{max-width:850px;margin:auto;background:#fff;padding:28px;position:relative}"
    ".msgrow{display:flex;margin:8px 0}"
    ".me{justify-content:flex-end}"
    ".bubble{max-width:74%;padding:9px 12px;border-radius:18px;background:#e9e9eb;overflow-wrap:anywhere}"
    ".me .bubble{background:#147efb;color:#fff}"
    ".sender,.time{font-size:11px;opacity:.7}"
    ".daybreak{display:flex;align-items:center;gap:12px;margin:22px 0 12px;color:#5f6b7a;font-size:12px;"
    "font-weight:700}"
    ".daybreak:before,.daybreak:after{content:\"\";height:1px;background:#d8dee8;flex:1}"
    ".daybreak span{white-space:nowrap}"
    ".filternotice{margin:12px 0 18px;padding:9px 12px;border:1px solid #cfd8e6;border-radius:8px;"
    "background:#f7f9fc;color:#475569;font-size:11px}"
    ".attach img{max-width:360px;max-height:450px;border-radius:10px;display:block}"
    ".footer,.legend{margin-top:25px;font-size:10px;color:#666}"
    ".legend{padding:10px 12px;border:1px solid #d8dde6;border-radius:8px;background:#f8fafc}"
    ".systemnote{font-style:italic;opacity:.82}"
    "@media print{body{background:#fff}.page{max-width:none;padding:0}}";

const QString NOTE_NEEDS_REVIEW =
    QStringLiteral("Attachment needs review: multiple possible files were found in this backup");
const QString NOTE_EXCLUDED = QStringLiteral("Attachment excluded by user after candidate review");
const QString NOTE_PROCESSING_FAILED =
    QStringLiteral("Attachment processing failed; Quillbrook did not treat this as a missing file");
const QString NOTE_UNAVAILABLE =
    QStringLiteral("Attachment referenced by this message was unavailable in this backup");

QString attachment_note(const QString& status) {
    if (status == ATTACHMENT_NEEDS_REVIEW) {
        return NOTE_NEEDS_REVIEW;
    }
    if (status == ATTACHMENT_EXCLUDED) {
        return NOTE_EXCLUDED;
    }
    if (status == ATTACHMENT_PROCESSING_FAILED) {
        return NOTE_PROCESSING_FAILED;
    }
    return NOTE_UNAVAILABLE;
}

// The last segment of a device path ("/" or "\" separated), ignoring trailing separators.
QString last_segment(const QString& path) {
    QString normalized = path;
    normalized.replace(u'\\', u'/');
    while (normalized.endsWith(u'/')) {
        normalized.chop(1);
    }
    return normalized.section(u'/', -1);
}

QString attachment_label(const AttachmentRecord& attachment) {
    const QString transfer = attachment.transfer_name.value_or(QString());
    if (!transfer.isEmpty()) {
        return transfer;
    }
    const QString name = last_segment(attachment.filename.value_or(QString()));
    return name.isEmpty() ? QStringLiteral("Attachment") : name;
}

// A relative link into the package. The name is used as it is, except the two characters that would
// change what a relative address points at.
QString package_link(const QString& evidence_name) {
    QString link = evidence_name;
    link.replace(u'%', QLatin1String("%25"));
    link.replace(u'#', QLatin1String("%23"));
    return ATTACHMENTS_FOLDER + u'/' + link;
}

// The entity that stands for an ASCII character in the document, or null for one that stands for itself:
// the five characters markup gives meaning to, and (when asked) the line feed as a line break.
const char* html_entity(char c, bool line_breaks) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#x27;";
    case '\n':
        return line_breaks ? "<br>" : nullptr;
    default:
        return nullptr;
    }
}

// The document is written through this, in UTF-8, a buffer at a time.
class DocumentWriter {
public:
    explicit DocumentWriter(QIODevice& sink) : sink_(sink) { buffer_.reserve(FLUSH_BYTES + 4096); }

    void raw(const char* text) {
        buffer_.append(text);
        if (buffer_.size() >= FLUSH_BYTES) {
            flush();
        }
    }
    void raw(const QByteArray& bytes) { append(bytes); }
    void text(const QString& text) { append(text.toUtf8()); }
    void escaped(const QString& text) { append_escaped(text, false); }
    // Escaped, with line feeds as line breaks.
    void escaped_lines(const QString& text) { append_escaped(text, true); }
    // "data:{mime};base64,{data}" of a file, streamed from the file.
    void data_uri(const QString& path, const QString& mime_type) {
        QString mime = mime_type.trimmed();
        if (mime.isEmpty()) {
            mime = _guess_mime_type(path);
        }
        if (mime.isEmpty()) {
            mime = QStringLiteral("application/octet-stream");
        }
        raw("data:");
        escaped(mime);
        raw(";base64,");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(QStringLiteral("Could not read the attachment %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        for (;;) {
            const QByteArray piece = file.read(BASE64_READ_BYTES);
            if (piece.isEmpty()) {
                break;
            }
            append(piece.toBase64());
        }
        if (file.error() != QFileDevice::NoError) {
            throw Error(QStringLiteral("Could not read the attachment %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
    }
    void flush() {
        if (!buffer_.isEmpty()) {
            if (!write_all(sink_, buffer_)) {
                throw Error(QStringLiteral("Could not write the transcript: %1").arg(sink_.errorString()));
            }
            buffer_.clear();
        }
    }

private:
    // _html_escape's result in UTF-8, made from the UTF-8 bytes directly (the five characters are ASCII,
    // and no byte of a multi-byte UTF-8 sequence is), without an escaped copy of the text.
    void append_escaped(const QString& text, bool line_breaks) {
        const QByteArray utf8 = text.toUtf8();
        const char* run = utf8.constData();
        const char* end = run + utf8.size();
        for (const char* c = run; c != end; ++c) {
            const char* entity = html_entity(*c, line_breaks);
            if (entity != nullptr) {
                buffer_.append(run, c - run);
                buffer_.append(entity);
                run = c + 1;
            }
        }
        buffer_.append(run, end - run);
        if (buffer_.size() >= FLUSH_BYTES) {
            flush();
        }
    }

    void append(const QByteArray& bytes) {
        buffer_ += bytes;
        if (buffer_.size() >= FLUSH_BYTES) {
            flush();
        }
    }

    QIODevice& sink_;
    QByteArray buffer_;
};

// Copies (moves, when it can) an exported attachment into the package under its evidence name, keeping
// its time stamps, and returns the copy's path.
QString place_evidence_copy(const QString& source, const QString& target) {
    QFile::remove(target);
    if (QFile::rename(source, target)) {
        return target;
    }
    QFile original(source);
    if (!original.copy(target)) {
        throw Error(QStringLiteral("Could not copy the attachment %1 into the package: %2")
                        .arg(QDir::toNativeSeparators(QFileInfo(target).fileName()), original.errorString()));
    }
    QFile out(target);
    if (out.open(QIODevice::ReadWrite)) {
        const QFileInfo info(source);
        out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        out.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
    return target;
}

// Browsers do not display HEIC and HEIF photos, so such a photo also gets a JPEG picture of itself,
// made from the file while the document is written (one photo in memory at a time). The link and the
// package keep the original; a photo that cannot be shown gets no picture, and the document is then
// what it would be without this.
void write_heic_picture(DocumentWriter& out, const QString& file) {
    check_cancelled();
    if (const std::optional<QByteArray> jpeg = heic_jpeg_rendition(file)) {
        out.raw("<img src=\"data:image/jpeg;base64,");
        out.raw(jpeg->toBase64());
        out.raw("\">");
    }
}

// The temporary folder for attachments copied out of the backup, removed on every way out.
struct AssetsFolder {
    QString path;
    ~AssetsFolder() {
        if (!path.isEmpty()) {
            remove_tree(path);
        }
    }
};

} // namespace

void append_export_notes(const QString& path, const QStringList& lines) {
    const QByteArray eol = platform::is_windows() ? QByteArray("\r\n") : QByteArray("\n");
    const BoundedRead earlier = read_file_bounded(path, 1 << 20);
    QByteArray content =
        earlier.ok() ? earlier.bytes : "Export Notes / Limitations" + eol + QByteArray(26, '=') + eol;
    for (const QString& line : lines) {
        content += "- " + line.toUtf8() + eol;
    }
    try {
        write_file_atomic(path, content);
    } catch (const Error&) {
        // The notes are also in the transcript's legend; a missing side file loses nothing.
    }
}

QString _html_escape(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        const char* entity =
            c.unicode() < 0x80 ? html_entity(static_cast<char>(c.unicode()), false) : nullptr;
        if (entity != nullptr) {
            out += QLatin1String(entity);
        } else {
            out += c;
        }
    }
    return out;
}

QString _guess_mime_type(const QString& file_name) {
    static const QHash<QString, QString> types = {
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("heif"), QStringLiteral("image/heif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral("tif"), QStringLiteral("image/tiff")},
        {QStringLiteral("tiff"), QStringLiteral("image/tiff")},
        {QStringLiteral("svg"), QStringLiteral("image/svg+xml")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("m4v"), QStringLiteral("video/x-m4v")},
        {QStringLiteral("avi"), QStringLiteral("video/x-msvideo")},
        {QStringLiteral("mpg"), QStringLiteral("video/mpeg")},
        {QStringLiteral("mpeg"), QStringLiteral("video/mpeg")},
        {QStringLiteral("wmv"), QStringLiteral("video/x-ms-wmv")},
        {QStringLiteral("3gp"), QStringLiteral("video/3gpp")},
        {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("amr"), QStringLiteral("audio/amr")},
        {QStringLiteral("caf"), QStringLiteral("audio/x-caf")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("wav"), QStringLiteral("audio/x-wav")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},
        {QStringLiteral("vcf"), QStringLiteral("text/vcard")},
        {QStringLiteral("ics"), QStringLiteral("text/calendar")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("rtf"), QStringLiteral("application/rtf")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("ppt"), QStringLiteral("application/vnd.ms-powerpoint")},
        {QStringLiteral("pptx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")},
        {QStringLiteral("pkpass"), QStringLiteral("application/vnd.apple.pkpass")},
    };
    const QString name = last_segment(file_name);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) {
        return {};
    }
    return types.value(name.mid(dot + 1).toLower());
}

QString _attachment_data_uri(const QString& path, const QString& mime_type) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DocumentWriter writer(buffer);
    writer.data_uri(path, mime_type);
    writer.flush();
    return QString::fromUtf8(buffer.data());
}

std::vector<FilteredMessage> build_html(QIODevice& sink, const QString& title,
                                        const std::vector<MessageRecord>& messages, SqliteDb& conn,
                                        BackupReader* reader, const QString& output_dir,
                                        const HtmlOptions& options) {
    // 1. Only the kept messages are rendered.
    std::vector<FilteredMessage> filtered =
        filter_messages(messages, conn, options.date_from, options.date_to, options.filter_options);

    const bool with_attachments = options.include_attachments;
    if (with_attachments && reader == nullptr) {
        throw Error(QStringLiteral("Attachments cannot be exported without the backup."));
    }

    // 2. Working folders.
    AssetsFolder assets;
    const QString attachments_dir = output_dir + u'/' + ATTACHMENTS_FOLDER;
    if (with_attachments) {
        assets.path = create_working_folder(output_dir, QStringLiteral(".quillbrook_assets_"));
        if (options.attachment_package && !QDir().mkpath(attachments_dir)) {
            throw Error(QStringLiteral("Could not create the Attachments folder in %1.")
                            .arg(QDir::toNativeSeparators(output_dir)));
        }
    }
    QSet<QString> used_names;

    std::map<QString, qint64> status_counts;
    qint64 referenced = 0;
    qint64 exported = 0;
    qint64 missing = 0;
    qint64 plugin_hidden = 0;
    qint64 decoded = 0;
    qint64 unresolved = 0;
    std::vector<EvidenceRecord> evidence;

    DocumentWriter out(sink);

    // 3. to 6. Head, header and notices.
    out.raw("<!doctype html><html><head><meta charset=\"utf-8\"><style>");
    out.raw(STYLESHEET);
    out.raw("</style></head><body><div class=\"page\">");
    out.raw("<h1>");
    out.escaped(title);
    out.raw("</h1><div>");
    out.text(count_text(static_cast<qint64>(filtered.size())) + QStringLiteral(" messages \u2022 iOS "));
    out.escaped(options.ios_version.isEmpty() ? QStringLiteral("Unknown") : options.ios_version);
    out.raw("</div>");
    out.raw("<div class='filternotice'><b>Time zone:</b> ");
    out.escaped(local_timezone_display());
    out.raw(". Message times are displayed using this PC's current local timezone; the underlying absolute "
            "timestamps are not changed.</div>");
    if (_selects_by_content(options.filter_options)) {
        out.text(
            QStringLiteral("<div class=\"filternotice\"><b>Filtered export</b> \u2014 messages shown may not "
                           "be consecutive.</div>"));
    }

    // 7. The messages.
    ZoneAbbreviations zones;
    QHash<QString, QString> senders;
    std::optional<QDate> last_day;
    qint64 rendered = 0;
    const QString total_text = count_text(static_cast<qint64>(filtered.size()));
    const auto progress = [&](qint64 n) {
        if (options.status) {
            options.status(
                QStringLiteral("Building transcript: message %1 of %2...").arg(count_text(n), total_text));
        }
    };
    for (const FilteredMessage& item : filtered) {
        ++rendered;
        if (rendered % 256 == 0) {
            check_cancelled();
        }
        if (rendered % PROGRESS_MESSAGES == 0) {
            progress(rendered);
        }
        const MessageRecord& message = *item.message;
        const bool from_me = message.is_from_me != 0;

        // 7.1 Day separator.
        if (item.local_time) {
            const QDate day = item.local_time->date();
            if (!last_day || *last_day != day) {
                out.raw("<div class=\"daybreak\"><span>");
                out.escaped(format_day_label(day));
                out.raw("</span></div>");
                last_day = day;
            }
        }

        // 7.2 and 7.3 Row and sender.
        out.raw(from_me ? "<div class=\"msgrow me\"><div class=\"bubble\">"
                        : "<div class=\"msgrow \"><div class=\"bubble\">");
        const QString handle = message.handle.value_or(QString());
        auto sender = senders.constFind(handle);
        if (sender == senders.constEnd()) {
            sender = senders.insert(handle, _sender_text(handle, options.contact_lookup));
        }
        if (!from_me && !handle.isEmpty()) {
            out.raw("<div class=\"sender\">");
            out.escaped(*sender);
            out.raw("</div>");
        }

        // 7.4 Text, with the subject on its first line.
        auto [text, was_decoded] = resolved_message_text(message);
        if (was_decoded) {
            ++decoded;
        }
        const QString subject = message.subject.value_or(QString());
        if (!subject.isEmpty()) {
            text = (subject + u'\n' + text).trimmed();
        }

        // 7.5 Attachments of the message, preview data set apart.
        std::vector<AttachmentRecord> usable;
        bool had_plugin_payload = false;
        bool query_failed = false;
        if (with_attachments) {
            try {
                for (AttachmentRecord& record : get_attachments(conn, message.message_id)) {
                    if (_is_plugin_payload_name(record.filename) ||
                        _is_plugin_payload_name(record.transfer_name)) {
                        had_plugin_payload = true;
                        ++plugin_hidden;
                        ++status_counts[ATTACHMENT_UNSUPPORTED];
                    } else {
                        usable.push_back(std::move(record));
                    }
                }
            } catch (const AttachmentQueryError&) {
                query_failed = true;
                usable.clear();
                ++status_counts[ATTACHMENT_PROCESSING_FAILED];
            }
        }

        // 7.6 and 7.7
        if (!text.isEmpty()) {
            out.escaped_lines(text);
        }
        if (query_failed) {
            out.raw(
                "<div class=\"attach\">[Attachment processing failed for this message; the export continues "
                "with a limitation note.]</div>");
        }

        // 7.8 Each attachment. Copying them is the slow part of a transcript, so each one is announced.
        if (!usable.empty() && rendered % PROGRESS_MESSAGES != 0) {
            progress(rendered);
        }
        for (const AttachmentRecord& attachment : usable) {
            ++referenced;
            const QString label = attachment_label(attachment);
            const std::optional<QString> relative =
                attachment_relative_path(attachment.filename, options.ios_version);
            QString status = ATTACHMENT_REFERENCED_UNAVAILABLE;
            std::optional<QString> copied;
            if (relative) {
                const auto choice = options.attachment_choices.find(*relative);
                const std::optional<AttachmentChoice> chosen =
                    choice == options.attachment_choices.end()
                        ? std::nullopt
                        : std::optional<AttachmentChoice>(choice->second);
                std::tie(copied, status) =
                    export_attachment(*reader, relative, assets.path, used_names, chosen);
            }
            if (status == ATTACHMENT_AVAILABLE && copied) {
                ++exported;
                ++status_counts[ATTACHMENT_AVAILABLE];
                const QString mime = attachment.mime_type.value_or(QString());
                QString file = *copied;
                std::optional<QString> link;
                if (options.attachment_package) {
                    const qint64 number = static_cast<qint64>(evidence.size()) + 1;
                    const QString name =
                        _evidence_name(number, label, attachment.filename.value_or(QString()));
                    file = place_evidence_copy(*copied, attachments_dir + u'/' + name);
                    EvidenceRecord record;
                    record.attachment = _evidence_id(number);
                    record.exported_file = name;
                    record.original_name = label;
                    record.message_date_time =
                        item.local_time ? format_time_with_offset(*item.local_time, item.utc_offset)
                                        : QString();
                    record.direction = from_me ? QStringLiteral("Outgoing") : QStringLiteral("Incoming");
                    record.sender = from_me ? QStringLiteral("Me") : *sender;
                    record.mime_type = mime;
                    record.bytes = QFileInfo(file).size();
                    record.sha256 = _file_sha256(file);
                    record.message_id = message.message_id;
                    evidence.push_back(std::move(record));
                    link = package_link(name);
                }
                const QString suffix = QFileInfo(*copied).suffix().toLower();
                const bool inline_image = mime.startsWith(QLatin1String("image/")) &&
                                          suffix != QLatin1String("heic") && suffix != QLatin1String("heif");
                const bool use_data_uri = !link && (inline_image || options.embed_attachment_data);
                // Where the picture and the link lead: the package copy, or the file itself inline.
                const auto target = [&] {
                    if (link) {
                        out.escaped(*link);
                    } else {
                        out.data_uri(file, mime);
                    }
                };
                out.raw("<div class=\"attach\">");
                if (inline_image) {
                    out.raw("<img src=\"");
                    target();
                    out.raw("\">");
                }
                if (link || use_data_uri) {
                    out.raw("<a href=\"");
                    target();
                    out.raw("\">");
                    out.escaped(label);
                    out.raw("</a>");
                } else {
                    out.raw("<span>[Attachment: ");
                    out.escaped(label);
                    out.raw("]</span>");
                }
                if (options.heic_pictures && !inline_image && is_heic_attachment(*copied, mime)) {
                    write_heic_picture(out, file);
                }
                out.raw("</div>");
            } else {
                ++missing;
                ++status_counts[status];
                out.raw("<div class=\"attach\">[");
                out.escaped(attachment_note(status) + QStringLiteral(": ") + label);
                out.raw("]</div>");
            }
        }

        // 7.9 Nothing to show at all.
        if (text.isEmpty() && usable.empty()) {
            ++unresolved;
            out.raw("<div class=\"systemnote\">[");
            out.escaped(message_content_note(message, had_plugin_payload));
            out.raw("]</div>");
        }

        // 7.10 and 7.11
        if (item.local_time) {
            out.raw("<div class=\"time\">");
            out.escaped(format_time_12h_zone(*item.local_time, item.utc_offset, zones));
            out.raw("</div>");
        }
        out.raw("</div></div>");
    }

    // 8. The temporary copies go as soon as the messages are written.
    if (!assets.path.isEmpty()) {
        remove_tree(assets.path);
        assets.path.clear();
    }

    // 9. Limitations.
    QStringList limitations;
    const auto count_of = [&](const QString& status) {
        const auto found = status_counts.find(status);
        return found == status_counts.end() ? qint64(0) : found->second;
    };
    const struct {
        qint64 count;
        const char* line;
    } limitation_lines[] = {
        {count_of(ATTACHMENT_NEEDS_REVIEW),
         "%1 attachment(s) need review and were not guessed automatically."},
        {count_of(ATTACHMENT_REFERENCED_UNAVAILABLE),
         "%1 referenced attachment(s) were unavailable in this backup."},
        {count_of(ATTACHMENT_EXCLUDED), "%1 attachment(s) were excluded by the user."},
        {count_of(ATTACHMENT_PROCESSING_FAILED),
         "%1 attachment lookup/processing operation(s) failed and were not reported as missing content."},
        {count_of(ATTACHMENT_UNSUPPORTED),
         "%1 attachment/message metadata item(s) used content Quillbrook does not fully render."},
        {unresolved, "%1 message record(s) contained no standalone readable text after decoding."},
    };
    for (const auto& entry : limitation_lines) {
        if (entry.count != 0) {
            limitations << QString::fromLatin1(entry.line).arg(count_text(entry.count));
        }
    }
    if (!limitations.isEmpty()) {
        out.raw("<div class=\"legend\"><b>Export Notes / Limitations</b><br>");
        QStringList escaped;
        for (const QString& line : limitations) {
            escaped << _html_escape(line);
        }
        out.text(escaped.join(QLatin1String("<br>")));
        out.raw("</div>");
        append_export_notes(output_dir + QStringLiteral("/Export_Notes.txt"), limitations);
        if (options.notes) {
            options.notes(limitations);
        }
    }

    // 10. Rich content.
    if (decoded != 0 || unresolved != 0 || plugin_hidden != 0) {
        out.raw("<div class=\"legend\"><b>About rich iMessage content</b><br>");
        const std::pair<qint64, QString> notes[] = {
            {decoded, QStringLiteral("Quillbrook recovered %1 message(s) from Apple\u2019s encoded rich-text "
                                     "field.<br>")},
            {plugin_hidden,
             QStringLiteral("%1 Apple rich-link/iMessage-app preview metadata attachment(s) were "
                            "hidden so internal <code>.pluginPayloadAttachment</code> filenames "
                            "do not appear as messages.<br>")},
            {unresolved,
             QStringLiteral("%1 record(s) contained no readable standalone text after decoding. "
                            "These can be reactions, rich-link previews, stickers/app content, or "
                            "other non-text iMessage events.")},
        };
        for (const auto& [count, line] : notes) {
            if (count != 0) {
                out.text(line.arg(count_text(count)));
            }
        }
        out.raw("</div>");
    }

    // 11. The package index.
    if (options.attachment_package) {
        _write_attachment_index(output_dir + u'/' + ATTACHMENT_INDEX_FILE, evidence);
        out.text(QStringLiteral(
                     "<div class=\"legend\"><b>Attachment Package</b><br>%1 original attachment file(s) "
                     "were copied to the Attachments folder and indexed with SHA-256 hashes in "
                     "Attachment_Index.csv.</div>")
                     .arg(count_text(static_cast<qint64>(evidence.size()))));
    }

    // 12. Footer.
    out.text(QStringLiteral("<div class=\"footer\">Generated locally. User attachments referenced: %1; "
                            "available/exported: %2; unresolved/unavailable: %3.</div></div></body></html>")
                 .arg(referenced)
                 .arg(exported)
                 .arg(missing));
    out.flush();
    return filtered;
}

std::pair<QString, std::vector<FilteredMessage>>
build_html(const QString& title, const std::vector<MessageRecord>& messages, SqliteDb& conn,
           BackupReader* reader, const QString& output_dir, const HtmlOptions& options) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    std::vector<FilteredMessage> filtered =
        build_html(buffer, title, messages, conn, reader, output_dir, options);
    return {QString::fromUtf8(buffer.data()), std::move(filtered)};
}

} // namespace qb
