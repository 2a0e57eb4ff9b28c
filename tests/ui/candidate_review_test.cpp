/*
 * Drives the attachment-candidate review through the main window against a generated backup, and
 * checks the preview and text helpers on their own. write_review_backup builds a message database
 * with three attachments, each matched by two stored files, and the fixture loads it until the
 * selected conversation reports three ambiguities. Each review dialog is answered by a handler
 * queued on ScriptedDialogs, in the order the dialogs open, and a dialog with no handler left is
 * closed. The tests then read back the choice map keyed by attachment path, the review button
 * text, the status line and how often attachment_choices_changed fired.
 */
#include "compat/rules_update.h"
#include "support/backup_builder.h"
#include "support/fixtures/picture_builder.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/qt_printers.h"
#include "support/scoped_tz.h"
#include "ui/candidate_review.h"
#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui_test_support.h"

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimeZone>
#include <memory>

namespace qb {
namespace {

using dialogs::ScriptedDialogs;
using test::UiTest;
using test::wait_until;

// Message dates in the built database are in nanoseconds, so seconds are multiplied by this; the
// three messages are spaced 60 * NS apart.
constexpr qint64 NS = 1000000000;

// Attachment paths in the order the conversation's messages reference them; sorted by name they
// would come in another order (alpha, mid, zeta).
const QString ZETA = QStringLiteral("Library/SMS/Attachments/cc/03/Z/zeta.png");
const QString ALPHA = QStringLiteral("Library/SMS/Attachments/aa/01/A/alpha.jpg");
const QString MID = QStringLiteral("Library/SMS/Attachments/bb/02/B/mid.mov");

// Encodes a solid image of the given size as PNG bytes, so the backup holds a file that decodes as
// a picture; the 300 x 300 copy is the one whose preview size the first test checks.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// One conversation whose three attachments each match two stored files:
//  - zeta.png: a real picture in MediaDomain, and a HomeDomain row whose stored file is missing;
//  - alpha.jpg (image/jpeg): two stored files that are not pictures at all;
//  - mid.mov: two stored video files.
QString write_review_backup(const QString& folder) {
    // The database is built in a scratch folder that is removed when this function returns, so its
    // bytes must be copied into the backup before then.
    QTemporaryDir scratch;
    EXPECT_TRUE(scratch.isValid());
    const QString sms_path = scratch.filePath(QStringLiteral("sms.db"));
    {
        // The builder sits in its own scope so it is finished and released before the file is
        // opened for reading below.
        test::SmsDbBuilder sms(sms_path, test::SmsSchema::Ios14);
        const qint64 grace = sms.add_handle(QStringLiteral("+15550001111"));
        const qint64 chat = sms.add_chat(QStringLiteral("+15550001111"), {}, {grace});
        const struct {
            QString path;
            QString mime;
        } attachments[] = {{ZETA, QStringLiteral("image/png")},
                           {ALPHA, QStringLiteral("image/jpeg")},
                           {MID, QStringLiteral("video/quicktime")}};
        // Each message is one minute later than the one before, so the attachments are referenced
        // in array order: zeta, alpha, mid.
        qint64 date = 700000000 * NS;
        for (const auto& attachment : attachments) {
            test::SmsMessageSpec message;
            message.handle_id = grace;
            message.text = QStringLiteral("see attached");
            message.date = date;
            date += 60 * NS;
            const qint64 id = sms.add_message(chat, message);
            // The stored reference puts a "~/" prefix in front of the backup path, and the last
            // path segment is passed as the name; the dialog label is expected to show that name,
            // such as zeta.png.
            sms.add_attachment(id, {QStringLiteral("~/") + attachment.path, attachment.mime,
                                    attachment.path.section(QLatin1Char('/'), -1), 10});
        }
        sms.finish();
    }
    QFile sms_file(sms_path);
    EXPECT_TRUE(sms_file.open(QIODevice::ReadOnly));

    test::BackupBuilder builder;
    builder.info(QStringLiteral("Device Name"), QStringLiteral("Review iPhone"))
        .info(QStringLiteral("Product Version"), QStringLiteral("17.4"))
        .info(QStringLiteral("Last Backup Date"),
              QDateTime(QDate(2024, 3, 5), QTime(15, 30), QTimeZone::utc()))
        .status(QStringLiteral("Date"), QDateTime(QDate(2024, 3, 5), QTime(15, 30), QTimeZone::utc()));
    // Building the database in the scratch folder first lets its finished bytes be added like any
    // other backup file.
    builder.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), sms_file.readAll());
    builder.add_file(QStringLiteral("MediaDomain"), ZETA, png(300, 300));
    // A manifest row for zeta.png with store_payload off, so the backup lists the file but holds
    // no data for it; its candidate line then has no size and its preview shows only the details.
    test::BackupEntry missing{QStringLiteral("HomeDomain"), ZETA, png(10, 10)};
    missing.store_payload = false;
    builder.add(missing);
    // Ten bytes that do not decode, listed as 10 B; the HomeDomain copy of 1536 bytes is listed as
    // 1.5 KB, since 1536 / 1024 = 1.5.
    builder.add_file(QStringLiteral("MediaDomain"), ALPHA, QByteArray("not a jpeg"));
    builder.add_file(QStringLiteral("HomeDomain"), ALPHA, QByteArray(1536, 'x'));
    // Two differently sized video payloads, 2048 and 4096 bytes, give mid.mov its two candidates.
    builder.add_file(QStringLiteral("MediaDomain"), MID, QByteArray(2048, 'm'));
    builder.add_file(QStringLiteral("HomeDomain"), MID, QByteArray(4096, 'h'));
    QDir().mkpath(folder);
    // Returns the folder the builder wrote; SetUp places it under the temporary home's backup
    // folder so the window's scan finds it.
    return builder.write(folder).path;
}

