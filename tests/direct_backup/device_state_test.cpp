/*
 * Checks inspect_direct_backup_state, which turns a DeviceQuery into one DirectBackupState
 * snapshot of tools, connection service and phone. Every test builds a TempHome and lets
 * FakeDevice place fake tools and describe phones with trust and domain values. It then runs the
 * inspection, compares the snapshot with what the fake was told, and reads back the tool calls the
 * fake recorded. The cases cover a fully ready phone, early stops, two phones, untrusted phones,
 * missing or odd values, hung tools, tools found on the search path and the small parsing helpers.
 */
#include "direct_backup/device_state.h"
#include "direct_backup/device_tools.h"
#include "direct_backup/runtime_folders.h"
#include "support/fake_device.h"
#include "support/qt_printers.h"

#include <QDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::FakeDevice;
using test::NEW_UDID;
using test::OLD_UDID;

// The service counts as installed by default; only the early-stop table passes false, to see the
// inspection stop before any tool runs.
DeviceQuery fake_query(const test::TempHome& home, bool service_installed = true) {
    return test::fake_device_query(home, service_installed);
}

TEST(DeviceState, OneTrustedPhoneGivesTheWholeSnapshot) {
    // Both identifiers go through the same checks, each with a fresh TempHome and fake so nothing
    // carries over between them.
    for (const QString& udid : {OLD_UDID, NEW_UDID}) {
        test::TempHome home;
        FakeDevice fake(home);
        fake.add_device(udid);
        const DirectBackupState state = inspect_direct_backup_state(fake_query(home));
        EXPECT_TRUE(state.tools_ready);
        EXPECT_EQ(state.tools_path, tools_dir());
        EXPECT_TRUE(state.service_present);
        EXPECT_TRUE(state.service_running);
        EXPECT_TRUE(state.service_starts_on_demand);
        EXPECT_EQ(state.service_name, QStringLiteral("usbmuxd"));
        EXPECT_EQ(state.udid, udid);
        EXPECT_EQ(state.device_ids, QStringList{udid});
        EXPECT_EQ(state.device_count, 1);
        EXPECT_FALSE(state.multiple_devices);
        EXPECT_EQ(state.device_name, QStringLiteral("Test iPhone"));
        EXPECT_EQ(state.product_type, QStringLiteral("iPhone12,1"));
        EXPECT_EQ(state.ios_version, QStringLiteral("17.5.1"));
        EXPECT_EQ(state.backup_encryption_enabled, std::optional<bool>(false));
        EXPECT_EQ(state.total_data_bytes, 110331027456);
        // Used space is capacity minus the phone's free space: 110331027456 - 52861718528 =
        // 57469308928 bytes.
        EXPECT_EQ(state.used_data_bytes, 110331027456 - 52861718528);
        EXPECT_EQ(state.usb_connection_class, QStringLiteral("usb2"));
        EXPECT_EQ(state.usb_connection_label, QStringLiteral("USB 2 / High Speed"));
        EXPECT_TRUE(state.trusted);
        EXPECT_EQ(state.error, QString());
        EXPECT_TRUE(state.device_connected());
        EXPECT_TRUE(state.ready_to_backup());
        // Every tool ran with nothing on its input.
        for (const nlohmann::json& call : fake.calls()) {
            // The fake records an absent input as the text "null", so the comparison is against
            // that string.
            EXPECT_EQ(call["stdin"], "null") << call.dump();
        }
    }
}

