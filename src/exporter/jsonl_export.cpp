/*
 * Turns the conversation model's kept messages into conversation.jsonl records. export_jsonl wraps
 * an AtomicFile in a small write-only QIODevice so that JsonLinesWriter can stream into it. It
 * writes the header line, then for each FilteredMessage builds a JsonlMessage with jsonl_message,
 * adding relations when the model shows them, and writes it. Flushing and committing happen only
 * after the last message. jsonl_message fills the record from the MessageRecord, the view's rich
 * data and the attachment outcomes map, which is keyed by attachment row id.
 */
#include "exporter/jsonl_export.h"

#include "common/cancel.h"
#include "common/fs.h"
#include "contacts/contact_lookup.h"
#include "exporter/transcript_attachments.h"

#include <QHash>

namespace qb {
namespace {

// The record of a usable attachment, with what the transcript did with it.
JsonlAttachment jsonl_attachment(const AttachmentRecord& a, const AttachmentOutcomes* outcomes) {
    JsonlAttachment out;
    out.name = attachment_label(a);
    out.mime_type = a.mime_type.value_or(QString());
    out.size = a.total_bytes;
    if (outcomes != nullptr) {
        // Without a matching outcome, status, package path and hash stay empty and package_bytes
        // stays absent, so all four are written as null.
        if (const auto found = outcomes->find(a.rowid); found != outcomes->end()) {
            out.status = found->second.status;
            out.package_path = found->second.package_path;
            out.sha256 = found->second.sha256;
            out.package_bytes = found->second.package_bytes;
        }
    }
    return out;
}

// The device the writer hands its lines to: the file being written beside its final name.
class AtomicFileDevice : public QIODevice {
public:
    // The device opens itself write-only in the constructor, so the writer's writes are accepted
    // from the first line.
    explicit AtomicFileDevice(AtomicFile& file) : file_(file) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // It reports the whole length as written, so the writer never sees a short write from this
    // device.
    qint64 writeData(const char* data, qint64 length) override {
        file_.write(data, length);
        return length;
    }

private:
    AtomicFile& file_;
};

// Returns null both when no outcomes map was given and when this attachment row has no entry.
const AttachmentOutcome* outcome_of(const AttachmentRecord& a, const AttachmentOutcomes* outcomes) {
    if (outcomes == nullptr) {
        return nullptr;
    }
    const auto found = outcomes->find(a.rowid);
    return found == outcomes->end() ? nullptr : &found->second;
}

} // namespace

JsonlMessage jsonl_message(const MessageView& view, const FilteredMessage& item,
                           const AttachmentOutcomes* outcomes, const QString& contact_name) {
    const MessageRecord& record = *view.record;
    JsonlMessage m;
    m.rowid = record.message_id;
    m.guid = record.guid;
    m.local_time = item.local_time;
    m.utc_offset = item.utc_offset;
    m.apple_time = record.date;
    m.handle = record.handle.value_or(QString());
    m.contact_name = contact_name;
    m.is_me = record.is_from_me != 0;
    m.service = record.service.value_or(QString());
    std::tie(m.text, m.decoded) = resolved_message_text(record);
    // The placeholder characters that mark where attachments sit in the text say nothing the attachment
    // list does not.
    if (m.text.contains(QChar(0xFFFC))) {
        // Removes every U+FFFC and then trims. A text made only of placeholders and spaces becomes
        // empty, which lets the note below apply.
        m.text = m.text.remove(QChar(0xFFFC)).trimmed();
    }
    m.subject = record.subject.value_or(QString());
    bool had_payload = false;
    for (const AttachmentRecord& a : view.attachments) {
        // Plugin payloads are not listed as attachments. Only the first one whose copy has a
        // package path supplies the card picture, because the isEmpty check fails once a path is
        // set.
        if (_is_plugin_payload_name(a.filename) || _is_plugin_payload_name(a.transfer_name)) {
            had_payload = true;
            const AttachmentOutcome* outcome = outcome_of(a, outcomes);
            if (outcome != nullptr && m.card_picture_path.isEmpty() && !outcome->package_path.isEmpty()) {
                m.card_picture_path = outcome->package_path;
                m.card_picture_sha256 = outcome->sha256;
            }
            continue;
        }
        m.attachments.push_back(jsonl_attachment(a, outcomes));
        const AttachmentOutcome* outcome = outcome_of(a, outcomes);
        // For an audio message, the duration comes from the first listed attachment whose outcome
        // records one; later durations are ignored once m.audio is set.
        if (view.rich != nullptr && view.rich->audio_message && outcome != nullptr &&
            outcome->duration_seconds && !m.audio) {
            m.audio = JsonlAudio{outcome->duration_seconds, {}};
        }
    }
    if (view.rich != nullptr) {
        // The pointer refers into the view's rich data, so the record must not outlive the model
        // it was built from.
        m.card = view.rich->card ? &*view.rich->card : nullptr;
        if (view.rich->audio_message) {
            // An audio message with no known duration still gets an audio object, so its
            // transcription is written with a null duration.
            if (!m.audio) {
                m.audio = JsonlAudio{};
            }
            m.audio->transcription = view.rich->transcription;
        }
    }
    // The note is set only when the line would otherwise carry no text, subject, attachment or
    // card.
    if (m.text.isEmpty() && m.subject.isEmpty() && m.attachments.empty() && m.card == nullptr) {
        m.note = message_content_note(record, had_payload);
    }
    return m;
}

void export_jsonl(const QString& output_path, JsonlExportInfo info, const ConversationModel& model,
                  const std::vector<FilteredMessage>& messages, const AttachmentOutcomes* outcomes,
                  const ContactLookup* contact_lookup) {
    // Written beside its name and moved into place whole, as the other files of an export are.
    AtomicFile file(output_path, AtomicFile::Durability::Flushed);
    AtomicFileDevice sink(file);
    JsonLinesWriter out(sink);
    // The count always comes from the messages actually written, replacing whatever the caller put
    // in info.
    info.messages = static_cast<qint64>(messages.size());
    info.message_relations = model.relations_shown();
    write_jsonl_header(out, info);
    // A conversation has few handles; their names are looked up once.
    QHash<QString, QString> names;
    qint64 written = 0;
    for (const FilteredMessage& item : messages) {
        // Cancellation is checked on every 1024th message rather than on every line.
        if (++written % 1024 == 0) {
            check_cancelled();
        }
        const QString handle = item.message->handle.value_or(QString());
        auto name = names.constFind(handle);
        if (name == names.constEnd()) {
            QString found;
            if (contact_lookup != nullptr && !handle.isEmpty()) {
                found = contact_lookup->resolve(handle).value_or(QString());
            }
            // A lookup that only echoes the handle back is stored as empty, so the sender's name
            // is written as null rather than repeating the handle.
            name = names.insert(handle, found == handle ? QString() : found);
        }
        const MessageView view = model.view(*item.message);
        JsonlMessage line = jsonl_message(view, item, outcomes, *name);
        if (model.relations_shown()) {
            line.relations = jsonl_relations(model, view);
        }
        write_jsonl_message(out, line);
    }
    // The remaining buffered lines must reach the file before commit moves it into place.
    out.flush();
    file.commit();
}

} // namespace qb
