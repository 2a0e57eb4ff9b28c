/*
 * Writes the HTML transcript of one conversation. Its messages are first narrowed by
 * filter_messages, then a TranscriptRun holding the writer, counts and attachment work is set up.
 * The head with its styles comes next, then each message, then the limitation, relation,
 * rich-content and package notes, and finally the footer, in the numbered order followed by
 * build_html. The notes sections read the counts that writing the messages fills in, so they must
 * come after write_messages. Of the three build_html overloads, the first does the work for a
 * prepared model. The second builds and gathers the model from records, and the third writes into
 * memory and returns the text.
 */
#include "exporter/html_transcript.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/text.h"
#include "exporter/transcript_render.h"
#include "platform/platform.h"

#include <QBuffer>

namespace qb {

namespace {

// Messages between two progress texts when no attachment is copied.
constexpr qint64 PROGRESS_MESSAGES = 2000;

// Always written. The relation styles and the card styles are added only when the document uses
// them.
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

// Added when reactions, replies and edits are shown.
const char RELATION_STYLES[] =
    ".msgrow,.legend{break-inside:avoid}"
    ".msgrow.line{justify-content:center}"
    ".event{max-width:80%;padding:5px "
    "12px;border-radius:12px;background:#f2f4f7;color:#475569;font-size:12px;"
    "text-align:center}"
    ".reactions{display:flex;flex-wrap:wrap;gap:4px;margin:5px 0 3px}"
    ".chip{display:inline-flex;align-items:center;gap:3px;padding:1px 8px;border-radius:11px;background:#fff;"
    "color:#171717;border:1px solid #d3d8e0;font-size:11px;font-style:normal}"
    ".chip img{height:20px;width:auto;vertical-align:middle}"
    ".chip .g{font-family:\"Apple Color Emoji\",\"Segoe UI Emoji\",\"Noto Color Emoji\",sans-serif}"
    ".chip .ct{display:none;color:#5f6b7a}"
    ".chip.removed{color:#5f6b7a}"
    ".chip.removed .what{text-decoration:line-through}"
    ".quote{margin:0 0 6px;padding:2px 8px;border-left:3px solid #9aa4b2;font-size:12px;opacity:.85}"
    ".me .quote{border-left-color:#cfe3ff}"
    ".quote a{color:inherit}"
    ".history{margin-top:6px;padding-top:4px;border-top:1px solid rgba(0,0,0,.12);font-size:11px;opacity:.8}"
    ".me .history{border-top-color:rgba(255,255,255,.4)}"
    ".effect{margin-top:4px;font-size:11px;font-style:italic;opacity:.8}"
    ".unsentnote{font-style:italic}"
    ".unsent .bubble{background:#fff;color:#475569;border:1px dashed #aeb6c2}"
    "@media print{.chip .ct{display:inline}}";

// 3. to 6. The document's opening, header and notices.
void write_head(DocumentWriter& out, const QString& title, qint64 count, const HtmlOptions& options,
                bool relations, bool rich_content) {
    // The count given is that of the kept messages, not of the whole conversation.
    out.raw("<!doctype html><html><head><meta charset=\"utf-8\"><style>");
    out.raw(STYLESHEET);
    if (relations) {
        out.raw(RELATION_STYLES);
    }
    if (rich_content) {
        out.raw(CARD_STYLESHEET);
    }
    out.raw("</style></head><body><div class=\"page\">");
    out.raw("<h1>");
    out.escaped(title);
    out.raw("</h1><div>");
    out.text(count_text(count) + QStringLiteral(" messages \u2022 iOS "));
    out.escaped(options.ios_version.isEmpty() ? QStringLiteral("Unknown") : options.ios_version);
    out.raw("</div>");
    out.raw("<div class='filternotice'><b>Time zone:</b> ");
    out.escaped(local_timezone_display());
    out.raw(". Message times are displayed using this PC's current local timezone; the underlying absolute "
            "timestamps are not changed.</div>");
    // Only content selection (direction, participant, keyword or attachments) brings this notice;
    // a date or time range alone does not.
    if (_selects_by_content(options.filter_options)) {
        out.text(
            QStringLiteral("<div class=\"filternotice\"><b>Filtered export</b> \u2014 messages shown may not "
                           "be consecutive.</div>"));
    }
}

// Plugin payload attachments are hidden in the transcript, so a message counts as having
// attachments only when one attachment has neither a filename nor a transfer name of that kind.
bool has_usable_attachments(const MessageView& view) {
    return std::any_of(view.attachments.begin(), view.attachments.end(), [](const AttachmentRecord& a) {
        return !_is_plugin_payload_name(a.filename) && !_is_plugin_payload_name(a.transfer_name);
    });
}

// 7. The messages, with progress and cancellation between them.
void write_messages(TranscriptRun& run, const std::vector<FilteredMessage>& filtered) {
    // rendered counts from 1, so cancellation is checked at messages 256, 512 and so on, and the
    // periodic progress text first appears at message 2000.
    qint64 rendered = 0;
    const QString total_text = count_text(static_cast<qint64>(filtered.size()));
    const auto progress = [&](qint64 n) {
        if (run.options.status) {
            run.options.status(
                QStringLiteral("Building transcript: message %1 of %2...").arg(count_text(n), total_text));
        }
    };
    for (const FilteredMessage& item : filtered) {
        ++rendered;
        if (rendered % 256 == 0) {
            check_cancelled();
        }
        // Copying attachments is the slow part of a transcript, so each message that copies some is
        // announced.
        if (rendered % PROGRESS_MESSAGES == 0 ||
            (run.options.include_attachments && has_usable_attachments(run.model.view(*item.message)))) {
            progress(rendered);
        }
        write_message(run, item);
    }
}

// Each entry pairs a count with its sentence. Only nonzero counts give a line, in table order,
// with %1 filled by count_text; for example, 3 excluded attachments give "3 attachment(s) were
// excluded by the user.".
QStringList limitation_lines(const TranscriptCounts& counts, const RelationCounts& related) {
    const struct {
        qint64 count;
        const char* line;
    } lines[] = {
        {counts.count_of(ATTACHMENT_NEEDS_REVIEW),
         "%1 attachment(s) need review and were not guessed automatically."},
        {counts.count_of(ATTACHMENT_REFERENCED_UNAVAILABLE),
         "%1 referenced attachment(s) were unavailable in this backup."},
        {counts.count_of(ATTACHMENT_EXCLUDED), "%1 attachment(s) were excluded by the user."},
        {counts.count_of(ATTACHMENT_PROCESSING_FAILED),
         "%1 attachment lookup/processing operation(s) failed and were not reported as missing content."},
        {counts.count_of(ATTACHMENT_UNSUPPORTED),
         "%1 attachment/message metadata item(s) used content Quillbrook does not fully render."},
        {counts.unresolved, "%1 message record(s) contained no standalone readable text after decoding."},
        {related.outside,
         "%1 reaction(s) react to a message that is not in this transcript and are shown as lines "
         "of their own."},
        {related.unreadable_reactions, "%1 reaction(s) do not say which message they react to in a form "
                                       "Quillbrook could read; they are shown as stored."},
        {related.unreadable_histories,
         "%1 message(s) have an edit or unsend history Quillbrook could not read; "
         "they are shown as stored."},
        {counts.unreadable_payloads,
         "%1 link preview or app message payload(s) could not be read; those messages are shown without "
         "their card."},
    };
    QStringList limitations;
    for (const auto& entry : lines) {
        if (entry.count != 0) {
            limitations << QString::fromLatin1(entry.line).arg(count_text(entry.count));
        }
    }
    return limitations;
}

// 9. Limitations: in the document, in "Export_Notes.txt" and to the caller.
void write_limitations(TranscriptRun& run, const QString& output_dir) {
    // With no limitations, nothing is written: no legend, no side file and no callback.
    const QStringList limitations = limitation_lines(run.counts, run.related);
    if (limitations.isEmpty()) {
        return;
    }
    run.out.raw("<div class=\"legend\"><b>Export Notes / Limitations</b><br>");
    QStringList escaped;
    // Each line is escaped on its own before joining, so the <br> separators stay markup while the
    // lines show as text.
    for (const QString& line : limitations) {
        escaped << _html_escape(line);
    }
    run.out.text(escaped.join(QLatin1String("<br>")));
    run.out.raw("</div>");
    // The plain lines are appended to Export_Notes.txt in the output folder; the caller's callback
    // gets the same unescaped lines.
    append_export_notes(output_dir + QStringLiteral("/Export_Notes.txt"), limitations);
    if (run.options.notes) {
        run.options.notes(limitations);
    }
}

// What the transcript shows of reactions, replies and edits.
void write_relation_notes(TranscriptRun& run, qint64 kept) {
    // Unlike the limitations, these notes go only into the document. kept is the number of
    // filtered messages, used in the first sentence.
    const RelationCounts& r = run.related;
    const std::pair<qint64, QString> notes[] = {
        {r.reaction_rows,
         QStringLiteral("%1 of the %2 messages counted above are reactions or the removal of one.")
             .arg(count_text(r.reaction_rows), count_text(kept))},
        {r.in_place,
         QStringLiteral("%1 reaction(s) are shown on the message they react to; a reaction taken back "
                        "stays, struck through.")
             .arg(count_text(r.in_place))},
        {r.replies, QStringLiteral("%1 repl(ies) open with a quotation of the message they answer.")
                        .arg(count_text(r.replies))},
        {r.edited, QStringLiteral("%1 edited message(s) show their final text and every earlier version.")
                       .arg(count_text(r.edited))},
        {r.unsent,
         QStringLiteral("%1 unsent message(s) are shown where they were sent.").arg(count_text(r.unsent))},
    };
    QStringList lines;
    for (const auto& [count, line] : notes) {
        if (count != 0) {
            lines << _html_escape(line);
        }
    }
    if (!lines.isEmpty()) {
        run.out.raw("<div class=\"legend\"><b>Reactions, replies and edits</b><br>");
        run.out.text(lines.join(QLatin1String("<br>")));
        run.out.raw("</div>");
    }
}

// 10. Rich content.
void write_rich_content(DocumentWriter& out, const TranscriptCounts& counts) {
    // The section is skipped when all four counts are zero. Its sentences carry their own <br> and
    // <code> markup, so they are written unescaped.
    if (counts.decoded == 0 && counts.unresolved == 0 && counts.plugin_hidden == 0 && counts.cards == 0) {
        return;
    }
    out.raw("<div class=\"legend\"><b>About rich iMessage content</b><br>");
    const std::pair<qint64, QString> notes[] = {
        {counts.decoded,
         QStringLiteral("Quillbrook recovered %1 message(s) from Apple\u2019s encoded rich-text field.<br>")},
        {counts.cards,
         QStringLiteral("%1 link preview(s) and app message(s) are shown as cards made from the data Apple "
                        "stored with them; nothing was fetched from the internet.<br>")},
        {counts.plugin_hidden,
         QStringLiteral("%1 Apple rich-link/iMessage-app preview metadata attachment(s) were "
                        "hidden so internal <code>.pluginPayloadAttachment</code> filenames "
                        "do not appear as messages.<br>")},
        {counts.unresolved,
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
void write_package(TranscriptRun& run, const QString& output_dir) {
    // Only with an attachment package. The index is written into the output folder from the
    // evidence records that the attachment copies gathered, and their count is shown.
    if (!run.options.attachment_package) {
        return;
    }
    const std::vector<EvidenceRecord>& evidence = run.attachments.evidence();
    _write_attachment_index(output_dir + u'/' + ATTACHMENT_INDEX_FILE, evidence);
    run.out.text(QStringLiteral("<div class=\"legend\"><b>Attachment Package</b><br>%1 original attachment "
                                "file(s) were copied to the Attachments folder and indexed with SHA-256 "
                                "hashes in Attachment_Index.csv.")
                     .arg(count_text(static_cast<qint64>(evidence.size()))));
    if (run.options.export_manifest) {
        run.out.raw(" The transcript files beside it (this one included) and the index are listed with their "
                    "SHA-256 hashes in Export_Manifest.csv.");
    }
    run.out.raw("</div>");
}

// 12. Footer and end.
void write_footer(DocumentWriter& out, const TranscriptCounts& counts) {
    // Closes the page div, the body and the html opened in write_head, so it must be the last
    // thing written.
    out.text(QStringLiteral("<div class=\"footer\">Generated locally. User attachments referenced: %1; "
                            "available/exported: %2; unresolved/unavailable: %3.</div></div></body></html>")
                 .arg(counts.referenced)
                 .arg(counts.exported)
                 .arg(counts.missing));
}

} // namespace

// Attachments are loaded whenever attachments or relations are wanted, and before relations are
// resolved. Rich content is always loaded, and relations are resolved only with message_relations.
void gather_for_transcript(ConversationModel& model, SqliteDb& conn, const HtmlOptions& options) {
    if (options.include_attachments || options.message_relations) {
        model.load_attachments(conn);
    }
    model.load_rich_content(conn);
    if (options.message_relations) {
        model.resolve_relations();
    }
}

// Appends to any notes already read from the file, up to 1 MiB. Otherwise it starts with the
// heading underlined by 26 '=', the heading's own length. Lines end with CRLF on Windows and LF
// elsewhere. The file is replaced atomically, and a failed write is ignored.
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

// Filtering runs before the reader check, so exporting attachments without a backup throws after
// filtering but before anything is written to the sink. The filtered list is returned so that the
// caller knows which messages were kept.
std::vector<FilteredMessage> build_html(QIODevice& sink, const QString& title, const ConversationModel& model,
                                        SqliteDb& conn, BackupReader* reader, const QString& output_dir,
                                        const HtmlOptions& options) {
    // 1. Only the kept messages are rendered. With relations a keyword also finds earlier versions.
    MoreSearchText earlier;
    if (options.message_relations && model.relations_shown()) {
        // Captures the model by reference, which is enough because filter_messages is the only
        // user and runs while the model is in scope.
        earlier = [&model](std::size_t position) { return model.earlier_text(position); };
    }
    std::vector<FilteredMessage> filtered = filter_messages(model.messages(), conn, options.date_from,
                                                            options.date_to, options.filter_options, earlier);
    if (options.include_attachments && reader == nullptr) {
        throw Error(QStringLiteral("Attachments cannot be exported without the backup."));
    }
    // 2. Working folders, removed again on every way out.
    TranscriptRun run(sink, model, reader, output_dir, options);
    prepare_relations(run, filtered);
    write_head(run.out, title, static_cast<qint64>(filtered.size()), options, run.relations,
               model.has_rich_content());
    write_messages(run, filtered);
    // 8. The temporary copies go as soon as the messages are written.
    run.attachments.remove_copies();
    // From here on the sections use the counts that write_messages filled in.
    write_limitations(run, output_dir);
    write_relation_notes(run, static_cast<qint64>(filtered.size()));
    write_rich_content(run.out, run.counts);
    write_package(run, output_dir);
    write_footer(run.out, run.counts);
    // Flushed so the whole document has reached the sink before the caller uses it.
    run.out.flush();
    return filtered;
}

std::vector<FilteredMessage> build_html(QIODevice& sink, const QString& title,
                                        const std::vector<MessageRecord>& messages, SqliteDb& conn,
                                        BackupReader* reader, const QString& output_dir,
                                        const HtmlOptions& options) {
    ConversationModel model(messages);
    gather_for_transcript(model, conn, options);
    return build_html(sink, title, model, conn, reader, output_dir, options);
}

std::pair<QString, std::vector<FilteredMessage>>
build_html(const QString& title, const std::vector<MessageRecord>& messages, SqliteDb& conn,
           BackupReader* reader, const QString& output_dir, const HtmlOptions& options) {
    // The document is written into memory and then decoded as UTF-8 into the returned text,
    // together with the kept messages.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    std::vector<FilteredMessage> filtered =
        build_html(buffer, title, messages, conn, reader, output_dir, options);
    return {QString::fromUtf8(buffer.data()), std::move(filtered)};
}

} // namespace qb
