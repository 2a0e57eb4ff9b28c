/*
 * Runs the whole export job against a two-message conversation and a backup built beside it,
 * checking folder naming and numbering, which files each format writes, and that a finished export
 * appears only once, in its final folder. ExportJobTest::SetUp builds the Messages database
 * through the shared fixture and writes a backup that holds the one attachment. request() then
 * fills an ExportRequest that points at both, with a print_pdf callback that counts its calls and
 * writes a small PDF file. Each test calls run_export_job and inspects the destination tree;
 * failure, cancellation, links in the path, leftover staging folders and unusable destinations
 * must leave nothing published and nothing written outside the destination.
 */
#include "common/error.h"
#include "contacts/contact_lookup.h"
#include "export_fixture.h"
#include "exporter/csv_export.h"
#include "exporter/evidence_package.h"
#include "exporter/export_job.h"
#include "support/backup_builder.h"
#include "support/fixtures/picture_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

// Each case pairs a BackupInfo with the folder name expected. The 12-hour last-backup time becomes
// a 24-hour HHMM stamp: 04:07 PM gives 1607, 12:30 AM gives 0030 and 12:30 PM stays 1230. An empty
// last_backup drops the date part. ':' and '/' in the device name become '_'. A blank device name,
// or no backup at all, falls back to "iPhone Backup". A last-backup text that isn't a time is
// kept, with its ':' turned into a space.
TEST(ExportFolder, BackupFolderNames) {
    const auto info = [](const QString& device, const QString& last) {
        BackupInfo b;
        b.device_name = device;
        b.last_backup = last;
        return std::optional<BackupInfo>(b);
    };
    const struct {
        std::optional<BackupInfo> backup;
        const char* expected;
    } cases[] = {
        {info(QStringLiteral("Ann's iPhone"), QStringLiteral("2024-03-05 04:07 PM")),
         "Backup - Ann's iPhone - 2024-03-05 1607"},
        {info(QStringLiteral("Ann's iPhone"), QStringLiteral("2024-03-05 12:30 AM")),
         "Backup - Ann's iPhone - 2024-03-05 0030"},
        {info(QStringLiteral("Ann's iPhone"), QStringLiteral("2024-03-05 12:30 PM")),
         "Backup - Ann's iPhone - 2024-03-05 1230"},
        {info(QStringLiteral("Work: Phone/2"), QString()), "Backup - Work_ Phone_2"},
        {info(QStringLiteral("  "), QStringLiteral("yesterday: 5pm")),
         "Backup - iPhone Backup - yesterday  5pm"},
        {std::nullopt, "Backup - iPhone Backup"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_backup_export_folder_name(c.backup), QString::fromUtf8(c.expected));
    }
}

// The path is destination, then backup folder, then cleaned title, then the start time to the
// second. Uniqueness is judged by what exists on disk, which is why each expected number is
// preceded by mkpath.
TEST(ExportFolder, NamesAreMadeUniqueWithACounter) {
    test::TempHome home;
    const QDateTime start(QDate(2024, 3, 5), QTime(16, 7, 12));
    const QString first =
        _export_folder_path(home.path(), std::nullopt, QStringLiteral("Ann: \"Work\""), start);
    // Each ':' and '"' in the title becomes '_', so Ann: "Work" gives Ann_ _Work_; with no backup
    // the backup folder falls back to "Backup - iPhone Backup".
    EXPECT_EQ(first, home.file(QStringLiteral("Backup - iPhone Backup/Ann_ _Work_/2024-03-05 160712")));
    ASSERT_TRUE(QDir().mkpath(first));
    EXPECT_EQ(_export_folder_path(home.path(), std::nullopt, QStringLiteral("Ann: \"Work\""), start),
              first + QStringLiteral(" (2)"));
    ASSERT_TRUE(QDir().mkpath(first + QStringLiteral(" (2)")));
    // With the plain name and " (2)" both taken, the counter moves on to 3.
    EXPECT_EQ(_unique_export_path(first), first + QStringLiteral(" (3)"));
}

