/*
 * Google Test cases for the job workspace functions. They cover where the workspace root lies and
 * how new_job_workspace names a folder and writes its owner record. They also show that
 * cleanup_workspace refuses every path that is not a folder directly inside the root, and that a
 * JobWorkspace holder removes its folder when destroyed or assigned over. Finally they check how
 * cleanup_orphaned_workspaces sorts leftovers by owning process and by age. Each test first builds
 * a TempHome and takes every expected path from it or from workspace_root(), so one test's folders
 * never meet another's. age_entry and make_folder set up the leftovers that the clean-up cases
 * then look for.
 */
#include "common/error.h"
#include "platform/platform.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <system_error>

namespace qb {
namespace {

using test::TempHome;

// Moves a file's or folder's modification time into the past, as if left from an earlier run.
void age_entry(const QString& path, qint64 seconds) {
    // The error_code overload turns a failure into a test assertion that shows the path and the
    // reason, instead of an exception escaping the test.
    std::error_code ec;
    // The new time is the file clock's now minus the given seconds, so age_entry(p, 604800) makes
    // p look exactly seven days old.
    std::filesystem::last_write_time(
        QFileInfo(path).filesystemFilePath(),
        std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds), ec);
    // ASSERT_FALSE inside a void helper returns only from the helper; the calling test goes on,
    // with the failure recorded.
    ASSERT_FALSE(ec) << path.toStdString() << ": " << ec.message();
}

// The one file inside means a removal must be recursive, and a later check on inside.txt shows
// whether the contents survived.
QString make_folder(const QString& path) {
    EXPECT_TRUE(QDir().mkpath(path));
    test::write_file(path + QStringLiteral("/inside.txt"), "data");
    return path;
}

TEST(Workspace, RootFollowsLocalAppData) {
    TempHome home;
    EXPECT_EQ(workspace_root(), home.file(QStringLiteral("AppData/Local/Quillbrook/Temp")));
    // The second call gives the new place, so workspace_root reads LOCALAPPDATA on each call
    // rather than keeping the first answer.
    home.set_env("LOCALAPPDATA", QStringLiteral("/tmp/elsewhere"));
    EXPECT_EQ(workspace_root(), QStringLiteral("/tmp/elsewhere/Quillbrook/Temp"));
    // Neither lookup creates a folder, so asking for the root has no effect on disk.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("AppData/Local/Quillbrook")))) << "not created";
}

TEST(Workspace, NewWorkspaceNameAndOwnerRecord) {
    TempHome home;
    // Each case pairs a purpose with the label expected in both the folder name and the owner
    // record. A run of other characters becomes one dash and dashes at the ends go: "  café über
    // " gives "--caf--ber--", which becomes "caf-ber". "---" trims to nothing, and nothing becomes
    // "work". Dots are kept, but no slash or backslash survives.
    struct Case {
        std::optional<QString> purpose;
        QString label;
    };
    const Case cases[] = {
        {QStringLiteral("conversation-list"), QStringLiteral("conversation-list")},
        {QStringLiteral("Conversation List!"), QStringLiteral("Conversation-List")},
        {QStringLiteral("---"), QStringLiteral("work")},
        {QStringLiteral(""), QStringLiteral("work")},
        {std::nullopt, QStringLiteral("work")},
        {QStringLiteral("a..b"), QStringLiteral("a..b")},
        {QStringLiteral("../../evil/..\\x"), QStringLiteral("..-..-evil-..-x")},
        {QStringLiteral("  caf\u00e9 \u00fcber  "), QStringLiteral("caf-ber")},
    };
    // The current pid is expected in both the name and the owner record.
    const QString pid = QString::number(platform::current_pid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        const QString path = new_job_workspace(c.purpose);
        const QFileInfo info(path);
        EXPECT_TRUE(info.isDir());
        EXPECT_EQ(info.absolutePath(), workspace_root()) << "directly in the root";
        // The label is escaped because its dots would otherwise match any character; the suffix
        // must be exactly ten lowercase hex digits.
        const QRegularExpression name(
            QStringLiteral("^job-%1-%2-[0-9a-f]{10}$").arg(pid, QRegularExpression::escape(c.label)));
        EXPECT_TRUE(name.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
        // QDir::Hidden is needed to list the dot-named owner file, and the new folder must hold
        // nothing else.
        EXPECT_EQ(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral(".quillbrook-owner")});
        EXPECT_EQ(test::read_file(path + QStringLiteral("/.quillbrook-owner")),
                  QStringLiteral("pid=%1\npurpose=%2\n").arg(pid, c.label).toUtf8());
        // Masking with ReadOther and ReadGroup must leave no bit set: neither group nor others may
        // read the folder.
        EXPECT_EQ(info.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions{});
    }
    // Two calls with the same default purpose still differ, through the random suffix.
    EXPECT_NE(new_job_workspace(), new_job_workspace()) << "each call makes a new folder";
}

TEST(Workspace, CreationFailureReachesCaller) {
    TempHome home;
    // A file where the root's parent folder should be makes every creation fail.
    test::write_file(home.file(QStringLiteral("AppData/Local/Quillbrook")), "not a folder");
    // The failure reaches the caller as qb's Error rather than being swallowed.
    EXPECT_THROW(new_job_workspace(QStringLiteral("x")), Error);
}

TEST(Workspace, CleanupRemovesOnlyFoldersInsideTheRoot) {
    TempHome home;
    const QString job = new_job_workspace(QStringLiteral("conversation-list"));
    test::write_file(job + QStringLiteral("/sub/sms.db"), "x");
    const QString outside = make_folder(home.file(QStringLiteral("Exports/chat")));
    const QString root = workspace_root();
    const QString root_file = root + QStringLiteral("/notes.txt");
    test::write_file(root_file, "keep");

    // None of these calls may throw or delete anything: no path, an empty one, a folder outside,
    // the root itself spelled three ways (plain, "/." and "/../Temp"), a file in the root, a
    // missing entry, and a path that climbs out through "..".
    cleanup_workspace(std::nullopt);
    cleanup_workspace(QString());
    cleanup_workspace(outside);
    cleanup_workspace(root);
    cleanup_workspace(root + QStringLiteral("/."));
    cleanup_workspace(root + QStringLiteral("/../Temp"));
    cleanup_workspace(root_file);
    cleanup_workspace(root + QStringLiteral("/missing"));
    cleanup_workspace(root + QStringLiteral("/../../../../Exports/chat"));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/inside.txt")));
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_TRUE(QFileInfo::exists(root_file));
    // Even the real job survives, since no call above named it.
    EXPECT_TRUE(QFileInfo::exists(job + QStringLiteral("/sub/sms.db")));

    // A sibling whose name only starts like the root is not inside it.
    const QString sibling = make_folder(root + QStringLiteral("Other/job-1-work-0123456789"));
    // root + "Other" is a folder named TempOther beside Temp, so a plain string-prefix test of the
    // path would have accepted it.
    cleanup_workspace(sibling);
    EXPECT_TRUE(QFileInfo::exists(sibling));

    // Removing the job takes its subfolder and sms.db with it, but leaves the root in place.
    cleanup_workspace(job);
    EXPECT_FALSE(QFileInfo::exists(job));
    EXPECT_TRUE(QFileInfo(root).isDir());
}

TEST(Workspace, HolderRemovesItsFolderWhenTheLastOwnerLetsGo) {
    TempHome home;
    QString first;
    QString second;
    {
        JobWorkspace held(QStringLiteral("conversation-list"));
        first = held.path();
        EXPECT_TRUE(QFileInfo(first).fileName().contains(QStringLiteral("-conversation-list-")));
        test::write_file(first + QStringLiteral("/sms.db"), "x");

        // Moving hands the folder on; the emptied holder removes nothing when it goes.
        JobWorkspace taken(std::move(held));
        // The moved-from holder has an empty path, and when it goes at the scope's end it removes
        // nothing.
        EXPECT_TRUE(held.path().isEmpty());
        EXPECT_EQ(taken.path(), first);

        // Assigning over a holder removes the folder it held before.
        JobWorkspace other(QStringLiteral("export"));
        second = other.path();
        // Move assignment removes the folder that other held (second) before it takes first over.
        other = std::move(taken);
        EXPECT_FALSE(QFileInfo::exists(second));
        EXPECT_TRUE(QFileInfo::exists(first + QStringLiteral("/sms.db")));
    }
    // At the scope's end only other still holds first, so its destructor removes it; held and
    // taken are already empty.
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo(workspace_root()).isDir());
}

