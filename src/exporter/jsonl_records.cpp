/*
 * Lays out the two record kinds of conversation.jsonl on a JsonLinesWriter: write_jsonl_header
 * writes the single export line, and write_jsonl_message writes one line per message. Each opens a
 * top-level object, writes its members in a fixed order, closes it and calls end_line, so every
 * record is exactly one line. The helpers for filters, backup, attachments and cards write null
 * instead of leaving a key out. As a result, every line of a kind has the same top-level keys, and
 * only the card's kind-specific members vary.
 */
#include "exporter/jsonl_records.h"

#include "exporter/display_time.h"

#include <QFileInfo>

namespace qb {
namespace {

void write_filters(JsonLinesWriter& out, const JsonlExportInfo& info) {
    const FilterOptions& f = info.filter_options;
    // Dates are written as ISO yyyy-MM-dd; an absent date goes through the optional overload and
    // becomes null.
    const auto date = [](const std::optional<QDate>& d) {
        return d ? std::optional<QString>(d->toString(Qt::ISODate)) : std::nullopt;
    };
    const auto time = [](const std::optional<QTime>& t) {
        // Times carry seconds, e.g. 09:05:00, so a time_from and time_to pair reads unambiguously.
        return t ? std::optional<QString>(t->toString(QStringLiteral("HH:mm:ss"))) : std::nullopt;
    };
    out.begin_object("filters");
    out.string("date_from", date(info.date_from));
    out.string("date_to", date(info.date_to));
    // The month and year are widened to optional<qint64> so the nullable integer overload writes
    // null when they are unset.
    out.integer("activity_year", f.activity_year ? std::optional<qint64>(*f.activity_year) : std::nullopt);
    out.integer("activity_month", f.activity_month ? std::optional<qint64>(*f.activity_month) : std::nullopt);
    out.string("activity_date", date(f.activity_date));
    out.string("time_from", time(f.time_from));
    out.string("time_to", time(f.time_to));
    out.string("direction", f.direction);
    // An empty participant or keyword means no such filter and is written as null.
    out.text_or_null("participant", f.participant);
    out.text_or_null("keyword", f.keyword);
    out.string("keyword_mode", f.keyword_mode);
    out.string("attachment_filter", f.attachment_filter);
    out.integer("context", qint64(f.context));
    out.end_object();
}

void write_backup(JsonLinesWriter& out, const std::optional<BackupInfo>& backup) {
    if (!backup) {
        // The key is still written, as null, so readers find "backup" on every header.
        out.null("backup");
        return;
    }
    out.begin_object("backup");
    // The backup folder's name (the device's identifier), not its path, which would tell where the
    // person keeps their files.
    out.text_or_null("folder", QFileInfo(backup->path).fileName());
    out.text_or_null("device_name", backup->device_name);
    out.text_or_null("product_type", backup->product_type);
    out.text_or_null("ios_version", backup->ios_version);
    out.text_or_null("serial", backup->serial);
    out.text_or_null("last_backup", backup->last_backup);
    out.boolean("encrypted", backup->encrypted);
    out.end_object();
}

void write_attachment(JsonLinesWriter& out, const JsonlAttachment& a) {
    // No key is given because each attachment is an element of the enclosing "attachments" array.
    out.begin_object();
    out.string("name", a.name);
    out.text_or_null("mime_type", a.mime_type);
    // The size is null when the database recorded none.
    out.integer("size", a.size);
    out.text_or_null("status", a.status);
    out.text_or_null("package_path", a.package_path);
    out.text_or_null("sha256", a.sha256);
    out.integer("package_bytes", a.package_bytes);
    out.end_object();
}

void write_card(JsonLinesWriter& out, const JsonlMessage& m) {
    if (m.card == nullptr) {
        out.null("card");
        return;
    }
    const MessageCard& c = *m.card;
    out.begin_object("card");
    out.string("kind", card_kind_name(c.kind));
    out.string("bundle_id", c.bundle_id);
    out.text_or_null("app", c.app_name);
    out.text_or_null("title", c.title);
    out.text_or_null("summary", c.summary);
    out.text_or_null("site", c.site_name);
    out.text_or_null("url", c.url);
    out.text_or_null("original_url", c.original_url);
    out.begin_array("captions");
    for (const QString& caption : c.captions) {
        // A null key makes each caption a bare string element of the array.
        out.string(nullptr, caption);
    }
    out.end_array();
    out.begin_array("details");
    for (const auto& [label, value] : c.details) {
        out.begin_object();
        out.string("label", label);
        out.string("value", value);
        out.end_object();
    }
    out.end_array();
    // The payment, location and poll members appear only for their own card kind; other kinds lack
    // those keys entirely.
    if (c.kind == CardKind::ApplePay) {
        out.begin_object("payment");
        out.text_or_null("amount", c.amount);
        out.text_or_null("currency", c.currency);
        out.text_or_null("action", c.payment_action);
        out.end_object();
    }
    if (c.kind == CardKind::Location) {
        out.begin_object("location");
        out.text_or_null("address", c.address);
        // Absent or non-finite coordinates are written as null.
        out.real("latitude", c.latitude);
        out.real("longitude", c.longitude);
        out.end_object();
    }
    if (c.kind == CardKind::Poll) {
        out.begin_array("poll_options");
        for (const PollOption& option : c.poll_options) {
            out.begin_object();
            out.string("text", option.text);
            out.integer("votes", option.votes);
            out.end_object();
        }
        out.end_array();
    }
    // The picture fields come from the message's package copy, not from the card, and are null
    // when no picture was packaged.
    out.text_or_null("picture_package_path", m.card_picture_path);
    out.text_or_null("picture_sha256", m.card_picture_sha256);
    out.end_object();
}

} // namespace

QString iso_time_with_offset(const QDateTime& local, int utc_offset_seconds) {
    return format_time_iso(local, utc_offset_seconds);
}

void write_jsonl_header(JsonLinesWriter& out, const JsonlExportInfo& info) {
    out.begin_object();
    out.string("record", QStringLiteral("export"));
    out.string("schema", JSONL_SCHEMA_NAME);
    out.integer("schema_version", qint64(JSONL_SCHEMA_VERSION));
    out.begin_object("program");
    out.string("name", QStringLiteral("Quillbrook"));
    out.string("version", info.program_version);
    out.end_object();
    // The offset is taken from exported_at itself, so the text matches the local time it holds.
    out.string("exported_at", iso_time_with_offset(info.exported_at, info.exported_at.offsetFromUtc()));
    out.string("time_zone", info.time_zone);
    write_backup(out, info.backup);
    out.begin_object("conversation");
    out.integer("id", info.conversation_id);
    out.string("title", info.conversation_title);
    out.end_object();
    write_filters(out, info);
    out.begin_object("options");
    out.boolean("attachments", info.attachments);
    out.boolean("attachment_package", info.attachment_package);
    out.boolean("message_relations", info.message_relations);
    out.end_object();
    out.begin_object("counts");
    // This is the count export_jsonl set from the kept messages.
    out.integer("messages", info.messages);
    out.end_object();
    out.end_object();
    out.end_line();
}

void write_jsonl_message(JsonLinesWriter& out, const JsonlMessage& m) {
    out.begin_object();
    out.string("record", QStringLiteral("message"));
    out.integer("rowid", m.rowid);
    out.text_or_null("guid", m.guid);
    // A message whose local time could not be formed gets a null time, while apple_time below
    // still carries the stored value.
    if (m.local_time) {
        out.string("time", iso_time_with_offset(*m.local_time, m.utc_offset));
    } else {
        out.null("time");
    }
    out.integer("apple_time", m.apple_time);
    out.begin_object("sender");
    out.text_or_null("handle", m.handle);
    out.text_or_null("name", m.contact_name);
    out.boolean("is_me", m.is_me);
    out.end_object();
    out.text_or_null("service", m.service);
    out.text_or_null("text", m.text);
    out.boolean("text_decoded", m.decoded);
    out.text_or_null("subject", m.subject);
    out.text_or_null("note", m.note);
    out.begin_array("attachments");
    for (const JsonlAttachment& a : m.attachments) {
        write_attachment(out, a);
    }
    out.end_array();
    if (m.audio) {
        out.begin_object("audio");
        out.real("duration_seconds", m.audio->duration_seconds);
        out.text_or_null("transcription", m.audio->transcription);
        out.end_object();
    } else {
        out.null("audio");
    }
    write_card(out, m);
    // When relations were not resolved, this writes all of its keys as null, keeping message lines
    // uniform.
    write_jsonl_relations(out, m.relations);
    out.end_object();
    out.end_line();
}

} // namespace qb