// Finds a dialog button by its exact caption; when none matches it records a non-fatal failure and
// returns null.
QPushButton* button_named(QDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// The preview label is found by its accessible name rather than by its position among the dialog's
// labels.
QLabel* preview_of(QDialog& dialog) {
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->accessibleName() == QLatin1String("Candidate preview")) {
            return label;
        }
    }
    ADD_FAILURE() << "no preview";
    return nullptr;
}

// Makes the candidate whose line starts with the domain current; false when there is none.
bool pick(QDialog& dialog, const QString& domain) {
    // Matching the domain together with the bullet separator keeps one domain name from matching a
    // longer one that starts with it. The tests read the preview right after each pick, expecting
    // it to follow the current row.
    auto* list = dialog.findChild<QListWidget*>();
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text().startsWith(domain + QStringLiteral(" \u2022 "))) {
            list->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

// Everything one dialog showed.
struct Seen {
    // Text of the first label found, which the tests expect to be the attachment name.
    QString label;
    QStringList texts; // every label's text, in order
    QStringList lines; // the candidate list
};

Seen seen_in(QDialog& dialog) {
    Seen seen;
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    // value(0) yields null on an empty list, so a dialog without labels leaves the label empty
    // instead of failing.
    seen.label = labels.value(0) ? labels.value(0)->text() : QString();
    for (QLabel* label : labels) {
        seen.texts << label->text();
    }
    auto* list = dialog.findChild<QListWidget*>();
    for (int row = 0; row < list->count(); ++row) {
        seen.lines << list->item(row)->text();
    }
    return seen;
}

// Every test starts from the same loaded conversation with three ambiguous attachments and a
// counter of attachment_choices_changed emissions.
class CandidateReviewTest : public UiTest {
protected:
    // The order matters: the backup must exist before the window scans for it, the load is pressed
    // only after this page visit's rules check completes, and a conversation must be selected
    // before its ambiguities exist. Loading the conversation list may take up to 30000 ms.
    void SetUp() override {
        UiTest::SetUp();
        write_review_backup(home.file(QStringLiteral("Apple/MobileSync/Backup/review")));
        window = std::make_unique<MainWindow>(test::services());
        ASSERT_TRUE(wait_until(
            [&] { return window->session().backup() && !test::job(*window, "backupScanJob").busy(); }));
        window->stack->setCurrentIndex(2);
        ASSERT_TRUE(wait_until([&] { return window->_rules_check_completed_this_visit; }));
        window->export_page->load_btn->click();
        ASSERT_TRUE(wait_until(
            [&] { return !test::job(*window, "conversationListJob").busy() && window->session().dataset(); },
            30000));
        ASSERT_TRUE(test::select_conversation_row(*window, 0));
        ASSERT_EQ(window->loading->attachment_ambiguities.size(), 3);
        // The lambda holds its own share of the counter, so it never points at freed storage
        // whether the window or the fixture goes first.
        connect_count = std::make_shared<int>(0);
        QObject::connect(window->candidate_review, &CandidateReview::attachment_choices_changed,
                         [count = connect_count] { ++*count; });
    }
    void TearDown() override {
        // Waits for the backup size job before destroying the window so no job is still running
        // against it.
        EXPECT_TRUE(wait_until([&] { return !test::job(*window, "backupSizeJob").busy(); }));
        window.reset();
    }

    QString review_button_text() const { return window->export_page->review_candidates_btn->text(); }
    const QMap<QString, AttachmentChoice>& choices() const {
        return window->loading->attachment_candidate_choices;
    }

    // Message dates are shown in local time; fixing the zone makes the expected EST text in the
    // first test hold on any machine.
    test::ScopedTimeZone zone{"America/New_York"};
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    std::shared_ptr<int> connect_count;
};

// Cancel Review in the second dialog ends the whole review, yet the choice already made for
// zeta.png is kept and the signal fires once.
TEST_F(CandidateReviewTest, CancelOnTheSecondOfThreeKeepsTheFirstChoice) {
    std::vector<Seen> seen;
    QString missing_preview;
    QSize picture;
    // First dialog: the picture shows for the stored file; the row whose file is missing shows its
    // details and is still the one chosen.
    dialogs.answer_dialog([&](QDialog& dialog) {
        seen.push_back(seen_in(dialog));
        QLabel* preview = preview_of(dialog);
        // Picks the stored picture first to measure its preview, then the HomeDomain row whose
        // data is missing, which stays current when the choice is made.
        EXPECT_TRUE(pick(dialog, QStringLiteral("MediaDomain")));
        picture = preview->pixmap().size();
        EXPECT_TRUE(pick(dialog, QStringLiteral("HomeDomain")));
        missing_preview = preview->text();
        EXPECT_TRUE(preview->pixmap().isNull());
        button_named(dialog, QStringLiteral("Use Selected File"))->click();
        return dialog.result();
    });
    dialogs.answer_dialog([&](QDialog& dialog) {
        seen.push_back(seen_in(dialog));
        button_named(dialog, QStringLiteral("Cancel Review"))->click();
        return dialog.result();
    });
    window->export_page->review_candidates_btn->click();

    // The third dialog never opened.
    ASSERT_EQ(dialogs.dialog_titles(),
              (std::vector<QString>{QStringLiteral("Review Attachment Candidates"),
                                    QStringLiteral("Review Attachment Candidates")}));
    ASSERT_EQ(seen.size(), 2u);
    // In the order the messages referenced them, not sorted by path.
    EXPECT_EQ(seen[0].label, QStringLiteral("zeta.png"));
    EXPECT_TRUE(seen[0].texts.contains(QStringLiteral("Original reference: %1\nMessage date: 2023-03-08 "
                                                      "03:26:40 PM EST")
                                           .arg(ZETA)))
        << seen[0].texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(seen[0].texts.contains(
        QStringLiteral("Quillbrook found more than one safe file inside this backup that could match this "
                       "attachment. Choose the correct file or skip it. No files outside the active backup "
                       "are shown.")));
    EXPECT_EQ(seen[1].label, QStringLiteral("alpha.jpg"));
    EXPECT_EQ(picture, QSize(220, 220)); // 300 x 300 fitted into 420 x 220
    // The chosen candidate is identified by the backup file id computed from domain and path, so
    // this checks that the missing row, not the picture, was chosen.
    const QString home_id = test::backup_file_id(QStringLiteral("HomeDomain"), ZETA);
    EXPECT_EQ(missing_preview,
              QStringLiteral("Domain: HomeDomain\nBackup path: %1\nPreview unavailable for this "
                             "candidate.")
                  .arg(ZETA));
    // The missing row has no size: its line ends with the path.
    EXPECT_TRUE(seen[0].lines.contains(QStringLiteral("HomeDomain \u2022 ") + ZETA))
        << seen[0].lines.join(u'|').toStdString();

    // Only the first of three attachments has a choice, which the button reports as 1/3 reviewed.
    ASSERT_EQ(choices().size(), 1);
    ASSERT_TRUE(choices().contains(ZETA));
    EXPECT_FALSE(choices()[ZETA].skip);
    EXPECT_EQ(choices()[ZETA].candidate.file_id, home_id);
    EXPECT_EQ(choices()[ZETA].candidate.domain, QStringLiteral("HomeDomain"));
    EXPECT_EQ(review_button_text(), QStringLiteral("Review Attachment Candidates (1/3 reviewed)"));
    // One emission for the whole review, not one per dialog, and the status line asks for Apply
    // Options.
    EXPECT_EQ(*connect_count, 1);
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Attachment choices changed \u2014 click Apply Options before exporting."));
}

// Walks all three dialogs: a media choice, a skip after a refused choice, and the default first
// candidate.
TEST_F(CandidateReviewTest, UndecodableImageShowsTheDetailsAndEveryChoiceCompletesTheReview) {
    QString undecodable_preview;
    QStringList alpha_lines;
    QString empty_preview;
    // Starts true so the expectation below fails if the handler never reaches the check.
    bool chosen_after_refusal = true;
    dialogs.answer_dialog([&](QDialog& dialog) {
        EXPECT_TRUE(pick(dialog, QStringLiteral("MediaDomain")));
        button_named(dialog, QStringLiteral("Use Selected File"))->click();
        return dialog.result();
    });
    dialogs.answer_dialog([&](QDialog& dialog) {
        alpha_lines = seen_in(dialog).lines;
        EXPECT_TRUE(pick(dialog, QStringLiteral("MediaDomain")));
        undecodable_preview = preview_of(dialog)->text();
        EXPECT_TRUE(preview_of(dialog)->pixmap().isNull());
        // Without a current candidate "Use Selected File" asks for one and the dialog stays.
        dialog.findChild<QListWidget*>()->setCurrentRow(-1);
        empty_preview = preview_of(dialog)->text();
        button_named(dialog, QStringLiteral("Use Selected File"))->click();
        // Read right after the refused click: no choice for alpha.jpg may exist yet, and the
        // dialog is still open for the skip that follows.
        chosen_after_refusal = window->loading->attachment_candidate_choices.contains(ALPHA);
        button_named(dialog, QStringLiteral("Skip Attachment"))->click();
        return dialog.result();
    });
    dialogs.answer_dialog([&](QDialog& dialog) {
        // The first candidate is current when the dialog opens.
        EXPECT_EQ(dialog.findChild<QListWidget*>()->currentRow(), 0);
        button_named(dialog, QStringLiteral("Use Selected File"))->click();
        return dialog.result();
    });
    window->export_page->review_candidates_btn->click();

    EXPECT_EQ(dialogs.dialog_titles().size(), 3u);
    const QString media_alpha = test::backup_file_id(QStringLiteral("MediaDomain"), ALPHA);
    EXPECT_EQ(undecodable_preview,
              QStringLiteral("Domain: MediaDomain\nBackup path: %1\nSize: 10 bytes\nBackup data "
                             "file: %2")
                  .arg(ALPHA, media_alpha));
    EXPECT_EQ(empty_preview, QStringLiteral("Select a candidate to see available details."));
    EXPECT_TRUE(alpha_lines.contains(QStringLiteral("HomeDomain \u2022 %1 \u2022 1.5 KB").arg(ALPHA)))
        << alpha_lines.join(u'|').toStdString();
    // Both sizes come from the stored payloads: 1536 bytes show as 1.5 KB and the 10-byte file as
    // 10 B.
    EXPECT_TRUE(alpha_lines.contains(QStringLiteral("MediaDomain \u2022 %1 \u2022 10 B").arg(ALPHA)));
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Choose a file"));
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("Select one candidate first."));
    EXPECT_FALSE(chosen_after_refusal);

    // A skipped attachment still counts as reviewed, so all three have entries and the button
    // shows the check mark with the count.
    ASSERT_EQ(choices().size(), 3);
    EXPECT_EQ(choices()[ZETA].candidate.file_id, test::backup_file_id(QStringLiteral("MediaDomain"), ZETA));
    EXPECT_TRUE(choices()[ALPHA].skip);
    EXPECT_FALSE(choices()[MID].skip);
    EXPECT_FALSE(choices()[MID].candidate.file_id.isEmpty());
    EXPECT_EQ(review_button_text(), QStringLiteral("Review Attachment Candidates \u2713 (3)"));

    // A second review walks all three again; closing the first dialog keeps every earlier choice.
    window->export_page->review_candidates_btn->click();
    // The fourth dialog has no handler queued, so it is closed; the review stops there but emits
    // once more, taking the count to 2.
    EXPECT_EQ(dialogs.dialog_titles().size(), 4u);
    EXPECT_EQ(choices().size(), 3);
    EXPECT_EQ(review_button_text(), QStringLiteral("Review Attachment Candidates \u2713 (3)"));
    EXPECT_EQ(*connect_count, 2);
}

