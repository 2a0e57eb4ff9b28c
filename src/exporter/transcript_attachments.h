#pragma once

// The attachments of one transcript rendering: copied out of the backup one at a time, shown inline,
// linked or embedded, and, with an evidence package, numbered, copied into "Attachments" and hashed.

#include "exporter/document_writer.h"
#include "exporter/evidence_package.h"
#include "exporter/html_transcript.h"

#include <QSet>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace qb {

// What one rendering counted, for the closing notes and the footer.
struct TranscriptCounts {
    std::map<QString, qint64> status_counts; // per attachment status
    qint64 referenced = 0;                   // usable attachments met
    qint64 exported = 0;                     // of those, available
    qint64 missing = 0;                      // of those, not available
    qint64 plugin_hidden = 0;                // preview data attachments met
    qint64 decoded = 0;                      // messages whose text came from the archived body
    qint64 unresolved = 0;                   // messages with neither text nor usable attachments
    qint64 cards = 0;                        // messages shown with a link preview or app card
    qint64 unreadable_payloads = 0;          // messages whose card payload could not be read

    qint64 count_of(const QString& status) const;
};

// The attachments of a message split into what is shown and the preview data that is not. Preview data
// of a message shown with its card is rendered, so it does not count as content left unrendered.
struct SplitAttachments {
    std::vector<const AttachmentRecord*> usable;
    std::vector<const AttachmentRecord*> payload; // the preview data files, in attachment order
    bool had_plugin_payload = false;
};
SplitAttachments split_attachments(std::span<const AttachmentRecord> attachments, TranscriptCounts& counts,
                                   bool shown_as_card = false);

// A picture for a card, ready to embed, and the package copy it links to.
struct CardPictureOut {
    QByteArray bytes;
    QString mime_type;
    std::optional<QString> link;
};

// The label an attachment is shown by: its name as sent, else its file name, else "Attachment".
QString attachment_label(const AttachmentRecord& attachment);

class TranscriptAttachments {
public:
    // Makes the temporary folder for copies (and "Attachments" for a package) in output_dir when the
    // options include attachments. Throws Error when a folder cannot be made.
    TranscriptAttachments(BackupReader* reader, const QString& output_dir, const HtmlOptions& options);
    ~TranscriptAttachments();
    TranscriptAttachments(const TranscriptAttachments&) = delete;
    TranscriptAttachments& operator=(const TranscriptAttachments&) = delete;

    // Copies one usable attachment of a message out of the backup and writes its block: the picture
    // and the link, or the note that says why it is not there. sender names the message's sender.
    void write(DocumentWriter& out, const AttachmentRecord& attachment, const FilteredMessage& item,
               const QString& sender, TranscriptCounts& counts);

    // Copies a picture shown small inside other content (a sticker) out of the backup and writes it as an
    // image; false, with nothing written, when it is not available or cannot be shown as a picture.
    bool write_picture(DocumentWriter& out, const AttachmentRecord& attachment, const FilteredMessage& item,
                       const QString& sender, TranscriptCounts& counts);

    // The picture a card shows from one of the message's preview data files: copied out of the backup,
    // scaled for the card and, with a package, copied into it (a file that is not a picture is left out
    // of both). Absent when the file is not in the backup or is not a picture.
    std::optional<CardPictureOut> card_picture(const AttachmentRecord& attachment,
                                               const FilteredMessage& item, const QString& sender);

    // Removes the temporary copies (errors ignored).
    void remove_copies();
    const std::vector<EvidenceRecord>& evidence() const { return evidence_; }

private:
    // A copy of an attachment that was exported.
    struct Placed {
        QString copied;              // the temporary copy
        QString file;                // where the bytes now are: the package copy or the temporary one
        std::optional<QString> link; // the package link
        QString evidence_name;       // the package copy's name, with a package
        QString mime;
        bool inline_image = false;
        std::optional<double> duration; // of an audio file
    };
    std::optional<Placed> place(const AttachmentRecord& attachment, const FilteredMessage& item,
                                const QString& sender, TranscriptCounts& counts, QString& status);
    QString add_evidence(const Placed& placed, const AttachmentRecord& attachment,
                         const FilteredMessage& item, const QString& sender);
    void record_outcome(const AttachmentRecord& attachment, const QString& status, const Placed* placed);

    BackupReader* reader_;
    const HtmlOptions& options_;
    QString assets_;
    QString attachments_dir_;
    QSet<QString> used_names_;
    std::vector<EvidenceRecord> evidence_;
};

} // namespace qb
