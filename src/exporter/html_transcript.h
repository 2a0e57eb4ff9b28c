#pragma once

// The HTML transcript of one conversation: a self-contained page in the look of a phone's message
// thread, which is also what the PDF is printed from. With an evidence package the same pass copies,
// numbers and hashes every exported attachment.

#include "common/sqlite.h"
#include "exporter/attachment_outcome.h"
#include "exporter/attachments.h"
#include "exporter/document_writer.h"
#include "exporter/filters.h"
#include "exporter/message_model.h"

#include <QDate>
#include <QIODevice>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qb {

class BackupReader;
class ContactLookup;

// The user's choices for ambiguous attachments, by relative path.
using AttachmentChoices = std::map<QString, AttachmentChoice>;

// Everything build_html takes beside the conversation itself, with its defaults.
struct HtmlOptions {
    bool include_attachments = true; // look up, copy and show attachments
    std::optional<QDate> date_from;
    std::optional<QDate> date_to;
    QString ios_version; // chooses the iOS rule and is shown in the header
    const ContactLookup* contact_lookup = nullptr;
    FilterOptions filter_options;
    bool attachment_package = false;      // also build "Attachments" and "Attachment_Index.csv"
    bool embed_attachment_data = true;    // embed every available attachment, not only pictures
    AttachmentChoices attachment_choices; // the user's choices for ambiguous attachments, by relative path
    // A HEIC or HEIF photo, which browsers show only as a link, also gets a JPEG picture of itself after
    // the link; off, the document shows such photos as links alone.
    bool heic_pictures = true;
    // Reactions shown on the message they react to, replies with their quotation, edited messages with
    // their earlier versions, unsent messages and send effects, as the phone shows them. Needs records
    // read with their relation columns (MessageColumns::WithRelations) and a model whose relations are
    // resolved; otherwise, and off, the transcript shows every row as it is stored.
    bool message_relations = false;
    // Progress texts while the messages are rendered ("Building transcript: message 2,000 of 9,120...").
    std::function<void(const QString&)> status;
    // Receives the transcript's limitation notes (the lines of "Export_Notes.txt": attachments left out
    // and why) when there are any, so that a caller can tell the person too.
    std::function<void(const QStringList&)> notes;
    // The export hashes its transcript files into Export_Manifest.csv; the package's note says so.
    bool export_manifest = false;
    // When given, receives what became of each attachment (and each card picture), by attachment row id.
    AttachmentOutcomes* attachment_outcomes = nullptr;
};

// Gathers into the model what the transcript with these options shows: the attachments (also for the
// stickers and attachment names shown with relations) and, with message_relations, the relations.
void gather_for_transcript(ConversationModel& model, SqliteDb& conn, const HtmlOptions& options);

// Renders the transcript of a conversation into sink as it is built, reading what the model gathered
// (its attachments must have been loaded when the options include attachments); returns the messages
// the filters kept (referring to the model's messages). Otherwise as below.
std::vector<FilteredMessage> build_html(QIODevice& sink, const QString& title, const ConversationModel& model,
                                        SqliteDb& conn, BackupReader* reader, const QString& output_dir,
                                        const HtmlOptions& options = {});

// Renders the transcript into sink as it is built, so that embedded attachments never have to sit in
// memory together; returns the messages the filters kept (referring to messages). Creates in output_dir
// (which must exist) a temporary assets folder (always removed again), and, as the options ask,
// "Attachments", "Attachment_Index.csv" and "Export_Notes.txt". Filter errors, evidence copy or hashing
// errors and write errors pass to the caller.
std::vector<FilteredMessage> build_html(QIODevice& sink, const QString& title,
                                        const std::vector<MessageRecord>& messages, SqliteDb& conn,
                                        BackupReader* reader, const QString& output_dir,
                                        const HtmlOptions& options = {});

// The same document as text, with the kept messages.
std::pair<QString, std::vector<FilteredMessage>>
build_html(const QString& title, const std::vector<MessageRecord>& messages, SqliteDb& conn,
           BackupReader* reader, const QString& output_dir, const HtmlOptions& options = {});

// The kept messages refer to the messages, so they cannot be a temporary.
std::vector<FilteredMessage> build_html(QIODevice& sink, const QString& title,
                                        std::vector<MessageRecord>&& messages, SqliteDb& conn,
                                        BackupReader* reader, const QString& output_dir,
                                        const HtmlOptions& options = {}) = delete;
std::pair<QString, std::vector<FilteredMessage>>
build_html(const QString& title, std::vector<MessageRecord>&& messages, SqliteDb& conn, BackupReader* reader,
           const QString& output_dir, const HtmlOptions& options = {}) = delete;

// Adds lines to an export's "Export_Notes.txt" (created with its heading when there is none yet).
// Notes are a convenience beside the transcript: a file that cannot be written loses nothing.
void append_export_notes(const QString& path, const QStringList& lines);

} // namespace qb