// QString::arg would read %1, %2 or %L1 inside an already substituted value as markers. The
// expected path shows such text in the destination, the device name and the title kept exactly as
// typed, and the " (2)" suffix added without touching it.
TEST(ExportFolder, NamesFromPeopleAndBackupsAreTakenLiterally) {
    test::TempHome home;
    const QString destination = home.file(QStringLiteral("out %1 %2"));
    BackupInfo backup;
    backup.device_name = QStringLiteral("Ann %2 %L1");
    backup.last_backup = QStringLiteral("2024-03-05 04:07 PM");
    const QDateTime start(QDate(2024, 3, 5), QTime(16, 7, 12));
    const QString first = _export_folder_path(destination, backup, QStringLiteral("Bob %1%2 %L1"), start);
    EXPECT_EQ(first, destination + QStringLiteral("/Backup - Ann %2 %L1 - 2024-03-05 1607/Bob %1%2 %L1/"
                                                  "2024-03-05 160712"));
    ASSERT_TRUE(QDir().mkpath(first));
    EXPECT_EQ(_unique_export_path(first), first + QStringLiteral(" (2)"));
}

// export_outputs maps a format name to the three output flags; an empty format yields the PDF
// alone.
TEST(ExportFolder, FormatsDecideTheOutputs) {
    const struct {
        QString format;
        bool pdf, html, csv;
    } cases[] = {
        {EXPORT_FORMAT_PDF, true, false, false},     {EXPORT_FORMAT_HTML, false, true, false},
        {EXPORT_FORMAT_PDF_HTML, true, true, false}, {EXPORT_FORMAT_CSV, false, false, true},
        {EXPORT_FORMAT_ALL, true, true, true},       {QString(), true, false, false},
    };
    for (const auto& c : cases) {
        const ExportOutputs o = export_outputs(c.format);
        // Streaming the format names the failing case, since every case goes through the same
        // line.
        EXPECT_EQ(std::make_tuple(o.pdf, o.html, o.csv), std::make_tuple(c.pdf, c.html, c.csv))
            << c.format.toStdString();
    }
}

// A loaded data set: the extracted Messages database beside a backup that holds the attachments.
class ExportJobTest : public ::testing::Test {
protected:
    // Declared first so the fixture, with its time zone, temporary home and database, exists
    // before the members below it; members are initialized in declaration order, and the paths
    // that follow are built from f.home.
    test::ConversationFixture f;
    QString destination = f.home.file(QStringLiteral("Exports"));
    QString backup_dir = f.home.file(QStringLiteral("backup"));
    // Counts calls of the print_pdf callback that request() installs; tests that run several
    // exports reset it between runs.
    int printed = 0;

    // Adds an incoming message from Ann with a 3-byte JPEG attachment and, a minute later, an
    // outgoing reply. The backup stores the attachment's 3 bytes under MediaDomain, at the
    // attachment row's path without its ~/ prefix, so the job can find and copy them.
    void SetUp() override {
        const qint64 m =
            f.add(QStringLiteral("hello \U0001F600"), apple_ns(2024, 3, 5, 16, 7, 12), false, f.ann);
        f.attach(m, {QStringLiteral("~/Library/SMS/Attachments/aa/IMG_1.JPG"), QStringLiteral("image/jpeg"),
                     QStringLiteral("IMG_1.JPG"), 3});
        f.add(QStringLiteral("reply"), apple_ns(2024, 3, 5, 16, 8), true, f.ann);
        // open() finishes and releases the builder, so sms.db is complete on disk before the job
        // opens it by path.
        f.open();
        test::BackupBuilder backup;
        backup.add_file(QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments/aa/IMG_1.JPG"),
                        "abc");
        backup.write(backup_dir);
    }

