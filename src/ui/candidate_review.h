#pragma once

#include "exporter/load_conversations.h"

#include <QObject>
#include <QString>
#include <optional>

class QLabel;

namespace qb {

class MainWindow;
class Shell;

// "512 B", "1.5 KB", "2.0 MB", "1.25 GB" (binary units).
QString _candidate_size_text(qint64 size);

// One line of the candidate list: "{domain} • {relative_path}", with " • {size}" when the size is known.
QString _candidate_line(const AttachmentCandidate& candidate);

// Shows what is known of a candidate in the preview area: the picture itself when the file is there,
// the attachment is an image and the picture decodes, otherwise the candidate's details as text. With
// no candidate the area invites a choice.
void _show_candidate_preview(QLabel* preview, const AttachmentAmbiguity& ambiguity,
                             const AttachmentCandidate* candidate);

// The dialog sequence in which the person settles the attachments of the selected conversation that
// more than one stored file could hold: choose the right file or skip the attachment, one dialog per
// attachment path. The choices are kept on the conversation loading beside the ambiguities.
class CandidateReview : public QObject {
    Q_OBJECT
public:
    explicit CandidateReview(MainWindow& window);

    // "Review Attachment Candidates"; also the export's reminder when choices are missing.
    void review_attachment_candidates();

signals:
    // A review ran while a conversation was selected: the applied export plan no longer carries the
    // current choices. Emitted whether or not anything was chosen. A listener marks the export options
    // changed (enables and relabels "Apply Options", disables "Export Conversation"); the review writes
    // its own status line after the listeners have run.
    void attachment_choices_changed();

private:
    enum class Outcome { Chosen, Skipped, Canceled };
    Outcome review_one(const QString& path, const AttachmentAmbiguity& ambiguity,
                       std::optional<AttachmentCandidate>& chosen);
    // The chat id of the selected conversation, if any.
    std::optional<qint64> selected_chat() const;

    MainWindow& window_;
    Shell& shell_;
    bool reviewing_ = false;
};

} // namespace qb
