/*
 * Exercises ensure_pairing, reset_pairing and enable_backup_encryption against FakeDevice, whose
 * phones carry trust and domain state that the fake tools change. Each test follows the same
 * order: describe the phone, save() so the tools see it, then run the call with a status callback
 * that collects messages. It then calls reload() to read what the tools changed and inspects the
 * recorded calls. failure_of turns a thrown failure into its message, or "(no failure)" when none
 * is thrown.
 */
#include "common/error.h"
#include "direct_backup/pairing.h"
#include "support/failure_text.h"
#include "support/fake_device.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::failure_of;
using test::FakeDevice;
using test::OLD_UDID;

TEST(Pairing, EnsurePairingValidatesThenAsksThePhone) {
    // Rows give the starting trust, the phone's answer to a pair request, after how many pair
    // requests a pending dialog settles, the expected failure text and the expected number of pair
    // requests.
    struct Case {
        const char* name;
        QString trust;
        nlohmann::json on_pair;
        int trust_after_pairs;
        QString failure; // empty: trusted afterwards
        size_t pair_calls;
    };
    // Traced: "pending" with trust_after_pairs 1 takes two pair requests, the first still pending;
    // an already trusted phone needs none; a denial fails after one, with the tool's own text
    // appended to the fixed sentence.
    const std::vector<Case> cases = {
        {"already trusted", QStringLiteral("trusted"), "trust", 0, QString(), 0},
        // Validating without a record brings up the Trust dialog; the user taps Trust.
        {"first connection", QStringLiteral("no_record"), "trust", 0, QString(), 1},
        // The tool answers at once while the dialog is open; it is asked again until the user decides.
        {"dialog answered a moment later", QStringLiteral("pending"), "trust", 1, QString(), 2},
        {"phone forgot this computer", QStringLiteral("forgotten"), "trust", 0, QString(), 1},
        {"user denies", QStringLiteral("no_record"), "deny", 0,
         QStringLiteral(
             "Could not establish iPhone trust/pairing. ERROR: Device %1 said that the user denied the trust "
             "dialog.")
             .arg(OLD_UDID),
         1},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        FakeDevice fake(home);
        nlohmann::json& device = fake.add_device(OLD_UDID, c.trust);
        device["on_pair"] = c.on_pair;
        device["trust_after_pairs"] = c.trust_after_pairs;
        fake.save();
        QStringList statuses;
        const QString failure =
            failure_of([&] { ensure_pairing(OLD_UDID, [&](const QString& s) { statuses << s; }); });
        EXPECT_EQ(failure, c.failure.isEmpty() ? QStringLiteral("(no failure)") : c.failure) << c.name;
        // Only idevicepair calls whose last argument is "pair" are counted; validation calls are
        // left out.
        size_t pairs = 0;
        for (const nlohmann::json& call : fake.calls_of(QStringLiteral("idevicepair"))) {
            pairs += call["args"].back() == "pair" ? 1 : 0;
        }
        EXPECT_EQ(pairs, c.pair_calls) << c.name;
        // Status messages appear exactly when a pair request was made, so an already trusted phone
        // reports nothing.
        EXPECT_EQ(statuses.isEmpty(), c.pair_calls == 0) << c.name;
        fake.reload();
        // After reload the phone is trusted exactly in the rows that expect no failure.
        EXPECT_EQ(fake.device(OLD_UDID)["trust"] == "trusted", c.failure.isEmpty()) << c.name;
    }
}

TEST(Pairing, FailuresWithoutAPhone) {
    test::TempHome home;
    FakeDevice fake(home);
    // An empty identifier fails with the same sentence for both calls; a well-formed identifier
    // with no phone added fails with the tool's "No device found" text; no backup tool runs in any
    // of the three.
    EXPECT_EQ(failure_of([] { ensure_pairing(QString()); }), QStringLiteral("No iPhone is connected."));
    EXPECT_EQ(failure_of([] { reset_pairing(QString(), QString()); }),
              QStringLiteral("No iPhone is connected."));
    EXPECT_EQ(failure_of([] { ensure_pairing(OLD_UDID); }),
              QStringLiteral("Could not establish iPhone trust/pairing. No device found with udid %1.")
                  .arg(OLD_UDID));
    EXPECT_TRUE(fake.calls_of(QStringLiteral("idevicebackup2")).empty());
}

TEST(Pairing, ResetRemovesTheTrust) {
    test::TempHome home;
    FakeDevice fake(home);
    fake.add_device(OLD_UDID);
    QStringList statuses;
    // The callback gets two messages in order, and the fake phone ends with no record of this
    // computer.
    reset_pairing(OLD_UDID, QStringLiteral("usbmuxd"), [&](const QString& s) { statuses << s; });
    fake.reload();
    EXPECT_EQ(fake.device(OLD_UDID)["trust"], "no_record");
    EXPECT_EQ(statuses,
              (QStringList{QStringLiteral("Resetting the trusted-computer relationship..."),
                           QStringLiteral("Disconnect your iPhone, reconnect it, unlock it, and tap Trust "
                                          "when prompted.")}));
    // A second reset finds nothing to remove; that is not a failure.
    EXPECT_NO_THROW(reset_pairing(OLD_UDID, QString()));
}