    // Builds a request for the fixture's chat with a fixed start time, so the final folder name is
    // known in advance (see final_folder). The print_pdf callback checks that the HTML already
    // exists when printing is asked for. It then writes a PDF whose content ends with that HTML
    // file's name, which later checks use to tell which HTML was printed.
    ExportRequest request(const QString& format) {
        ExportRequest r;
        r.backup_path = backup_dir;
        r.ios_version = QStringLiteral("17.4");
        BackupInfo info;
        info.path = backup_dir;
        info.device_name = QStringLiteral("Ann's iPhone");
        info.last_backup = QStringLiteral("2024-03-05 04:07 PM");
        r.backup = info;
        r.sms_db_path = f.home.file(QStringLiteral("sms.db"));
        r.contact_lookup = std::make_shared<const ContactLookup>();
        CompatibilityProfile profile;
        profile.ios_version = QStringLiteral("17.4");
        profile.ios_major = 17;
        profile.rule_name = QStringLiteral("iOS 17 \u2013 test");
        r.compatibility_profile = std::make_shared<const CompatibilityProfile>(profile);
        r.conversation_id = f.chat;
        r.conversation_title = QStringLiteral("Friends");
        r.format = format;
        r.destination = destination;
        // This start time gives the last path part "2024-03-06 093001".
        r.started_at = QDateTime(QDate(2024, 3, 6), QTime(9, 30, 1));
        r.print_pdf = [this](const QString& html, const QString& pdf) {
            ++printed;
            EXPECT_TRUE(QFileInfo(html).isFile()) << "the HTML is written before printing";
            test::write_file(pdf, "%PDF-1.4 printed from " + QFileInfo(html).fileName().toUtf8());
        };
        return r;
    }
    // The backup folder comes from the device name and last_backup, then the conversation title,
    // then the start-time stamp.
    QString final_folder() const {
        return destination +
               QStringLiteral("/Backup - Ann's iPhone - 2024-03-05 1607/Friends/2024-03-06 093001");
    }
    // Every entry below folder, directories and hidden ones included, relative and sorted, so a
    // test can compare the whole tree at once.
    QStringList files_in(const QString& folder) const {
        QStringList names;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            names << QDir(folder).relativeFilePath(it.next());
        }
        names.sort();
        return names;
    }
};