TEST(DeviceState, StopsEarlyWithoutToolsServiceOrPhone) {
    // One row per way the inspection ends early; tools_ready and service_running are the expected
    // snapshot values and tool_calls is how many runs the fake must record. Missing tools or an
    // uninstalled service end it with no tool run; a silent service or a phone-less list costs
    // exactly one call.
    struct Case {
        const char* name;
        bool tools;
        bool service_installed;
        bool service_answers;
        bool phone;
        bool apple_device_on_usb;
        bool tools_ready, service_running;
        size_t tool_calls;
    };
    const std::vector<Case> cases = {
        {"tools missing: nothing is listed even with a phone attached", false, true, true, true, true, false,
         true, 0},
        {"service not installed", true, false, true, true, true, true, false, 0},
        // The system starts the service when a phone is plugged in; a phone on the bus and a service
        // that does not answer means it was not started, and the user has to.
        {"phone plugged in, on-demand service does not answer: stopped", true, true, false, true, true, true,
         false, 1},
        // Without a phone the service is not started, and that is not a fault.
        {"nothing plugged in, on-demand service does not answer: no phone", true, true, false, false, false,
         true, true, 1},
        {"no phone", true, true, true, false, true, true, true, 1},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        const DeviceQuery query = fake_query(home, c.service_installed);
        // Removing the sysfs entry 1-1 under sysfs_root leaves no Apple device on the USB bus,
        // which separates the fourth row (no phone, service still counted as running) from the
        // third (service stopped).
        if (!c.apple_device_on_usb) {
            ASSERT_TRUE(
                QDir(query.host.sysfs_root + QStringLiteral("/bus/usb/devices/1-1")).removeRecursively());
        }
        std::optional<FakeDevice> fake;
        if (c.tools) {
            fake.emplace(home);
            fake->phone()["service"] = c.service_answers;
            if (c.phone) {
                fake->add_device(OLD_UDID);
            }
            fake->save();
        } else {
            // No FakeDevice exists in this branch, and PATH names only a path inside the temporary
            // home, so no tool can be found anywhere.
            home.set_env("PATH", home.file(QStringLiteral("empty")));
        }
        const DirectBackupState state = inspect_direct_backup_state(query);
        EXPECT_EQ(state.tools_ready, c.tools_ready) << c.name;
        EXPECT_EQ(state.service_running, c.service_running) << c.name;
        EXPECT_EQ(state.udid, QString()) << c.name;
        EXPECT_EQ(state.device_count, 0) << c.name;
        EXPECT_EQ(state.error, QString()) << c.name;
        EXPECT_FALSE(state.ready_to_backup()) << c.name;
        // Without a fake nothing could record calls, so zero is expected.
        EXPECT_EQ(fake ? fake->calls().size() : 0, c.tool_calls) << c.name;
    }
}

// With two phones the inspection lists both identifiers in order but picks neither, so udid stays
// empty and device_connected() is false; the count goes into the error text and ideviceinfo is run
// for neither phone.
TEST(DeviceState, TwoPhonesAreNotChosenBetween) {
    test::TempHome home;
    FakeDevice fake(home);
    fake.add_device(OLD_UDID);
    fake.add_device(NEW_UDID);
    const DirectBackupState state = inspect_direct_backup_state(fake_query(home));
    EXPECT_EQ(state.udid, QString());
    EXPECT_EQ(state.device_ids, (QStringList{OLD_UDID, NEW_UDID}));
    EXPECT_EQ(state.device_count, 2);
    EXPECT_TRUE(state.multiple_devices);
    EXPECT_FALSE(state.device_connected());
    EXPECT_EQ(state.error,
              QStringLiteral("Multiple Apple devices detected (2). Disconnect all but the iPhone you want "
                             "to back up."));
    EXPECT_TRUE(fake.calls_of(QStringLiteral("ideviceinfo")).empty());
}

