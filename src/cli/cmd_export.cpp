// quillbrook-cli export BACKUP (--chat ID... | --all) --out DIR [options]: exports conversations through
// the same staging-and-publish job as the desktop application and prints each published folder.
#include "backup/discovery.h"
#include "cli/command.h"
#include "common/error.h"
#include "common/text.h"
#include "exporter/export_job.h"
#include "exporter/load_conversations.h"
#include "platform/platform.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QSet>
#include <limits>
#include <map>

namespace qb::cli {
namespace {

// Parses the export command line into date bounds, a FilterOptions set, format flags and --choose
// answers, and checks how they combine. It then opens the backup, asks for a password when the
// backup is encrypted, and loads its conversations once into a new job workspace. The ambiguous
// attachments of the selected conversations are matched against the --choose answers, and the
// command stops before any export when an answer goes unused or an ambiguity is left open. Each
// conversation then gets its own ExportRequest, all of them sharing one reader, contact lookup and
// compatibility profile. The folder each run_export_job call returns is printed on standard output
// as soon as it is known.
const QString USAGE = QStringLiteral(
    "export BACKUP (--chat ID... | --all) --out DIR [--format pdf,html,csv,json|pdf+html|all] "
    "[--no-attachments] [--package] [--no-heic-pictures] [--plain-messages] [--from DATE] [--to DATE] "
    "[--year N] [--month N] [--day DATE] "
    "[--time-from HH:MM[:SS]] "
    "[--time-to HH:MM[:SS]] [--direction incoming|outgoing] [--participant ID|me] [--keyword TEXT] "
    "[--keyword-mode phrase|any|all] [--attachment-filter with|without|image|video|audio|document] "
    "[--context N] [--choose RELPATH=FILEID|skip]... [--password-stdin] [--quiet]");

// Only the yyyy-MM-dd pattern is tried, and a date that fits the pattern but does not exist, such
// as 2024-02-30, gives an invalid QDate and is rejected too.
QDate parse_date(const QString& option, const QString& text) {
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) {
        throw UsageError{QStringLiteral("%1 needs a date written as YYYY-MM-DD.").arg(option)};
    }
    return date;
}

// The form with seconds is tried first, then hours and minutes, so 09:30 becomes 09:30:00; the
// option name is only used in the error sentence.
QTime parse_time(const QString& option, const QString& text) {
    QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    if (!time.isValid()) {
        time = QTime::fromString(text, QStringLiteral("HH:mm"));
    }
    if (!time.isValid()) {
        throw UsageError{QStringLiteral("%1 needs a time of day written as HH:MM or HH:MM:SS.").arg(option)};
    }
    return time;
}

// Both bounds are inclusive: --month 12 passes and 13 fails. The range check runs on the 64-bit
// value before the cast, so the cast cannot wrap as long as low and high fit in an int.
int parse_whole(const QString& option, const QString& text, int low, int high) {
    const std::optional<qint64> value = parse_whole_number(text);
    if (!value || *value < low || *value > high) {
        throw UsageError{QStringLiteral("%1 needs a whole number from %2 to %3.")
                             .arg(option, QString::number(low), QString::number(high))};
    }
    return static_cast<int>(*value);
}

// Matching ignores case and the lowered text is what gets returned, so --direction Incoming is
// stored as incoming; the allowed list must therefore be written in lower case.
QString one_of(const QString& option, const QString& text, const QStringList& allowed) {
    const QString value = text.toLower();
    if (!allowed.contains(value)) {
        throw UsageError{
            QStringLiteral("%1 must be one of: %2.").arg(option, allowed.join(QStringLiteral(", ")))};
    }
    return value;
}

// The files a --format list names: a comma list of pdf, html, csv and json, where pdf+html and all keep
// their meaning (all: PDF, HTML and CSV).
struct Formats {
    QString format; // the export's format text for PDF, HTML and CSV
    bool jsonl = false;
};
// Each comma item is trimmed and lowered, sets its flags, and is then checked against the known
// names. Any unknown or empty item, including an empty --format value or a trailing comma, is a
// UsageError. Repeated names are harmless because the flags are only ever set.
Formats parse_formats(const QString& value) {
    bool pdf = false;
    bool html = false;
    bool csv = false;
    Formats formats;
    for (const QString& item : value.split(u',')) {
        const QString name = item.trimmed().toLower();
        if (name == QLatin1String("pdf") || name == QLatin1String("pdf+html") ||
            name == QLatin1String("all")) {
            pdf = true;
        }
        if (name == QLatin1String("html") || name == QLatin1String("pdf+html") ||
            name == QLatin1String("all")) {
            html = true;
        }
        if (name == QLatin1String("csv") || name == QLatin1String("all")) {
            csv = true;
        }
        if (name == QLatin1String("json")) {
            formats.jsonl = true;
        }
        static const QStringList known = {QStringLiteral("pdf"),      QStringLiteral("html"),
                                          QStringLiteral("pdf+html"), QStringLiteral("csv"),
                                          QStringLiteral("json"),     QStringLiteral("all")};
        if (!known.contains(name)) {
            throw UsageError{
                QStringLiteral("--format takes a comma list of pdf, html, csv and json (or pdf+html, all).")};
        }
    }
    QStringList parts;
    if (pdf) {
        parts << QStringLiteral("PDF");
    }
    if (html) {
        parts << QStringLiteral("HTML");
    }
    if (csv) {
        parts << QStringLiteral("CSV");
    }
    // One file keeps the name the window's list gives it ("PDF only"); the rest are joined as there.
    formats.format = parts.isEmpty()     ? EXPORT_FORMAT_JSON
                     : parts.size() == 1 ? parts.first() + QStringLiteral(" only")
                                         : parts.join(QStringLiteral(" + "));
    return formats;
}

struct Choice {
    QString relative_path;
    QString file_id; // empty: skip
};

// The split uses the last equals sign, so a relative path may itself contain one: a=b.jpg=F1 is
// the path a=b.jpg with the file F1. An equals sign at the start (empty path), at the end (empty
// file) or none at all is a UsageError. The word skip, in any case, becomes the empty file_id.
std::vector<Choice> parse_choices(const QStringList& values) {
    std::vector<Choice> choices;
    for (const QString& value : values) {
        const qsizetype equals = value.lastIndexOf(u'=');
        if (equals <= 0 || equals == value.size() - 1) {
            throw UsageError{QStringLiteral("--choose needs RELPATH=FILEID or RELPATH=skip.")};
        }
        const QString file = value.mid(equals + 1);
        choices.push_back({value.left(equals),
                           file.compare(QLatin1String("skip"), Qt::CaseInsensitive) == 0 ? QString() : file});
    }
    return choices;
}

// The choice a --choose names for one ambiguous attachment: skip, or one of its candidate files.
AttachmentChoice choice_for(const AttachmentAmbiguity& ambiguity, const QString& file_id) {
    AttachmentChoice choice;
    if (file_id.isEmpty()) {
        choice.skip = true;
        return choice;
    }
    // An empty file_id means skip and is checked before the candidates. Any other file must be one
    // of this ambiguity's candidates; a mismatch throws Error rather than UsageError, because it
    // can only be judged once the backup is loaded.
    for (const AttachmentCandidate& candidate : ambiguity.candidates) {
        if (candidate.file_id == file_id) {
            choice.candidate = candidate;
            return choice;
        }
    }
    throw Error(QStringLiteral("%1 is not one of the files that could hold %2.")
                    .arg(file_id, ambiguity.relative_path));
}

// Every option and flag is taken from args before the positional backup path. positional returns
// the first argument that does not start with two dashes, so it would otherwise pick up the value
// of an option not yet read. finish then rejects any leftover before any backup work starts.
int run(Args& args, Io& io) {
    const bool all = args.flag(QStringLiteral("--all"));
    const QStringList chat_values = args.values(QStringLiteral("--chat"));
    const std::optional<QString> out = args.value(QStringLiteral("--out"));
    const Formats formats =
        parse_formats(args.value(QStringLiteral("--format")).value_or(QStringLiteral("all")));
    const bool no_attachments = args.flag(QStringLiteral("--no-attachments"));
    const bool package = args.flag(QStringLiteral("--package"));
    const bool no_heic_pictures = args.flag(QStringLiteral("--no-heic-pictures"));
    const bool plain_messages = args.flag(QStringLiteral("--plain-messages"));
    const bool password_stdin = args.flag(QStringLiteral("--password-stdin"));

    std::optional<QDate> date_from;
    std::optional<QDate> date_to;
    if (const auto v = args.value(QStringLiteral("--from"))) {
        date_from = parse_date(QStringLiteral("--from"), *v);
    }
    if (const auto v = args.value(QStringLiteral("--to"))) {
        date_to = parse_date(QStringLiteral("--to"), *v);
    }
    FilterOptions filters;
    if (const auto v = args.value(QStringLiteral("--year"))) {
        filters.activity_year = parse_whole(QStringLiteral("--year"), *v, 1, 9999);
    }
    if (const auto v = args.value(QStringLiteral("--month"))) {
        filters.activity_month = parse_whole(QStringLiteral("--month"), *v, 1, 12);
    }
    if (const auto v = args.value(QStringLiteral("--day"))) {
        filters.activity_date = parse_date(QStringLiteral("--day"), *v);
    }
    if (const auto v = args.value(QStringLiteral("--time-from"))) {
        filters.time_from = parse_time(QStringLiteral("--time-from"), *v);
    }
    if (const auto v = args.value(QStringLiteral("--time-to"))) {
        filters.time_to = parse_time(QStringLiteral("--time-to"), *v);
    }
    if (const auto v = args.value(QStringLiteral("--direction"))) {
        filters.direction = one_of(QStringLiteral("--direction"), *v,
                                   {QStringLiteral("incoming"), QStringLiteral("outgoing")});
    }
    if (const auto v = args.value(QStringLiteral("--participant"))) {
        // The word me, in any case, becomes PARTICIPANT_ME; any other value is kept as an id with
        // its surrounding spaces trimmed.
        filters.participant =
            v->compare(QLatin1String("me"), Qt::CaseInsensitive) == 0 ? PARTICIPANT_ME : v->trimmed();
    }
    if (const auto v = args.value(QStringLiteral("--keyword"))) {
        filters.keyword = v->trimmed();
    }
    if (const auto v = args.value(QStringLiteral("--keyword-mode"))) {
        filters.keyword_mode =
            one_of(QStringLiteral("--keyword-mode"), *v,
                   {QStringLiteral("phrase"), QStringLiteral("any"), QStringLiteral("all")});
    }
    if (const auto v = args.value(QStringLiteral("--attachment-filter"))) {
        filters.attachment_filter =
            one_of(QStringLiteral("--attachment-filter"), *v,
                   {QStringLiteral("with"), QStringLiteral("without"), QStringLiteral("image"),
                    QStringLiteral("video"), QStringLiteral("audio"), QStringLiteral("document")});
    }
    if (const auto v = args.value(QStringLiteral("--context"))) {
        filters.context = parse_whole(QStringLiteral("--context"), *v, 0, 50);
    }
    const std::vector<Choice> choices = parse_choices(args.values(QStringLiteral("--choose")));
    const QString backup_path = QDir::fromNativeSeparators(
        platform::expand_user(args.positional(QStringLiteral("the backup folder"))));
    args.finish();

    // This comparison is true both when --all and --chat are given together and when neither is
    // given.
    if (all == !chat_values.isEmpty()) {
        throw UsageError{QStringLiteral("Give either --chat ID (one or more) or --all.")};
    }
    if (!out || out->trimmed().isEmpty()) {
        throw UsageError{QStringLiteral("Missing --out DIR.")};
    }
    std::vector<qint64> chat_ids;
    for (const QString& value : chat_values) {
        // A number beyond the range a chat id can take is no chat id either.
        const std::optional<qint64> id = parse_whole_number(value);
        if (!id || *id == std::numeric_limits<qint64>::max() || *id == std::numeric_limits<qint64>::min()) {
            throw UsageError{QStringLiteral("--chat needs a chat id (a whole number).")};
        }
        chat_ids.push_back(*id);
    }
    if (package && no_attachments) {
        throw UsageError{
            QStringLiteral("--package copies the attachments; it cannot go with --no-attachments.")};
    }
    // Both checks run only when both bounds are given, and equal values pass, so --from and --to
    // may name the same day.
    if (date_from && date_to && *date_from > *date_to) {
        throw UsageError{QStringLiteral("The From date must be on or before the To date.")};
    }
    if (filters.time_from && filters.time_to && *filters.time_from > *filters.time_to) {
        throw UsageError{QStringLiteral("The From time must be on or before the To time.")};
    }

    const std::optional<BackupInfo> backup = inspect_backup(backup_path);
    if (!backup) {
        throw Error(
            QStringLiteral("%1 is not an iOS backup folder.").arg(QDir::toNativeSeparators(backup_path)),
            ErrorKind::NotFound);
    }
    // Stays empty for an unencrypted backup. For an encrypted one, read_password may also return
    // nothing when there is no terminal, and that empty value is passed on unchanged to the load
    // and to every request.
    std::optional<QString> password;
    if (backup->encrypted) {
        password = read_password(password_stdin, QStringLiteral("Backup password: "));
    }

    const auto status = [&io](const QString& text) { io.status(text); };
    // The workspace is held until run returns, so the files the load extracts into it stay on disk
    // through every export; it is removed however the command ends.
    const JobWorkspace workspace = new_command_workspace(QStringLiteral("export"));
    ConversationLoad load = load_conversations(*backup, password, workspace.path(), status);
    // Every export reads through the load's reader: an encrypted backup is unlocked once per command.
    const auto reader = std::make_shared<BackupReader>(std::move(load.reader));
    // These are made once, and every request receives the same shared contacts and profile.
    const auto shared_contacts = std::make_shared<const ContactLookup>(load.contact_lookup);
    const auto shared_profile = std::make_shared<const CompatibilityProfile>(load.compatibility_profile);

    // The conversations to export, in the list's order for --all.
    std::vector<const Conversation*> selected;
    if (all) {
        for (const Conversation& conversation : load.conversations) {
            selected.push_back(&conversation);
        }
    } else {
        for (const qint64 id : chat_ids) {
            const auto found = std::find_if(load.conversations.begin(), load.conversations.end(),
                                            [id](const Conversation& c) { return c.chat_id == id; });
            // An unknown chat id stops the command before anything is exported, even when the
            // other ids are valid.
            if (found == load.conversations.end()) {
                throw Error(QStringLiteral("This backup has no conversation with chat id %1.").arg(id),
                            ErrorKind::NotFound);
            }
            selected.push_back(&*found);
        }
    }

    // Every ambiguous attachment needs a choice before anything is published.
    std::map<qint64, AttachmentChoices> choices_by_chat;
    qint64 unsettled = 0;
    QStringList unsettled_lines;
    QSet<QString> used_choices;
    for (const Conversation* conversation : selected) {
        // The map entry is created before the index lookup, so a conversation with no index entry
        // still has an empty choice set when the export loop looks it up.
        AttachmentChoices& chat_choices = choices_by_chat[conversation->chat_id];
        const auto entry = load.conversation_index.find(conversation->chat_id);
        if (entry == load.conversation_index.end()) {
            continue;
        }
        for (const AttachmentAmbiguity& ambiguity : entry->second.ambiguities) {
            const auto choice = std::find_if(choices.begin(), choices.end(), [&](const Choice& c) {
                return c.relative_path == ambiguity.relative_path;
            });
            // Without a matching --choose, the ambiguity is only counted when attachments are
            // exported; with --no-attachments it is passed over, but a --choose that does match is
            // still applied and marked as used.
            if (choice == choices.end()) {
                if (!no_attachments) {
                    ++unsettled;
                    unsettled_lines << QStringLiteral("  %1 (chat %2)")
                                           .arg(escape_control_characters(ambiguity.relative_path),
                                                QString::number(conversation->chat_id));
                    // Each candidate line is a --choose argument ready to paste; all text taken
                    // from the backup is escaped because it goes to the terminal.
                    for (const AttachmentCandidate& candidate : ambiguity.candidates) {
                        unsettled_lines << QStringLiteral("    --choose %1=%2   (%3)")
                                               .arg(escape_control_characters(ambiguity.relative_path),
                                                    escape_control_characters(candidate.file_id),
                                                    escape_control_characters(candidate.domain));
                    }
                }
                continue;
            }
            // A relative path that occurs in several selected chats is answered by the same
            // --choose in each of them.
            chat_choices[ambiguity.relative_path] = choice_for(ambiguity, choice->file_id);
            used_choices.insert(ambiguity.relative_path);
        }
    }
    // This check runs before the unsettled count, so a mistyped path is reported as a usage error
    // even while other ambiguities are still open.
    for (const Choice& choice : choices) {
        if (!used_choices.contains(choice.relative_path)) {
            throw UsageError{
                QStringLiteral("--choose names %1, which is not an ambiguous attachment of the chosen "
                               "conversations.")
                    .arg(choice.relative_path)};
        }
    }
    // The suggestions are written before the Error is thrown, so the user sees every open
    // ambiguity in a single run.
    if (unsettled > 0) {
        io.err << unsettled_lines.join(u'\n') << '\n';
        throw Error(
            QStringLiteral("%1 ambiguous attachment match(es) still need a choice before final export.")
                .arg(count_text(unsettled)));
    }

    // Conversations are exported one after another; if one export throws, the folders already
    // published stay and their paths have already been printed.
    for (const Conversation* conversation : selected) {
        ExportRequest request;
        request.backup_path = backup->path;
        request.password = password;
        request.reader = reader;
        request.ios_version = backup->ios_version;
        request.backup = backup;
        request.sms_db_path = load.sms_db_path;
        request.contact_lookup = shared_contacts;
        request.compatibility_profile = shared_profile;
        request.conversation_id = conversation->chat_id;
        request.conversation_title = conversation->title;
        request.date_from = date_from;
        request.date_to = date_to;
        request.filter_options = filters;
        request.format = formats.format;
        request.jsonl = formats.jsonl;
        request.include_attachments = !no_attachments;
        request.attachment_package = package;
        request.heic_pictures = !no_heic_pictures;
        request.message_relations = !plain_messages;
        // The same --out value is expanded and normalised again for each request, so every
        // conversation goes under the same destination.
        request.destination = QDir::fromNativeSeparators(platform::expand_user(*out));
        request.attachment_choices = choices_by_chat[conversation->chat_id];
        // What the export leaves out is said even with --quiet: nobody may take an attachment for
        // exported that is not there.
        request.notes = [&io, conversation](const QStringList& lines) {
            for (const QString& line : lines) {
                io.err << QStringLiteral("Note (chat %1): %2")
                              .arg(QString::number(conversation->chat_id), escape_control_characters(line))
                       << '\n';
            }
            // Flushed at once, so the notes keep their place among the status lines on standard
            // error.
            io.err.flush();
        };
        status(QStringLiteral("Exporting %1...").arg(escape_control_characters(conversation->title)));
        // Flushing after each path lets a script reading standard output act on each folder as
        // soon as it is published.
        io.out << QDir::toNativeSeparators(run_export_job(request, status)) << '\n';
        io.out.flush();
    }
    return EXIT_OK;
}

// Building this object adds the command to the registry under the name export.
const Register registration{{QStringLiteral("export"), USAGE, run}};

} // namespace
} // namespace qb::cli