// Each case runs one format, with or without the attachment package, into a fresh destination. It
// then checks the exact file list, that printing happens only when a PDF is wanted, that the last
// status is about publishing, and that only the backup folder is left in the destination.
TEST_F(ExportJobTest, EachFormatWritesItsFilesAndPublishesOnce) {
    const struct {
        QString format;
        bool package;
        QStringList files;
        int prints;
    } cases[] = {
        // The notes say that the phone numbers in the CSV (which begin with "+") are written as text.
        {EXPORT_FORMAT_CSV,
         false,
         {QStringLiteral("Export_Notes.txt"), QStringLiteral("compatibility_report.json"),
          QStringLiteral("conversation.csv")},
         0},
        {EXPORT_FORMAT_CSV,
         true,
         {QStringLiteral("Attachment_Index.csv"), QStringLiteral("Attachments"),
          QStringLiteral("Attachments/ATT-0001_IMG_1.JPG"), QStringLiteral("Export_Manifest.csv"),
          QStringLiteral("Export_Notes.txt"), QStringLiteral("compatibility_report.json"),
          QStringLiteral("conversation.csv")},
         0},
        {EXPORT_FORMAT_PDF,
         false,
         {QStringLiteral("compatibility_report.json"), QStringLiteral("conversation.pdf")},
         1},
        {EXPORT_FORMAT_HTML,
         false,
         {QStringLiteral("compatibility_report.json"), QStringLiteral("conversation.html")},
         0},
        {EXPORT_FORMAT_ALL,
         true,
         {QStringLiteral("Attachment_Index.csv"), QStringLiteral("Attachments"),
          QStringLiteral("Attachments/ATT-0001_IMG_1.JPG"), QStringLiteral("Export_Manifest.csv"),
          QStringLiteral("Export_Notes.txt"), QStringLiteral("compatibility_report.json"),
          QStringLiteral("conversation.csv"), QStringLiteral("conversation.html"),
          QStringLiteral("conversation.pdf")},
         1},
    };
    for (const auto& c : cases) {
        printed = 0;
        // Emptied before each case so every run gets the same unnumbered final folder.
        QDir(destination).removeRecursively();
        ExportRequest r = request(c.format);
        r.attachment_package = c.package;
        QStringList statuses;
        // The status callback collects each progress message; only the last one is checked.
        const QString folder = run_export_job(r, [&](const QString& s) { statuses << s; });
        EXPECT_EQ(folder, final_folder());
        EXPECT_EQ(files_in(folder), c.files) << c.format.toStdString();
        // Only exports that write notes, the CSV ones here, are read for the heading and the
        // closing spreadsheet note.
        if (c.files.contains(QStringLiteral("Export_Notes.txt"))) {
            const QString notes =
                QString::fromUtf8(test::read_file(folder + QStringLiteral("/Export_Notes.txt")));
            EXPECT_TRUE(notes.startsWith(QStringLiteral("Export Notes / Limitations\n")));
            // Both rows are with Ann, whose handle is a phone number.
            EXPECT_TRUE(notes.endsWith(QStringLiteral("- ") + _spreadsheet_note(2) + u'\n'))
                << notes.toStdString();
        }
        EXPECT_EQ(printed, c.prints);
        EXPECT_EQ(statuses.last(), QStringLiteral("Publishing verified export..."));
        // Nothing but the published folder is left in the destination.
        EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Backup - Ann's iPhone - 2024-03-05 1607")});
        // The report in the export must match the public JSON of the request's compatibility
        // profile byte for byte.
        EXPECT_EQ(test::read_file(folder + QStringLiteral("/compatibility_report.json")),
                  public_report_json(*r.compatibility_profile));
    }
    // After the loop the folder holds the last case, all formats with a package. So the HTML links
    // the packaged copy instead of embedding a data: URI, the package verifies, and the printed
    // PDF names conversation.html as its source.
    const QString html =
        QString::fromUtf8(test::read_file(final_folder() + QStringLiteral("/conversation.html")));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"Attachments/ATT-0001_IMG_1.JPG\"")));
    EXPECT_FALSE(html.contains(QStringLiteral("data:")));
    EXPECT_TRUE(verify_attachment_package(final_folder()).ok);
    EXPECT_TRUE(
        test::read_file(final_folder() + QStringLiteral("/conversation.pdf")).endsWith("conversation.html"));
}

// Without a package, an HTML-only export embeds the picture as base64 in the page. A PDF-only
// export run next, with the same start time, lands in the " (2)" folder. It prints from
// _render_temp.html, and that file must be gone once the export is published.
TEST_F(ExportJobTest, HtmlOnlyEmbedsWithoutPackageAndPdfOnlyLeavesNoRenderFile) {
    ExportRequest r = request(EXPORT_FORMAT_HTML);
    const QString folder = run_export_job(r);
    EXPECT_TRUE(QString::fromUtf8(test::read_file(folder + QStringLiteral("/conversation.html")))
                    .contains(QStringLiteral("<img src=\"data:image/jpeg;base64,YWJj\">")));
    r = request(EXPORT_FORMAT_PDF);
    const QString second = run_export_job(r);
    EXPECT_EQ(second, final_folder() + QStringLiteral(" (2)")) << "same second, second folder";
    EXPECT_TRUE(test::read_file(second + QStringLiteral("/conversation.pdf")).endsWith("_render_temp.html"));
    EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral("/_render_temp.html")));
}