TEST(DeviceState, UntrustedPhoneAndMissingValues) {
    // Each row sets the phone's trust state, whether ideviceinfo exists and the raw domain values,
    // then gives the expected trust, whether values were read at all, and the parsed encryption
    // flag and byte counts.
    struct Case {
        const char* name;
        QString trust;
        bool with_info_tool;
        nlohmann::json domains; // replaces the phone's domain values
        bool trusted;
        bool values_read;
        std::optional<bool> encryption;
        qint64 total, used;
    };
    const nlohmann::json typical = {
        {"com.apple.mobile.backup", {{"WillEncrypt", "true"}}},
        {"com.apple.disk_usage", {{"TotalDataCapacity", "128000000000"}, {"TotalDataAvailable", "0"}}}};
    // Traced from the rows: a full disk has 0 free, so used equals the 128000000000 capacity;
    // WillEncrypt "1" parses as true, while 200 free above a capacity of 100 turns both counts to
    // 0; an empty domain object leaves encryption unknown and both counts 0.
    const std::vector<Case> cases = {
        // The phone has no record of this computer: reading it starts pairing and shows the Trust dialog.
        {"never paired", QStringLiteral("no_record"), true, typical, false, false, std::nullopt, 0, 0},
        {"denied", QStringLiteral("denied"), true, typical, false, false, std::nullopt, 0, 0},
        {"trusted, full disk", QStringLiteral("trusted"), true, typical, true, true, true, 128000000000,
         128000000000},
        {"without ideviceinfo", QStringLiteral("trusted"), false, typical, true, false, std::nullopt, 0, 0},
        {"WillEncrypt as 1, free space above capacity",
         QStringLiteral("trusted"),
         true,
         {{"com.apple.mobile.backup", {{"WillEncrypt", "1"}}},
          {"com.apple.disk_usage", {{"TotalDataCapacity", "100"}, {"TotalDataAvailable", "200"}}}},
         true,
         true,
         true,
         0,
         0},
        {"values missing", QStringLiteral("trusted"), true, nlohmann::json::object(), true, true,
         std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        // The tool list decides which fake tools exist; the second list leaves out only
        // ideviceinfo.
        FakeDevice fake(home, FakeDevice::Place::ToolsFolder,
                        c.with_info_tool
                            ? QStringList{QStringLiteral("idevice_id"), QStringLiteral("ideviceinfo"),
                                          QStringLiteral("idevicepair"), QStringLiteral("idevicebackup2")}
                            : QStringList{QStringLiteral("idevice_id"), QStringLiteral("idevicepair"),
                                          QStringLiteral("idevicebackup2")});
        fake.add_device(OLD_UDID, c.trust)["domains"] = c.domains;
        fake.save();
        const DirectBackupState state = inspect_direct_backup_state(fake_query(home));
        EXPECT_EQ(state.udid, OLD_UDID) << c.name;
        EXPECT_EQ(state.trusted, c.trusted) << c.name;
        EXPECT_EQ(state.device_name, c.values_read ? QStringLiteral("Test iPhone") : QString()) << c.name;
        EXPECT_EQ(state.backup_encryption_enabled, c.encryption) << c.name;
        EXPECT_EQ(state.total_data_bytes, c.total) << c.name;
        EXPECT_EQ(state.used_data_bytes, c.used) << c.name;
        EXPECT_EQ(state.error, QString()) << c.name;
        // ready_to_backup() ignores trust, so every row, trusted or not, is ready.
        EXPECT_EQ(state.ready_to_backup(), true) << c.name << ": trust is the pages' extra condition";
    }
}

TEST(DeviceState, TimeOutsOfTheListingOrTrustCheckAreErrorsButOfValuesOnlyGaps) {
    // hung_tool names the tool the fake never lets finish, limit points at the DeviceQuery timeout
    // that guards it, and error says whether the hang must surface as an error.
    struct Case {
        const char* hung_tool;
        std::chrono::milliseconds DeviceQuery::*limit;
        bool error;
    };
    for (const Case c : {Case{"ideviceinfo", &DeviceQuery::value_timeout, false},
                         Case{"idevicepair", &DeviceQuery::validate_timeout, true},
                         Case{"idevice_id", &DeviceQuery::list_timeout, true}}) {
        test::TempHome home;
        FakeDevice fake(home);
        fake.add_device(OLD_UDID);
        fake.phone()["hang"] = {c.hung_tool};
        fake.save();
        DeviceQuery query = fake_query(home);
        // Only the selected timeout drops to 250 ms, assigned through the member pointer, so the
        // hang ends quickly while the other limits keep fake_query's values.
        query.*c.limit = std::chrono::milliseconds(250);
        const DirectBackupState state = inspect_direct_backup_state(query);
        if (c.error) {
            EXPECT_TRUE(
                state.error.startsWith(QLatin1String(c.hung_tool) + QStringLiteral(" did not finish within")))
                << state.error.toStdString();
        } else {
            // A hung ideviceinfo costs only the values: no error, an empty device name, and trust
            // still reported.
            EXPECT_EQ(state.error, QString());
            EXPECT_EQ(state.device_name, QString());
            EXPECT_TRUE(state.trusted);
        }
    }
}

// With nothing in the tools folder, tools_ready() and _tool() resolve to the copies the fake
// placed on the search path, and the snapshot reports that folder instead of tools_dir().
TEST(DeviceState, SystemToolsOnTheSearchPathServeWhenTheToolsFolderHasNone) {
    test::TempHome home;
    FakeDevice fake(home, FakeDevice::Place::SearchPath);
    fake.add_device(NEW_UDID);
    EXPECT_TRUE(tools_ready());
    EXPECT_EQ(_tool(QStringLiteral("idevicepair")), fake.tools_folder() + QStringLiteral("/idevicepair"));
    const DirectBackupState state = inspect_direct_backup_state(fake_query(home));
    EXPECT_EQ(state.tools_path, fake.tools_folder());
    EXPECT_EQ(state.udid, NEW_UDID);
    EXPECT_TRUE(state.trusted);
}

TEST(DeviceState, TextHelpersAndIdentifiers) {
    // _first_line skips blank lines and trims the first line with text; whitespace alone gives an
    // empty string.
    EXPECT_EQ(_first_line(QStringLiteral("\n  \n  iPhone12,1  \nsecond")), QStringLiteral("iPhone12,1"));
    EXPECT_EQ(_first_line(QStringLiteral(" \n")), QString());
    struct BoolCase {
        const char* text;
        std::optional<bool> value;
    };
    // Matching ignores case and surrounding spaces; anything outside the true and false words,
    // empty text included, is unknown.
    for (const BoolCase c : {BoolCase{"true", true}, BoolCase{" YES ", true}, BoolCase{"1", true},
                             BoolCase{"False", false}, BoolCase{"no", false}, BoolCase{"0", false},
                             BoolCase{"", std::nullopt}, BoolCase{"maybe", std::nullopt}}) {
        EXPECT_EQ(_bool_value(QString::fromLatin1(c.text)), c.value) << c.text;
    }
    // Surrounding whitespace is trimmed; a negative number or trailing text gives 0 rather than a
    // partial value.
    EXPECT_EQ(_int_value(QStringLiteral(" 110331027456\n")), 110331027456);
    EXPECT_EQ(_int_value(QStringLiteral("-5")), 0);
    EXPECT_EQ(_int_value(QStringLiteral("12 GB")), 0);

    // Letters, digits and inner hyphens pass; empty text, a leading or trailing hyphen, quotes,
    // spaces, ampersands, slashes and 65 characters are refused.
    for (const QString& good : {OLD_UDID, NEW_UDID, QStringLiteral("abc-123")}) {
        EXPECT_TRUE(is_device_identifier(good)) << good.toStdString();
    }
    for (const QString& bad :
         {QString(), QStringLiteral("-u"), QStringLiteral("abc\" & calc"), QStringLiteral("a b"),
          QStringLiteral("abc-"), QStringLiteral("ab/cd"), QString(65, QLatin1Char('a'))}) {
        EXPECT_FALSE(is_device_identifier(bad)) << bad.toStdString();
    }
}

} // namespace
} // namespace qb
