/*
 * Lets the user decide, one attachment at a time, which of several files found in the backup
 * stands for an attachment the loaded conversation could not match to a single file.
 * `CandidateReview::review_attachment_candidates` walks the ambiguous paths of the window's
 * `ConversationLoading` in the conversation's order. For each path `review_one` opens a modal
 * dialog, and the answer is stored in `attachment_candidate_choices`; Cancel stops the walk but
 * keeps the answers given so far. Rows of the dialog's list match candidates by index, and
 * `_show_candidate_preview` fills the preview with a scaled picture or a text summary whenever the
 * current row changes.
 */
#include "ui/candidate_review.h"

#include "common/text.h"
#include "exporter/heic_picture.h"
#include "ui/conversation_loading.h"
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/shell/shell.h"
#include "ui/widgets.h"

#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

namespace qb {
namespace {

using widgets::plain_label;

const QString DIALOG_TITLE = QStringLiteral("Review Attachment Candidates");
const QString NO_CANDIDATE_TEXT = QStringLiteral("Select a candidate to see available details.");
// Pictures are scaled to fit inside this box, and its height is the preview's minimum when a
// picture may appear; HEIC photos are decoded to twice its width, 840 pixels.
const QSize PREVIEW_SIZE(420, 220);

// Used both in the list line and in the preview text, so an empty domain reads "Unknown" in both
// places.
QString domain_text(const AttachmentCandidate& candidate) {
    return candidate.domain.isEmpty() ? QStringLiteral("Unknown") : candidate.domain;
}

// Without auto-default, Enter does not press whichever button has focus; only the button made
// default explicitly answers Enter.
QPushButton* dialog_button(const QString& text, QWidget* parent, bool secondary) {
    auto* button = new QPushButton(text, parent);
    if (secondary) {
        button->setObjectName(QStringLiteral("secondary"));
    }
    button->setAutoDefault(false);
    return button;
}

// Whether the attachment is a picture the preview may show.
bool is_picture(const AttachmentAmbiguity& ambiguity) {
    // The MIME prefix is matched case-insensitively, and the HEIC check lets HEIC files count as
    // pictures even when their MIME type is not `image/`.
    return ambiguity.mime_type.startsWith(QLatin1String("image/"), Qt::CaseInsensitive) ||
           is_heic_attachment(ambiguity.filename, ambiguity.mime_type);
}

// The stored file's picture scaled to fit the preview, or a null pixmap when it is not a readable
// image. The decoders' own limits keep a hostile file from claiming unbounded memory. HEIC and HEIF
// photos, which Qt cannot read, are decoded to twice the preview's size, for sharp high-density screens.
QPixmap candidate_picture(const QString& path, const AttachmentAmbiguity& ambiguity) {
    QImageReader reader(path);
    // Applies the orientation stored in the file, so rotated photos show upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // The HEIC decoder is tried only after Qt's own reader has failed.
    if (image.isNull() && is_heic_attachment(ambiguity.filename, ambiguity.mime_type)) {
        const HeicPicture photo = decode_heic_file(path, 2 * PREVIEW_SIZE.width());
        if (photo.image) {
            // The decoded pixels are read as rows of width × 3 bytes, for example 2520 bytes for
            // an 840-pixel-wide photo. `copy()` gives the image its own buffer, because `photo` is
            // destroyed when this function returns.
            image =
                QImage(reinterpret_cast<const uchar*>(photo.image->pixels.constData()), photo.image->width,
                       photo.image->height, photo.image->width * 3, QImage::Format_RGB888)
                    .copy();
        }
    }
    if (image.isNull()) {
        return {};
    }
    // Fits the picture into 420×220 with its aspect ratio kept; for example, 840×630 becomes about
    // 293×220.
    return QPixmap::fromImage(image.scaled(PREVIEW_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The widgets of one review dialog, laid out top to bottom: the attachment, what it is, the candidates,
// the preview and the three buttons.
struct ReviewDialog {
    QListWidget* list = nullptr;
    QLabel* preview = nullptr;
    QPushButton* use = nullptr;
    QPushButton* skip = nullptr;
    QPushButton* cancel = nullptr;
};

// All widgets are parented to the caller's dialog, so they are freed together with it.
ReviewDialog build_review_dialog(QDialog& dialog, const QString& path, const AttachmentAmbiguity& ambiguity) {
    dialog.setWindowTitle(DIALOG_TITLE);
    dialog.setModal(true);
    dialog.resize(760, 500);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(8);

    QLabel* title = plain_label(ambiguity.label.isEmpty() ? QStringLiteral("Attachment") : ambiguity.label,
                                QString(), &dialog);
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    layout->addWidget(title);
    layout->addWidget(
        plain_label(QStringLiteral("Quillbrook found more than one safe file inside this backup "
                                   "that could match this attachment. Choose the correct file or "
                                   "skip it. No files outside the active backup are shown."),
                    QStringLiteral("muted"), &dialog));
    QString details = QStringLiteral("Original reference: %1").arg(path);
    if (!ambiguity.message_date.isEmpty()) {
        details += QStringLiteral("\nMessage date: %1").arg(ambiguity.message_date);
    }
    layout->addWidget(plain_label(details, QStringLiteral("muted"), &dialog));

    ReviewDialog widgets;
    auto* list = new QListWidget(&dialog);
    widgets.list = list;
    // Long backup paths are shortened in the middle, so the domain and the size stay in view; the whole
    // line is the item's tool tip.
    list->setTextElideMode(Qt::ElideMiddle);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setAccessibleName(QStringLiteral("Attachment candidates"));
    // One item per candidate, in the same order, so row i is `candidates[i]`; `review_one` depends
    // on this match.
    for (const AttachmentCandidate& candidate : ambiguity.candidates) {
        const QString line = _candidate_line(candidate);
        auto* item = new QListWidgetItem(line, list);
        item->setToolTip(line);
    }
    layout->addWidget(list, 1);

    QLabel* preview = plain_label(NO_CANDIDATE_TEXT, QStringLiteral("muted"), &dialog);
    widgets.preview = preview;
    preview->setAccessibleName(QStringLiteral("Candidate preview"));
    // Room for a whole picture when one of the candidates may show one, so that it is never cut off;
    // the dialog grows beyond its usual height only when the candidate list needs that too.
    const bool may_show_picture =
        is_picture(ambiguity) && std::any_of(ambiguity.candidates.begin(), ambiguity.candidates.end(),
                                             [](const AttachmentCandidate& candidate) {
                                                 return !candidate.source_path.isEmpty() &&
                                                        QFileInfo(candidate.source_path).isFile();
                                             });
    // 220 pixels when a stored picture may be shown, otherwise 80 pixels for the text summary.
    preview->setMinimumHeight(may_show_picture ? PREVIEW_SIZE.height() : 80);
    preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(preview);

    auto* buttons = new QHBoxLayout;
    QPushButton* use = widgets.use = dialog_button(QStringLiteral("Use Selected File"), &dialog, false);
    // Enter chooses the selected file.
    use->setDefault(true);
    QPushButton* skip = widgets.skip = dialog_button(QStringLiteral("Skip Attachment"), &dialog, true);
    QPushButton* cancel = widgets.cancel = dialog_button(QStringLiteral("Cancel Review"), &dialog, true);
    buttons->addWidget(use);
    buttons->addWidget(skip);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    return widgets;
}

} // namespace

// Uses binary units. For example, 1023 gives "1023 B", 1536 gives "1.5 KB", and 5368709120 gives
// "5.00 GB"; GB is the only unit with two decimals.
QString _candidate_size_text(qint64 size) {
    constexpr qint64 KB = 1024;
    constexpr qint64 MB = 1024 * KB;
    constexpr qint64 GB = 1024 * MB;
    const auto value = static_cast<double>(size);
    if (size < KB) {
        return QStringLiteral("%1 B").arg(size);
    }
    if (size < MB) {
        return QStringLiteral("%1 KB").arg(value / KB, 0, 'f', 1);
    }
    if (size < GB) {
        return QStringLiteral("%1 MB").arg(value / MB, 0, 'f', 1);
    }
    return QStringLiteral("%1 GB").arg(value / GB, 0, 'f', 2);
}

QString _candidate_line(const AttachmentCandidate& candidate) {
    // Produces "domain • relative path", followed by " • size" only when the size is known.
    QString line = domain_text(candidate) + QStringLiteral(" \u2022 ") + candidate.relative_path;
    if (candidate.size) {
        line += QStringLiteral(" \u2022 ") + _candidate_size_text(*candidate.size);
    }
    return line;
}

void _show_candidate_preview(QLabel* preview, const AttachmentAmbiguity& ambiguity,
                             const AttachmentCandidate* candidate) {
    // Every call starts from an empty picture, so an earlier candidate's image never stays behind
    // the new content.
    preview->setPixmap(QPixmap());
    if (candidate == nullptr) {
        preview->setText(NO_CANDIDATE_TEXT);
        return;
    }
    // A picture is attempted only when the candidate's source file exists as a regular file.
    const bool stored = !candidate->source_path.isEmpty() && QFileInfo(candidate->source_path).isFile();
    if (stored && is_picture(ambiguity)) {
        const QPixmap picture = candidate_picture(candidate->source_path, ambiguity);
        if (!picture.isNull()) {
            preview->setPixmap(picture);
            return;
        }
    }
    // Reached when the attachment is not a picture, the file is not stored, or its image could not
    // be read.
    QStringList lines;
    lines << QStringLiteral("Domain: %1").arg(domain_text(*candidate))
          << QStringLiteral("Backup path: %1").arg(candidate->relative_path);
    if (candidate->size) {
        // The exact byte count, unlike the rounded size shown in the list.
        lines << QStringLiteral("Size: %1 bytes").arg(count_text(*candidate->size));
    }
    lines << (stored
                  ? QStringLiteral("Backup data file: %1").arg(QFileInfo(candidate->source_path).fileName())
                  : QStringLiteral("Preview unavailable for this candidate."));
    preview->setText(lines.join(QLatin1Char('\n')));
}

// Parented to the window, so it lives as long as the window does.
CandidateReview::CandidateReview(MainWindow& window) : QObject(&window), window_(window), shell_(window) {
    // Through the window, which is also how the export's reminder opens the review.
    connect(window.export_page->review_candidates_btn, &QPushButton::clicked, this,
            [&window] { window.review_attachment_candidates(); });
}

// Returns nothing when no conversation is loaded or when the list's current item maps to no
// conversation.
std::optional<qint64> CandidateReview::selected_chat() const {
    if (window_.loading == nullptr) {
        return std::nullopt;
    }
    const Conversation* conversation =
        window_.loading->item_conversation(window_.export_page->conversation_list->currentItem());
    if (conversation == nullptr) {
        return std::nullopt;
    }
    return conversation->chat_id;
}

void CandidateReview::review_attachment_candidates() {
    // `reviewing_` stops a second review from starting inside the event loops of this review's
    // dialogs.
    if (reviewing_ || window_.loading == nullptr) {
        return;
    }
    ConversationLoading& loading = *window_.loading;
    if (loading.attachment_ambiguities.isEmpty()) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("Attachment candidates"),
                        QStringLiteral("No ambiguous attachment matches need review for the selected "
                                       "conversation."));
        return;
    }
    reviewing_ = true;
    // `Done` clears the flag on every way out of this method, including the early returns below.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{reviewing_};

    // In the order the conversation met them; any path the order does not know goes last.
    QStringList paths;
    // `seen` drops duplicates in the order list and any ordered path no longer in the map. For
    // example, order [a, b, a] with map {a, b, c} gives a, b, c.
    QSet<QString> seen;
    for (const QString& path : loading.attachment_ambiguity_order) {
        if (loading.attachment_ambiguities.contains(path) && !seen.contains(path)) {
            seen.insert(path);
            paths << path;
        }
    }
    for (auto it = loading.attachment_ambiguities.cbegin(); it != loading.attachment_ambiguities.cend();
         ++it) {
        if (!seen.contains(it.key())) {
            paths << it.key();
        }
    }

    // The dialogs run their own event loops, in which a finished background task may replace the
    // loaded list. A choice is only kept for the conversation it was made for.
    const QMap<QString, AttachmentAmbiguity> ambiguities = loading.attachment_ambiguities;
    // Held for the review, so that no other list can take its address meanwhile.
    const std::shared_ptr<const LoadedDataset> dataset = window_.session().dataset();
    // After each dialog, `still_current` compares the dataset pointer and the selected chat
    // against these captured values.
    const std::optional<qint64> chat = selected_chat();
    const auto still_current = [&] {
        return window_.session().dataset() == dataset && selected_chat() == chat;
    };

    for (const QString& path : paths) {
        std::optional<AttachmentCandidate> chosen;
        const Outcome outcome = review_one(path, ambiguities.value(path), chosen);
        // Checked before the answer is stored. When the list or the selection changed during the
        // dialog, this answer and the rest of the review are dropped, and the button text is left
        // as it was.
        if (!still_current()) {
            return;
        }
        if (outcome == Outcome::Canceled) {
            // Cancel keeps earlier answers, and the button text below is still updated.
            break;
        }
        AttachmentChoice choice;
        if (outcome == Outcome::Skipped) {
            choice.skip = true;
        } else {
            // `chosen` is always set when the outcome is `Chosen`.
            choice.candidate = *chosen;
        }
        // `insert` replaces any earlier choice for the same path, so reviewing again overwrites
        // the previous answer.
        loading.attachment_candidate_choices.insert(path, choice);
    }

    // Choices from earlier reviews also count as decided. For example, with 3 paths, one chosen
    // and then Cancel, the button reads "(1/3 reviewed)".
    qint64 undecided = 0;
    for (auto it = loading.attachment_ambiguities.cbegin(); it != loading.attachment_ambiguities.cend();
         ++it) {
        if (!loading.attachment_candidate_choices.contains(it.key())) {
            ++undecided;
        }
    }
    const auto total = static_cast<qint64>(loading.attachment_ambiguities.size());
    window_.export_page->review_candidates_btn->setText(
        undecided > 0 ? QStringLiteral("Review Attachment Candidates (%1/%2 reviewed)")
                            .arg(count_text(total - undecided), count_text(total))
                      : QStringLiteral("Review Attachment Candidates \u2713 (%1)").arg(count_text(total)));

    // The signal and the status line follow only when a conversation is still selected.
    if (selected_chat()) {
        emit attachment_choices_changed();
        shell_.show_status(
            QStringLiteral("Attachment choices changed \u2014 click Apply Options before exporting."));
    }
}

CandidateReview::Outcome CandidateReview::review_one(const QString& path,
                                                     const AttachmentAmbiguity& ambiguity,
                                                     std::optional<AttachmentCandidate>& chosen) {
    // A stack dialog: it is destroyed on return, and the connections made to it below go with it.
    QDialog dialog(shell_.dialog_parent());
    const ReviewDialog widgets = build_review_dialog(dialog, path, ambiguity);
    QListWidget* list = widgets.list;
    QLabel* preview = widgets.preview;
    // Returns null when no row is current or the row lies outside the candidates.
    const auto current_candidate = [&]() -> const AttachmentCandidate* {
        const int row = list->currentRow();
        if (row < 0 || row >= static_cast<int>(ambiguity.candidates.size()) ||
            list->currentItem() == nullptr) {
            return nullptr;
        }
        return &ambiguity.candidates[static_cast<std::size_t>(row)];
    };
    QObject::connect(list, &QListWidget::currentRowChanged, &dialog,
                     [&] { _show_candidate_preview(preview, ambiguity, current_candidate()); });

    std::optional<Outcome> outcome;
    // Pressing Use with nothing selected informs the user and leaves the dialog open.
    QObject::connect(widgets.use, &QPushButton::clicked, &dialog, [&] {
        const AttachmentCandidate* candidate = current_candidate();
        if (candidate == nullptr) {
            dialogs::inform(&dialog, QStringLiteral("Choose a file"),
                            QStringLiteral("Select one candidate first."));
            return;
        }
        chosen = *candidate;
        outcome = Outcome::Chosen;
        dialog.accept();
    });
    QObject::connect(widgets.skip, &QPushButton::clicked, &dialog, [&] {
        outcome = Outcome::Skipped;
        dialog.accept();
    });
    // Cancel rejects the dialog without setting `outcome`.
    QObject::connect(widgets.cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (list->count() > 0) {
        list->setCurrentRow(0);
    }
    dialogs::exec_dialog(dialog);
    // Closing the window or pressing Escape also leaves `outcome` empty, and that counts as
    // `Canceled`.
    return outcome.value_or(Outcome::Canceled);
}

} // namespace qb