TEST_F(ExportJobTest, FailuresAndCancellationPublishNothing) {
    // A failing step: nothing published, no staging folder, only the destination remains.
    ExportRequest r = request(EXPORT_FORMAT_ALL);
    // The throw comes from printing, after other files have already been staged; afterwards the
    // destination must still be empty.
    r.print_pdf = [](const QString&, const QString&) {
        throw Error(QStringLiteral("Browser PDF export failed."));
    };
    EXPECT_THROW(run_export_job(r), Error);
    EXPECT_TRUE(QDir(destination).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // A wrong database path fails before anything is built.
    r = request(EXPORT_FORMAT_CSV);
    // A database path that doesn't exist must fail the job and leave the destination untouched.
    r.sms_db_path = f.home.file(QStringLiteral("missing.db"));
    EXPECT_THROW(run_export_job(r), Error);
    EXPECT_TRUE(QDir(destination).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // Cancel asked for while printing: stops at the next cancellation point, before publishing.
    std::optional<QString> outcome;
    // The job runs on its own QThread because the print callback raises the interruption flag of
    // whichever thread it runs on. The job is expected to notice that flag at its next check and
    // throw OperationCancelled rather than publish. outcome is written only by the worker and read
    // after wait() returns.
    QThread* worker = QThread::create([&] {
        ExportRequest c = request(EXPORT_FORMAT_ALL);
        c.print_pdf = [](const QString&, const QString& pdf) {
            test::write_file(pdf, "%PDF");
            QThread::currentThread()->requestInterruption();
        };
        try {
            run_export_job(c);
            outcome = QStringLiteral("published");
        } catch (const OperationCancelled&) {
            outcome = QStringLiteral("canceled");
        } catch (const std::exception& e) {
            outcome = QString::fromUtf8(e.what());
        }
    });
    worker->start();
    // The 60-second limit stops a hung job from blocking the whole test run.
    ASSERT_TRUE(worker->wait(60000));
    delete worker;
    EXPECT_EQ(outcome, QStringLiteral("canceled"));
    EXPECT_TRUE(QDir(destination).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A conversation whose one photo is a HEIC file, exported through the real browser.
class HeicExportTest : public ExportJobTest {
protected:
    // The HEIC is made at 96 by 64 so its size can be recognized among the PDF's pictures.
    QByteArray photo = test::make_heic(test::HeicSpec{.width = 96, .height = 64});

    // Replaces the base SetUp entirely, so this conversation holds just the one photo message. The
    // row's size is the photo's byte count, and the backup holds those same bytes.
    void SetUp() override {
        const qint64 m = f.add(QStringLiteral("photo"), apple_ns(2024, 3, 5, 16, 7, 12), false, f.ann);
        f.attach(m, {QStringLiteral("~/Library/SMS/Attachments/aa/IMG_0001.HEIC"),
                     QStringLiteral("image/heic"), QStringLiteral("IMG_0001.HEIC"), photo.size()});
        f.open();
        test::BackupBuilder backup;
        backup.add_file(QStringLiteral("MediaDomain"),
                        QStringLiteral("Library/SMS/Attachments/aa/IMG_0001.HEIC"), photo);
        backup.write(backup_dir);
    }

    // The size of each picture in a PDF, as pdfimages lists them.
    static QList<std::pair<int, int>> pdf_pictures(const QString& pdf) {
        QProcess lister;
        lister.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
        EXPECT_TRUE(lister.waitForFinished(60000))
            << "pdfimages (poppler-utils) is installed by scripts/setup";
        EXPECT_EQ(lister.exitCode(), 0);
        QList<std::pair<int, int>> sizes;
        // Two heading lines, then: page num type width height ...
        const QStringList lines =
            QString::fromUtf8(lister.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        for (const QString& line : lines.mid(2)) {
            const QStringList fields = line.simplified().split(u' ');
            if (fields.size() > 4 && fields[2] == QLatin1String("image")) {
                sizes.append({fields[3].toInt(), fields[4].toInt()});
            }
        }
        return sizes;
    }
};

// With real browser printing, the PDF must show the photo at 96 by 64. The HTML carries a JPEG
// data URI next to the link to the original, and the package keeps the original HEIC bytes
// unchanged and verifies.
TEST_F(HeicExportTest, PrintedPdfShowsThePhotoAndThePackageKeepsTheOriginal) {
    ExportRequest r = request(EXPORT_FORMAT_ALL);
    r.attachment_package = true;
    r.print_pdf = {}; // the real browser
    const QString folder = run_export_job(r);
    EXPECT_EQ(pdf_pictures(folder + QStringLiteral("/conversation.pdf")),
              (QList<std::pair<int, int>>{{96, 64}}));
    EXPECT_TRUE(QString::fromUtf8(test::read_file(folder + QStringLiteral("/conversation.html")))
                    .contains(QStringLiteral("IMG_0001.HEIC</a><img src=\"data:image/jpeg;base64,")));
    EXPECT_EQ(files_in(folder + QStringLiteral("/Attachments")),
              QStringList{QStringLiteral("ATT-0001_IMG_0001.HEIC")});
    EXPECT_EQ(test::read_file(folder + QStringLiteral("/Attachments/ATT-0001_IMG_0001.HEIC")), photo);
    EXPECT_TRUE(verify_attachment_package(folder).ok);

    // Switched off, the PDF shows no picture at all.
    r = request(EXPORT_FORMAT_PDF);
    r.print_pdf = {};
    // With heic_pictures off, the printed PDF contains no picture at all.
    r.heic_pictures = false;
    const QString without = run_export_job(r);
    EXPECT_TRUE(pdf_pictures(without + QStringLiteral("/conversation.pdf")).isEmpty());
}

// A link in the destination with the name of a folder on the way is never followed: the export takes the
// next " (2)" name beside it, and nothing is written where the link points.
TEST_F(ExportJobTest, LinksInTheWayAreNotFollowed) {
    const QString backup_name = QStringLiteral("Backup - Ann's iPhone - 2024-03-05 1607");
    const struct {
        const char* name;
        QString link; // below the destination
        QString expected;
        QString title = QStringLiteral("Friends");
    } cases[] = {
        {"backup folder", backup_name,
         QStringLiteral("/Backup - Ann's iPhone - 2024-03-05 1607 (2)/Friends/2024-03-06 093001")},
        {"conversation folder", backup_name + QStringLiteral("/Friends"),
         QStringLiteral("/Backup - Ann's iPhone - 2024-03-05 1607/Friends (2)/2024-03-06 093001")},
        {"published folder", backup_name + QStringLiteral("/Friends/2024-03-06 093001"),
         QStringLiteral("/Backup - Ann's iPhone - 2024-03-05 1607/Friends/2024-03-06 093001 (2)")},
        // The numbered name keeps a title's placeholders as they are.
        {"conversation folder named with placeholders", backup_name + QStringLiteral("/Bob %1 %L1"),
         QStringLiteral("/Backup - Ann's iPhone - 2024-03-05 1607/Bob %1 %L1 (2)/2024-03-06 093001"),
         QStringLiteral("Bob %1 %L1")},
    };
    for (const auto& c : cases) {
        QDir(destination).removeRecursively();
        const QString elsewhere = f.home.file(QStringLiteral("elsewhere"));
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        // The link stands where the backup, conversation or final folder would be created; its
        // parent folders are made as real directories first.
        const QString link = destination + u'/' + c.link;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        // QFile::link makes a symbolic link to elsewhere, which must stay empty and stay a link
        // after the export.
        ASSERT_TRUE(QFile::link(elsewhere, link));
        ExportRequest r = request(EXPORT_FORMAT_CSV);
        r.conversation_title = c.title;
        // The expected path shows the job moving to the " (2)" name at the level where the link
        // stands, not following it.
        EXPECT_EQ(run_export_job(r), destination + c.expected) << c.name;
        EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << c.name;
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << c.name;
    }
}

// A staging folder whose exporting process is gone (killed mid-export, holding decrypted content) is
// removed by the next export to that destination; one whose owner may still run, one without an owner
// and a link are left alone.
TEST_F(ExportJobTest, AbandonedStagingFoldersAreRemoved) {
    QDir().mkpath(destination);
    // A staging name carries a process id and a suffix. This one names a pid other than this
    // process's and holds content, and it is expected to be removed.
    const QString abandoned = destination + QStringLiteral("/.quillbrook-staging-2147480000-Ab12Cd");
    test::write_file(abandoned + QStringLiteral("/conversation.html"), "plaintext");
    // Named with this process's own pid, so its owner is still running and it must stay.
    const QString running =
        destination +
        QStringLiteral("/.quillbrook-staging-%1-Ef34Gh").arg(QCoreApplication::applicationPid());
    test::write_file(running + QStringLiteral("/conversation.html"), "in progress");
    // This name has no pid field, so it has no owner and is left alone.
    const QString unowned = destination + QStringLiteral("/.quillbrook-staging-Ij56Kl");
    test::write_file(unowned + QStringLiteral("/conversation.html"), "older build");
    const QString target = f.home.file(QStringLiteral("target"));
    test::write_file(target + QStringLiteral("/keep.txt"), "keep");
    // A link with an abandoned-looking name must be neither followed nor deleted, so the target's
    // file survives too.
    const QString link = destination + QStringLiteral("/.quillbrook-staging-2147480001-Mn78Op");
    ASSERT_TRUE(QFile::link(target, link));

    run_export_job(request(EXPORT_FORMAT_CSV));
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_TRUE(QFileInfo::exists(running + QStringLiteral("/conversation.html")));
    EXPECT_TRUE(QFileInfo::exists(unowned + QStringLiteral("/conversation.html")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/keep.txt")));
}

TEST_F(ExportJobTest, DestinationProblemsAreClearErrors) {
    test::write_file(f.home.file(QStringLiteral("plainfile")), "x");
    ExportRequest r = request(EXPORT_FORMAT_CSV);
    // A destination path that runs through a plain file cannot be created; the message names it
    // with native separators.
    r.destination = f.home.file(QStringLiteral("plainfile/Exports"));
    try {
        run_export_job(r);
        ADD_FAILURE() << "a destination below a file cannot be used";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Could not create the export destination folder %1.")
                                       .arg(QDir::toNativeSeparators(r.destination)));
    }

    // The backup folder's place is taken by a file: the staged export is kept and named.
    r = request(EXPORT_FORMAT_CSV);
    // A file sits where the backup folder should go, so the move into place fails after staging
    // has succeeded.
    test::write_file(destination + QStringLiteral("/Backup - Ann's iPhone - 2024-03-05 1607"), "in the way");
    try {
        run_export_job(r);
        ADD_FAILURE() << "publishing cannot succeed";
    } catch (const Error& error) {
        const QString message = error.message();
        const QString prefix =
            QStringLiteral("The export was created safely but the system could not publish it to the "
                           "final folder. The staged files were preserved at: ");
        ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
        // The staging path is the text after the prefix and before the first blank line, turned
        // back to '/' separators.
        const QString staging =
            QDir::fromNativeSeparators(message.mid(prefix.size()).section(QStringLiteral("\n\n"), 0, 0));
        EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(QStringLiteral(".quillbrook-staging-")));
        EXPECT_TRUE(QFileInfo::exists(staging + QStringLiteral("/conversation.csv")));
        EXPECT_TRUE(message.contains(QStringLiteral("\n\n")));
        // What the person was told is kept is named out of the clean-up's reach (no owner's process id),
        // so later exports leave it alone even after this process has ended.
        EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(QStringLiteral(".quillbrook-staging-kept-")));
        // With the blocker removed, another export runs and its clean-up must leave the kept
        // staging folder and its CSV in place.
        QFile::remove(destination + QStringLiteral("/Backup - Ann's iPhone - 2024-03-05 1607"));
        run_export_job(request(EXPORT_FORMAT_CSV));
        EXPECT_TRUE(QFileInfo::exists(staging + QStringLiteral("/conversation.csv")));
    }
}

} // namespace
} // namespace qb
