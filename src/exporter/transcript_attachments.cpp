/*
 * Renders the attachments of one transcript as HTML. Each attachment is exported from the backup
 * into a temporary folder, then shown as an inline image, a link or data URI, or a note saying why
 * it is missing. place is the shared path for write and write_picture: it updates the counts and,
 * with an evidence package, hands the copy to add_evidence, which moves it into the Attachments
 * folder under a numbered name and records its size and SHA-256. card_picture exports pictures for
 * cards without touching the counts. record_outcome reports each result into the caller's optional
 * outcome map, and the temporary folder lasts until remove_copies or destruction.
 */
#include "exporter/transcript_attachments.h"

#include "backup/backup_reader.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "exporter/audio_duration.h"
#include "exporter/card_picture.h"
#include "exporter/display_time.h"
#include "exporter/heic_picture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qb {

namespace {

const QString NOTE_NEEDS_REVIEW =
    QStringLiteral("Attachment needs review: multiple possible files were found in this backup");
const QString NOTE_EXCLUDED = QStringLiteral("Attachment excluded by user after candidate review");
const QString NOTE_PROCESSING_FAILED =
    QStringLiteral("Attachment processing failed; Quillbrook did not treat this as a missing file");
const QString NOTE_UNAVAILABLE =
    QStringLiteral("Attachment referenced by this message was unavailable in this backup");

// Any status not listed, including the unavailable one, falls back to the unavailable note.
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

// A relative link into the package. The name is used as it is, except the two characters that would
// change what a relative address points at.
QString package_link(const QString& evidence_name) {
    // Percent is replaced first; replacing # first would turn its %23 into %2523. The name
    // a#1%.jpg becomes a%231%25.jpg after the folder and slash.
    QString link = evidence_name;
    link.replace(u'%', QLatin1String("%25"));
    link.replace(u'#', QLatin1String("%23"));
    return ATTACHMENTS_FOLDER + u'/' + link;
}

// Copies (moves, when it can) an exported attachment into the package under its evidence name, keeping
// its time stamps, and returns the copy's path.
QString place_evidence_copy(const QString& source, const QString& target) {
    // The old target is removed first, because neither QFile::rename nor QFile::copy overwrites an
    // existing file. A successful rename moves the temporary copy, so its time stamps come along.
    QFile::remove(target);
    if (QFile::rename(source, target)) {
        return target;
    }
    // When the rename fails the file is copied instead, and the source is left in place.
    QFile original(source);
    if (!original.copy(target)) {
        throw Error(QStringLiteral("Could not copy the attachment %1 into the package: %2")
                        .arg(QDir::toNativeSeparators(QFileInfo(target).fileName()), original.errorString()));
    }
    QFile out(target);
    // The copy is opened only to set its times; if it cannot be opened, it keeps the times the
    // copy gave it.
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
bool write_heic_picture(DocumentWriter& out, const QString& file) {
    // Cancellation is checked before each conversion, so a cancelled run does not start decoding
    // another photo.
    check_cancelled();
    if (const std::optional<QByteArray> jpeg = heic_jpeg_rendition(file)) {
        out.raw("<img src=\"data:image/jpeg;base64,");
        out.raw(jpeg->toBase64());
        out.raw("\">");
        return true;
    }
    return false;
}

} // namespace

// A status that was never counted reads as 0, without inserting an entry into status_counts.
qint64 TranscriptCounts::count_of(const QString& status) const {
    const auto found = status_counts.find(status);
    return found == status_counts.end() ? qint64(0) : found->second;
}

// A record whose filename or transfer name looks like plugin payload goes to payload, in order,
// and every other record goes to usable. The pointers refer into attachments, which must outlive
// the result. Each payload file adds to plugin_hidden, but it adds to the unsupported count only
// when the message is not shown as a card: two payload files with shown_as_card false add 2 to
// each.
SplitAttachments split_attachments(std::span<const AttachmentRecord> attachments, TranscriptCounts& counts,
                                   bool shown_as_card) {
    SplitAttachments split;
    for (const AttachmentRecord& record : attachments) {
        if (_is_plugin_payload_name(record.filename) || _is_plugin_payload_name(record.transfer_name)) {
            split.had_plugin_payload = true;
            split.payload.push_back(&record);
            ++counts.plugin_hidden;
            if (!shown_as_card) {
                ++counts.status_counts[ATTACHMENT_UNSUPPORTED];
            }
        } else {
            split.usable.push_back(&record);
        }
    }
    return split;
}

QString attachment_label(const AttachmentRecord& attachment) {
    const QString transfer = attachment.transfer_name.value_or(QString());
    if (!transfer.isEmpty()) {
        return transfer;
    }
    // Only the last path segment of the stored filename is shown, and an empty result gives the
    // word Attachment.
    const QString name = last_path_segment(attachment.filename.value_or(QString()));
    return name.isEmpty() ? QStringLiteral("Attachment") : name;
}

// attachments_dir_ is always set, but folders are made only with include_attachments; otherwise
// assets_ stays empty, and card_picture checks for that.
TranscriptAttachments::TranscriptAttachments(BackupReader* reader, const QString& output_dir,
                                             const HtmlOptions& options)
    : reader_(reader), options_(options), attachments_dir_(output_dir + u'/' + ATTACHMENTS_FOLDER) {
    if (!options.include_attachments) {
        return;
    }
    assets_ = create_working_folder(output_dir, QStringLiteral(".quillbrook_assets_"));
    if (options.attachment_package && !QDir().mkpath(attachments_dir_)) {
        remove_copies(); // a constructor that throws has no destructor run
        throw Error(QStringLiteral("Could not create the Attachments folder in %1.")
                        .arg(QDir::toNativeSeparators(output_dir)));
    }
}

TranscriptAttachments::~TranscriptAttachments() {
    remove_copies();
}

// Clearing assets_ after removal makes later calls, including the destructor's, do nothing.
void TranscriptAttachments::remove_copies() {
    if (!assets_.isEmpty()) {
        remove_tree(assets_);
        assets_.clear();
    }
}

// An attachment's number is its position among the evidence records, the first being 1, so numbers
// follow placement order and never repeat within a rendering. The temporary copy may be moved into
// the package here, so size and hash are read from the package copy. message_date_time stays empty
// when the message has no local time.
QString TranscriptAttachments::add_evidence(const Placed& placed, const AttachmentRecord& attachment,
                                            const FilteredMessage& item, const QString& sender) {
    const bool from_me = item.message->is_from_me != 0;
    const qint64 number = static_cast<qint64>(evidence_.size()) + 1;
    const QString label = attachment_label(attachment);
    const QString name = _evidence_name(number, label, attachment.filename.value_or(QString()));
    const QString file = place_evidence_copy(placed.copied, attachments_dir_ + u'/' + name);
    EvidenceRecord record;
    record.attachment = _evidence_id(number);
    record.exported_file = name;
    record.original_name = label;
    record.message_date_time =
        item.local_time ? format_time_with_offset(*item.local_time, item.utc_offset) : QString();
    record.direction = from_me ? QStringLiteral("Outgoing") : QStringLiteral("Incoming");
    record.sender = from_me ? QStringLiteral("Me") : sender;
    record.mime_type = placed.mime;
    record.bytes = QFileInfo(file).size();
    record.sha256 = _file_sha256(file);
    record.message_id = item.message->message_id;
    evidence_.push_back(std::move(record));
    return name;
}

// referenced grows for every call; then exactly one of missing or exported grows, together with
// the count for that status. status starts as referenced-unavailable, which is kept when the
// filename yields no relative path. A user's choice for the same relative path is passed on, so a
// file with several candidates is exported as chosen. used_names_ is shared by every export of
// this rendering.
std::optional<TranscriptAttachments::Placed>
TranscriptAttachments::place(const AttachmentRecord& attachment, const FilteredMessage& item,
                             const QString& sender, TranscriptCounts& counts, QString& status) {
    ++counts.referenced;
    const std::optional<QString> relative =
        attachment_relative_path(attachment.filename, options_.ios_version);
    status = ATTACHMENT_REFERENCED_UNAVAILABLE;
    std::optional<QString> copied;
    if (relative) {
        const auto choice = options_.attachment_choices.find(*relative);
        const std::optional<AttachmentChoice> chosen = choice == options_.attachment_choices.end()
                                                           ? std::nullopt
                                                           : std::optional<AttachmentChoice>(choice->second);
        std::tie(copied, status) = export_attachment(*reader_, relative, assets_, used_names_, chosen);
    }
    // Any result other than available with a copy counts as missing under the status that was
    // returned.
    if (status != ATTACHMENT_AVAILABLE || !copied) {
        ++counts.missing;
        ++counts.status_counts[status];
        return std::nullopt;
    }
    ++counts.exported;
    ++counts.status_counts[ATTACHMENT_AVAILABLE];
    Placed placed;
    placed.copied = *copied;
    placed.file = *copied;
    placed.mime = attachment.mime_type.value_or(QString());
    if (options_.attachment_package) {
        placed.evidence_name = add_evidence(placed, attachment, item, sender);
        // file points at the package copy, because add_evidence may have moved the temporary copy
        // away.
        placed.file = attachments_dir_ + u'/' + placed.evidence_name;
        placed.link = package_link(placed.evidence_name);
    }
    // The suffix comes from the temporary path's name, which stays valid even after a move. HEIC
    // and HEIF never go inline, because browsers do not show them: image/heic with .heic gives
    // false, and image/png with .png gives true.
    const QString suffix = QFileInfo(placed.copied).suffix().toLower();
    placed.inline_image = placed.mime.startsWith(QLatin1String("image/")) &&
                          suffix != QLatin1String("heic") && suffix != QLatin1String("heif");
    if (_attachment_kind(attachment) == QLatin1String("audio")) {
        placed.duration = audio_duration_seconds(placed.file);
    }
    return placed;
}

// A missing attachment is counted just as in write, but it records no outcome and writes nothing.
// An attachment that is neither an inline image nor a HEIC photo that converts returns false, yet
// it has still been counted and, with a package, copied into it.
bool TranscriptAttachments::write_picture(DocumentWriter& out, const AttachmentRecord& attachment,
                                          const FilteredMessage& item, const QString& sender,
                                          TranscriptCounts& counts) {
    QString status;
    const std::optional<Placed> placed = place(attachment, item, sender, counts, status);
    if (!placed) {
        return false;
    }
    if (placed->inline_image) {
        out.raw("<img src=\"");
        if (placed->link) {
            out.escaped(*placed->link);
        } else {
            out.data_uri(placed->file, placed->mime);
        }
        out.raw("\">");
        return true;
    }
    return is_heic_attachment(placed->copied, placed->mime) && write_heic_picture(out, placed->file);
}

void TranscriptAttachments::write(DocumentWriter& out, const AttachmentRecord& attachment,
                                  const FilteredMessage& item, const QString& sender,
                                  TranscriptCounts& counts) {
    const QString label = attachment_label(attachment);
    QString status;
    const std::optional<Placed> placed = place(attachment, item, sender, counts, status);
    // The outcome is recorded before any HTML, for missing attachments too, with the status that
    // place set.
    record_outcome(attachment, status, placed ? &*placed : nullptr);
    if (!placed) {
        out.raw("<div class=\"attach\">[");
        out.escaped(attachment_note(status) + QStringLiteral(": ") + label);
        out.raw("]</div>");
        return;
    }
    // Without a package, the file enters the document only as a data URI, and only for inline
    // images or with embed_attachment_data; otherwise the block shows the label in brackets, since
    // remove_copies deletes the temporary copy.
    const bool use_data_uri = !placed->link && (placed->inline_image || options_.embed_attachment_data);
    // Where the picture and the link lead: the package copy, or the file itself inline.
    const auto target = [&] {
        if (placed->link) {
            out.escaped(*placed->link);
        } else {
            out.data_uri(placed->file, placed->mime);
        }
    };
    out.raw("<div class=\"attach\">");
    if (placed->inline_image) {
        out.raw("<img src=\"");
        target();
        out.raw("\">");
    }
    if (placed->link || use_data_uri) {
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
    if (placed->duration) {
        // The separator bytes are a UTF-8 middle dot.
        out.raw("<span class=\"duration\"> \xc2\xb7 ");
        out.escaped(format_duration(*placed->duration));
        out.raw("</span>");
    }
    // A HEIC photo gets a JPEG picture only with heic_pictures set; if conversion fails, the block
    // just has no picture.
    if (options_.heic_pictures && !placed->inline_image && is_heic_attachment(placed->copied, placed->mime)) {
        write_heic_picture(out, placed->file);
    }
    out.raw("</div>");
}

// This does nothing without an outcome map. The package fields come from evidence_.back(), which
// is the right record only because add_evidence appended it just before for this same attachment.
// A later outcome for the same rowid replaces the earlier one.
void TranscriptAttachments::record_outcome(const AttachmentRecord& attachment, const QString& status,
                                           const Placed* placed) {
    if (options_.attachment_outcomes == nullptr) {
        return;
    }
    AttachmentOutcome outcome;
    outcome.status = status;
    if (placed != nullptr) {
        outcome.duration_seconds = placed->duration;
        if (!placed->evidence_name.isEmpty() && !evidence_.empty()) {
            outcome.package_path = ATTACHMENTS_FOLDER + u'/' + placed->evidence_name;
            outcome.sha256 = evidence_.back().sha256;
            outcome.package_bytes = evidence_.back().bytes;
        }
    }
    (*options_.attachment_outcomes)[attachment.rowid] = std::move(outcome);
}

// Unlike place, this changes no counts. It returns empty without a reader or a temporary folder,
// which is the case when attachments are off.
std::optional<CardPictureOut> TranscriptAttachments::card_picture(const AttachmentRecord& attachment,
                                                                  const FilteredMessage& item,
                                                                  const QString& sender) {
    if (reader_ == nullptr || assets_.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QString> relative =
        attachment_relative_path(attachment.filename, options_.ios_version);
    if (!relative) {
        return std::nullopt;
    }
    const auto choice = options_.attachment_choices.find(*relative);
    const auto [copied, status] = export_attachment(*reader_, relative, assets_, used_names_,
                                                    choice == options_.attachment_choices.end()
                                                        ? std::nullopt
                                                        : std::optional<AttachmentChoice>(choice->second));
    if (status != ATTACHMENT_AVAILABLE || !copied) {
        return std::nullopt;
    }
    check_cancelled();
    QByteArray bytes;
    // A file over CARD_PICTURE_MAX_BYTES, or one that cannot be opened, is passed on as empty
    // bytes.
    if (QFile file(*copied);
        QFileInfo(*copied).size() <= CARD_PICTURE_MAX_BYTES && file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
    }
    const std::optional<CardPictureData> picture = qb::card_picture(bytes);
    if (!picture) {
        QFile::remove(*copied); // not a picture: neither shown nor packaged
        return std::nullopt;
    }
    CardPictureOut out{picture->bytes, picture->mime_type, std::nullopt};
    if (options_.attachment_package) {
        Placed placed;
        placed.copied = *copied;
        placed.mime = attachment.mime_type.value_or(QString());
        // When the record has no MIME type, it is sniffed from the bytes.
        if (placed.mime.isEmpty()) {
            placed.mime = sniff_picture_type(bytes);
        }
        placed.evidence_name = add_evidence(placed, attachment, item, sender);
        out.link = package_link(placed.evidence_name);
        // The card embeds the processed picture bytes, while the package keeps the exported file.
        // Without a package, the copy is deleted at once, because the bytes are already in memory.
        record_outcome(attachment, ATTACHMENT_AVAILABLE, &placed);
    } else {
        QFile::remove(*copied);
        record_outcome(attachment, ATTACHMENT_AVAILABLE, nullptr);
    }
    return out;
}

} // namespace qb