// Closing the first dialog without a choice still emits the signal once and sets the status text
// that asks for Apply Options.
TEST_F(CandidateReviewTest, ReviewThatChoosesNothingStillMarksTheOptionsChanged) {
    // Resetting the status first shows that the message checked below comes from this review.
    window->status->setText(QStringLiteral("Ready"));
    window->export_page->review_candidates_btn->click(); // no handler queued: the dialog is closed
    EXPECT_EQ(dialogs.dialog_titles().size(), 1u);
    EXPECT_TRUE(choices().isEmpty());
    EXPECT_EQ(review_button_text(), QStringLiteral("Review Attachment Candidates (0/3 reviewed)"));
    EXPECT_EQ(*connect_count, 1);
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Attachment choices changed \u2014 click Apply Options before exporting."));

    // Another conversation selection starts afresh; without ambiguities there is nothing to review.
    window->loading->attachment_ambiguities.clear();
    window->loading->attachment_ambiguity_order.clear();
    window->candidate_review->review_attachment_candidates();
    EXPECT_EQ(dialogs.dialog_titles().size(), 1u);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Information);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Attachment candidates"));
    EXPECT_EQ(dialogs.messages()[0].text,
              QStringLiteral("No ambiguous attachment matches need review for the selected conversation."));
    EXPECT_EQ(*connect_count, 1);
}