// The requests the fake phone received for "encryption on".
std::vector<nlohmann::json> requests(const FakeDevice& fake) {
    // Collects the request payloads from idevicebackup2 call records whose event is "request" and
    // that carry a sent_request.
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& call : fake.calls_of(QStringLiteral("idevicebackup2"))) {
        if (call.value("event", "") == "request" && call.contains("sent_request")) {
            found.push_back(call["sent_request"]);
        }
    }
    return found;
}

TEST(Pairing, EncryptionPasswordTravelsOnlyAsTheNewPasswordVariable) {
    // The same checks hold for the 1.4.0 tool and for the fake's "master" version.
    for (const char* version : {"1.4.0", "master"}) {
        test::TempHome home;
        FakeDevice fake(home);
        fake.phone()["version"] = version;
        fake.add_device(OLD_UDID);
        // Our own environment carries a stale variable; it must not reach the tool as the old password.
        home.set_env("BACKUP_PASSWORD", QStringLiteral("stale"));
        QStringList statuses;
        enable_backup_encryption(OLD_UDID, QStringLiteral("n3w p4ss"),
                                 [&](const QString& s) { statuses << s; });
        EXPECT_EQ(statuses, QStringList{QStringLiteral("Enabling encrypted local backups on the iPhone...")});
        // Exactly one request, holding the new password and nothing else.
        const std::vector<nlohmann::json> expected = {{{"NewPassword", "n3w p4ss"}}};
        EXPECT_EQ(requests(fake), expected) << version;
        for (const nlohmann::json& call : fake.calls()) {
            for (const nlohmann::json& arg : call["args"]) {
                EXPECT_NE(arg, "n3w p4ss") << "the password is never an argument";
                EXPECT_NE(arg, "-i") << "never interactive";
            }
        }
        fake.reload();
        // reload() reads the state the tool wrote: the phone now reports WillEncrypt as "true".
        EXPECT_EQ(fake.device(OLD_UDID)["domains"]["com.apple.mobile.backup"]["WillEncrypt"], "true");
    }
}

TEST(Pairing, EncryptionFailures) {
    // Rows set the fake tool version, whether encryption is already on, an error code for the
    // phone and the password, and give how the failure text must begin, since tool output may
    // follow.
    struct Case {
        const char* name;
        const char* version;
        bool already_on;
        int phone_error;
        QString password;
        QString failure_start;
    };
    const std::vector<Case> cases = {
        {"no password", "1.4.0", false, 0, QString(),
         QStringLiteral("Enter a backup password before enabling encryption.")},
        // 1.3.0 would need the password on its command line, where other users can read it. There is no
        // Apple backup software on Linux to switch encryption on with instead.
        {"tool too old", "1.3.0", false, 0, QStringLiteral("pw"),
         QStringLiteral(
             "The installed backup tools (idevicebackup2 1.3.0) cannot receive a backup password safely; "
             "install libimobiledevice 1.4.0 or newer, or switch encrypted backups on once from a Windows or "
             "Mac computer (in Apple Devices, iTunes or Finder), after which the backups made here are "
             "encrypted too.")},
        {"already on", "1.4.0", true, 0, QStringLiteral("pw"),
         QStringLiteral(
             "Started \"com.apple.mobilebackup2\" service on port 49201.\nNegotiated Protocol Version "
             "2.1\nERROR: Backup encryption is already enabled. Aborting.")},
        {"phone refuses", "master", false, 207, QStringLiteral("pw"),
         QStringLiteral(
             "Started \"com.apple.mobilebackup2\" service on port 49201.\nNegotiated Protocol Version 2.1\n"
             "Please confirm enabling the backup encryption by entering the passcode on the device.\n"
             "ErrorCode 207:")},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        FakeDevice fake(home);
        fake.phone()["version"] = c.version;
        nlohmann::json& device = fake.add_device(OLD_UDID);
        device["domains"]["com.apple.mobile.backup"]["WillEncrypt"] = c.already_on ? "true" : "false";
        // The refusing row sets 207, and its expected text ends at the tool's ErrorCode 207 line.
        device["encryption_error"] = c.phone_error;
        fake.save();
        // The stale variable is present in every row, so the OldPassword check below covers each
        // failure path too.
        home.set_env("BACKUP_PASSWORD", QStringLiteral("stale"));
        const QString failure = failure_of([&] { enable_backup_encryption(OLD_UDID, c.password); });
        EXPECT_TRUE(failure.startsWith(c.failure_start)) << c.name << ": " << failure.toStdString();
        // Nothing of the shape that would switch encryption off ever reaches the phone.
        for (const nlohmann::json& request : requests(fake)) {
            EXPECT_FALSE(request.contains("OldPassword")) << c.name;
        }
    }
}

} // namespace
} // namespace qb
