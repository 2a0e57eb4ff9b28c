#include "../messages_backup.h"
#include "backup/discovery.h"
#include "common/error.h"
#include "support/temp_home.h"
#include "ui/core/backup_identity.h"
#include "ui/core/loaded_dataset.h"
#include "workspace/workspace.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The list owns its workspace: whoever holds the list (or a part of it) keeps the folder, and the last
// one to let go removes it.
TEST(LoadedDataset, TheLastHolderTakesTheWorkspaceWithIt) {
    test::TempHome home;
    const std::optional<BackupInfo> backup =
        inspect_backup(test::write_messages_backup(home.file(QStringLiteral("backup"))));
    ASSERT_TRUE(backup);

    std::shared_ptr<const LoadedDataset> dataset =
        LoadedDataset::load(*backup, std::nullopt, JobWorkspace(QStringLiteral("conversation-list")), {});
    const QString workspace = dataset->workspace();
    EXPECT_TRUE(QFileInfo(dataset->sms_db_path()).isFile());
    EXPECT_EQ(dataset->identity(), _backup_path_identity(backup->path));
    ASSERT_EQ(dataset->data().conversations.size(), 2U);
    const qint64 chat = dataset->data().conversations.front().chat_id;
    ASSERT_NE(dataset->conversation(chat), nullptr);
    EXPECT_EQ(dataset->conversation(chat)->chat_id, chat);
    EXPECT_EQ(dataset->conversation(-1), nullptr);

    // An export holds the contact lookup only; that is a hold on the whole list.
    std::shared_ptr<const ContactLookup> lookup(dataset, &dataset->data().contact_lookup);
    dataset.reset();
    EXPECT_TRUE(QFileInfo(workspace).isDir()) << "still held through the contact lookup";
    lookup.reset();
    EXPECT_FALSE(QFileInfo::exists(workspace));
}

TEST(LoadedDataset, AFailedLoadLeavesNoWorkspace) {
    test::TempHome home;
    BackupInfo missing;
    missing.path = home.file(QStringLiteral("not-a-backup"));
    JobWorkspace workspace(QStringLiteral("conversation-list"));
    const QString folder = workspace.path();
    EXPECT_THROW(LoadedDataset::load(missing, std::nullopt, std::move(workspace), {}), Error);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace
} // namespace qb
