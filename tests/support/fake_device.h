#pragma once

#include "direct_backup/device_state.h"
#include "support/temp_home.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <vector>

namespace qb::test {

// Identifiers in the two shapes the tools print.
inline const QString OLD_UDID = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
inline const QString NEW_UDID = QStringLiteral("00008110-001A2B3C4D5E801E");

// The fake device tools (tests/support/fake_tools) set up for one test inside a TempHome: linked
// under their four names into the tools folder (or into a folder on the search path, as the system's
// own tools would be), and the phone file they read. The search path is narrowed to that folder, so
// the real tools of the machine are never run. Everything is undone with the TempHome.
class FakeDevice {
public:
    enum class Place { ToolsFolder, SearchPath };
    explicit FakeDevice(TempHome& home, Place place = Place::ToolsFolder,
                        const QStringList& tools = {
                            QStringLiteral("idevice_id"), QStringLiteral("ideviceinfo"),
                            QStringLiteral("idevicepair"), QStringLiteral("idevicebackup2")});

    // The phone file: "version" ("1.3.0", "1.4.0", "master"), "service", "devices", "hang" (tool names
    // that never answer). Edit it, then save().
    nlohmann::json& phone() { return phone_; }
    void save() const;
    // Re-reads what the tools wrote back (trust, encryption).
    void reload();
    // Adds an attached phone with typical values and saves.
    nlohmann::json& add_device(const QString& udid, const QString& trust = QStringLiteral("trusted"));
    nlohmann::json& device(const QString& udid);

    // Every tool call so far (one object each: tool, args, env, stdin, cwd; "event":"request" lines
    // carry what a tool sent to the phone).
    std::vector<nlohmann::json> calls() const;
    std::vector<nlohmann::json> calls_of(const QString& tool) const;
    // Waits (up to 30 s) until a started tool has recorded a call whose arguments include `argument`;
    // by then its signal handlers are in place. Null when none came.
    nlohmann::json wait_for_call(const QString& tool, const QString& argument) const;

    QString tools_folder() const { return tools_; }
    // A small finished backup, built once per FakeDevice, that "backup" sends as the phone's content.
    QString backup_template();

private:
    TempHome& home_;
    QString tools_;
    QString phone_path_;
    QString calls_path_;
    QString template_;
    nlohmann::json phone_;
};

// A host inside the home whose usbmuxd is installed with udev activation (running, on demand), and an
// iPhone on a USB link of that sysfs speed ("480" is USB 2, "5000" USB 3).
DeviceQuery fake_device_query(const TempHome& home, bool service_installed = true,
                              const QByteArray& usb_speed = "480");

// Something listening on a Unix socket, as a running usbmuxd does, for as long as the object lives.
class ListeningSocket {
public:
    explicit ListeningSocket(const QString& path);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    int fd_ = -1;
};

} // namespace qb::test