TEST(Workspace, CleanupDoesNotFollowLinksOutOfTheRoot) {
    TempHome home;
    const QString root = workspace_root();
    ASSERT_TRUE(QDir().mkpath(root));
    const QString outside = make_folder(home.file(QStringLiteral("Exports/chat")));

    // The root's own link that leads outside resolves outside and is refused.
    const QString escape = root + QStringLiteral("/job-1-work-0123456789");
    // QFile::link makes a symbolic link here, named like a job folder, so only where it resolves
    // decides the refusal.
    ASSERT_TRUE(QFile::link(outside, escape));
    cleanup_workspace(escape);
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/inside.txt")));

    // A link inside a workspace is removed as a link; its target outside stays.
    const QString job = new_job_workspace();
    ASSERT_TRUE(QFile::link(outside, job + QStringLiteral("/link")));
    // The workspace goes, together with the link inside it, while the inside.txt check shows that
    // the link's target kept its content.
    cleanup_workspace(job);
    EXPECT_FALSE(QFileInfo::exists(job));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/inside.txt")));

    // Start-up clean-up neither follows nor removes links lying in the root.
    EXPECT_EQ(cleanup_orphaned_workspaces(0), 0);
    EXPECT_TRUE(QFileInfo(escape).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/inside.txt")));
}

TEST(Workspace, OrphanCleanupByOwnerAndAge) {
    TempHome home;
    const QString root = workspace_root();
    const QString own = new_job_workspace(QStringLiteral("conversation-list"));
    // Thirty days old, yet kept below, because its owner pid is this very process.
    age_entry(own, 30 * 86400);
    // A process id no system hands out: its workspace is abandoned, even though it is brand new.
    const QString dead = make_folder(root + QStringLiteral("/job-999999999-work-0123456789"));
    // This pid overflows any integer type, and the folder is still removed as abandoned.
    const QString huge = make_folder(root + QStringLiteral("/job-99999999999999999999999-work-0123456789"));
    // "abc" is no pid, so this folder counts as a loose one and is judged by age alone.
    const QString young_loose = make_folder(root + QStringLiteral("/job-abc-work"));
    const QString old_loose = make_folder(root + QStringLiteral("/leftover"));
    age_entry(old_loose, 604800);
    const QString root_file = root + QStringLiteral("/job-999999999-file");
    test::write_file(root_file, "a file, not a folder");

    // Three go: dead, huge and old_loose.
    EXPECT_EQ(cleanup_orphaned_workspaces(), 3);
    EXPECT_TRUE(QFileInfo::exists(own)) << "own workspaces are kept whatever their age";
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(huge));
    EXPECT_TRUE(QFileInfo::exists(young_loose)) << "loose folders go by age only";
    EXPECT_FALSE(QFileInfo::exists(old_loose));
    EXPECT_TRUE(QFileInfo::exists(root_file));

    // The limit lies between 604799 and 604801 seconds: one second under seven days stays and one
    // over goes.
    age_entry(young_loose, 604799);
    EXPECT_EQ(cleanup_orphaned_workspaces(), 0);
    EXPECT_TRUE(QFileInfo::exists(young_loose));
    age_entry(young_loose, 604801);
    EXPECT_EQ(cleanup_orphaned_workspaces(), 1);
    EXPECT_FALSE(QFileInfo::exists(young_loose));

    // Files in the root stay whatever their age and name.
    age_entry(root_file, 3 * 365 * 86400);
    EXPECT_EQ(cleanup_orphaned_workspaces(0), 0);
    EXPECT_TRUE(QFileInfo::exists(root_file));
    EXPECT_TRUE(QFileInfo::exists(own));
}

TEST(Workspace, OrphanCleanupKeepsWorkspacesOfRunningProcesses) {
    TempHome home;
    // pid 1 always runs (and another user's process counts as running).
    const QString other =
        make_folder(workspace_root() + QStringLiteral("/job-1-conversation-list-0123456789"));
    // Called with 0, the owner rule still wins: a workspace of a running pid is never counted.
    EXPECT_EQ(cleanup_orphaned_workspaces(0), 0);
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST(Workspace, OrphanCleanupCreatesMissingRoot) {
    TempHome home;
    // With nothing to clean it returns 0, yet the root exists afterwards.
    EXPECT_EQ(cleanup_orphaned_workspaces(), 0);
    EXPECT_TRUE(QFileInfo(workspace_root()).isDir());
}

TEST(Workspace, PidRunning) {
    // Zero and negative ids are expected never to count as running; this process and pid 1 must
    // count, and 999999999 must not.
    EXPECT_FALSE(_pid_running(0));
    EXPECT_FALSE(_pid_running(-1));
    EXPECT_TRUE(_pid_running(platform::current_pid()));
    EXPECT_TRUE(_pid_running(1));
    EXPECT_FALSE(_pid_running(999999999));
}

} // namespace
} // namespace qb