// A choice made after the loaded dataset was invalidated is discarded: no entry, no signal, and
// the review button is hidden.
TEST_F(CandidateReviewTest, ChoiceMadeForAListThatWasReplacedMeanwhileIsDropped) {
    dialogs.answer_dialog([&](QDialog& dialog) {
        // A backup change while the dialog is open drops the loaded list.
        window->loading->_invalidate_loaded_dataset();
        button_named(dialog, QStringLiteral("Use Selected File"))->click();
        return dialog.result();
    });
    window->export_page->review_candidates_btn->click();
    EXPECT_EQ(dialogs.dialog_titles().size(), 1u);
    EXPECT_TRUE(choices().isEmpty());
    EXPECT_EQ(*connect_count, 0);
    EXPECT_TRUE(window->export_page->review_candidates_btn->isHidden());
}

// HEIC and HEIF candidates, which Qt cannot read, show their picture too, turned upright; a file that
// is not a readable photo falls back to the details.
TEST(CandidatePreview, HeicCandidatesShowTheirPicture) {
    // Each case writes its bytes to a file under a temporary home and previews a single
    // MediaDomain candidate pointing at it.
    test::TempHome home;
    // Orientation 6 means the stored picture is displayed a quarter turn clockwise, as the pixel
    // checks below expect.
    const QByteArray photo = test::make_heic(test::HeicSpec{.orientation = 6});
    const struct {
        const char* name;
        QString filename;
        QString mime;
        QByteArray bytes;
        QSize picture; // 0 x 0: no picture, the details show
    } cases[] = {
        // Shown 48 x 64, scaled to fit 420 x 220.
        {"heic", QStringLiteral("~/Library/SMS/Attachments/IMG_1.HEIC"), QStringLiteral("image/heic"), photo,
         QSize(165, 220)},
        {"heif without a type", QStringLiteral("~/Library/SMS/Attachments/IMG_2.heif"), QString(), photo,
         QSize(165, 220)},
        {"a JPEG by another name", QStringLiteral("~/Library/SMS/Attachments/IMG_3.HEIC"),
         QStringLiteral("image/heic"), test::make_jpeg(8, 8), QSize(220, 220)},
        {"cut off", QStringLiteral("~/Library/SMS/Attachments/IMG_4.HEIC"), QStringLiteral("image/heic"),
         photo.left(photo.size() / 2), QSize(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString stored = home.file(QStringLiteral("stored/") + QString::fromUtf8(c.name));
        test::write_file(stored, c.bytes);
        AttachmentAmbiguity ambiguity;
        ambiguity.filename = c.filename;
        ambiguity.mime_type = c.mime;
        AttachmentCandidate candidate;
        candidate.domain = QStringLiteral("MediaDomain");
        // mid(2) drops the "~/" prefix from the referenced name to form the backup path.
        candidate.relative_path = c.filename.mid(2);
        candidate.source_path = stored;
        QLabel preview;
        _show_candidate_preview(&preview, ambiguity, &candidate);
        // For the HEIC photo, 48 x 64 scaled by 220 / 64 gives 165 x 220; the 8 x 8 JPEG is scaled
        // up to 220 x 220, so pictures are enlarged as well as shrunk.
        EXPECT_EQ(preview.pixmap().size(), c.picture);
        // With no picture the details stay, ending with the stored file's name, which here is the
        // case name.
        if (c.picture.isEmpty()) {
            EXPECT_TRUE(
                preview.text().endsWith(QStringLiteral("Backup data file: ") + QString::fromUtf8(c.name)))
                << preview.text().toStdString();
        } else if (c.bytes == photo) {
            // Stored red above blue, shown a quarter turn clockwise: red on the right.
            const QImage shown = preview.pixmap().toImage();
            // In the 165 x 220 picture, x = 150 is near the right edge and x = 15 near the left,
            // both at mid-height.
            EXPECT_GT(qRed(shown.pixel(150, 110)), 150);
            EXPECT_GT(qBlue(shown.pixel(15, 110)), 150);
        }
    }
}

// The expectations pin the size format: bytes below 1024, one decimal in KB and MB, two in GB,
// each unit used until the next threshold, so 1048575 shows as 1024.0 KB rather than 1.0 MB.
TEST(CandidateText, SizesAndLines) {
    const struct {
        qint64 size;
        const char* text;
    } sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {5 * 1048576 + 104858, "5.1 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {3 * 1073741824LL + 268435456, "3.25 GB"},
    };
    for (const auto& c : sizes) {
        EXPECT_EQ(_candidate_size_text(c.size), QString::fromUtf8(c.text)) << c.size;
    }

    const struct {
        QString domain;
        std::optional<qint64> size;
        const char* line;
    } lines[] = {
        {QStringLiteral("MediaDomain"), 2048, "MediaDomain \u2022 Library/a.jpg \u2022 2.0 KB"},
        {QStringLiteral("MediaDomain"), std::nullopt, "MediaDomain \u2022 Library/a.jpg"},
        {QString(), 12, "Unknown \u2022 Library/a.jpg \u2022 12 B"},
    };
    // A line joins the domain, the path and, when known, the size with bullets; an empty domain
    // shows as Unknown and a missing size drops the last part.
    for (const auto& c : lines) {
        AttachmentCandidate candidate;
        candidate.domain = c.domain;
        candidate.relative_path = QStringLiteral("Library/a.jpg");
        candidate.size = c.size;
        EXPECT_EQ(_candidate_line(candidate), QString::fromUtf8(c.line));
    }
}

} // namespace
} // namespace qb
