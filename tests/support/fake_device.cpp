#include "support/fake_device.h"

#include "direct_backup/runtime_folders.h"
#include "support/backup_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qb::test {

FakeDevice::FakeDevice(TempHome& home, Place place, const QStringList& tools) : home_(home) {
    const QString bin = home.file(QStringLiteral("fake-bin"));
    QDir().mkpath(bin);
    tools_ = place == Place::ToolsFolder ? tools_dir() : bin;
    QDir().mkpath(tools_);
    for (const QString& tool : tools) {
        const QString link = QDir(tools_).filePath(tool);
        if (!QFile::link(QStringLiteral(QB_FAKE_IDEVICE), link)) {
            ADD_FAILURE() << "cannot link the fake tool " << link.toStdString();
        }
    }
    home.set_env("PATH", bin);
    phone_path_ = home.file(QStringLiteral("fake-phone.json"));
    calls_path_ = home.file(QStringLiteral("fake-calls.jsonl"));
    phone_ = {{"version", "1.3.0"},
              {"service", true},
              {"devices", nlohmann::json::array()},
              {"calls", calls_path_.toStdString()}};
    home.set_env("QB_FAKE_PHONE", phone_path_);
    save();
}

void FakeDevice::save() const {
    write_file(phone_path_, QByteArray::fromStdString(phone_.dump(2)));
}

void FakeDevice::reload() {
    phone_ = nlohmann::json::parse(read_file(phone_path_).toStdString());
}

nlohmann::json& FakeDevice::add_device(const QString& udid, const QString& trust) {
    nlohmann::json device = {
        {"udid", udid.toStdString()},
        {"trust", trust.toStdString()},
        {"values",
         {{"DeviceName", "Test iPhone"}, {"ProductType", "iPhone12,1"}, {"ProductVersion", "17.5.1"}}},
        {"domains",
         {{"com.apple.mobile.backup", {{"WillEncrypt", "false"}}},
          {"com.apple.disk_usage",
           {{"TotalDataCapacity", "110331027456"}, {"TotalDataAvailable", "52861718528"}}}}},
        {"backup", {{"scenario", "success"}}}};
    phone_["devices"].push_back(device);
    save();
    return phone_["devices"].back();
}

nlohmann::json& FakeDevice::device(const QString& udid) {
    for (nlohmann::json& device : phone_["devices"]) {
        if (device.value("udid", "") == udid.toStdString()) {
            return device;
        }
    }
    ADD_FAILURE() << "no fake device " << udid.toStdString();
    static nlohmann::json none;
    return none;
}

std::vector<nlohmann::json> FakeDevice::calls() const {
    std::vector<nlohmann::json> result;
    QFile file(calls_path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            result.push_back(nlohmann::json::parse(line.toStdString()));
        }
    }
    return result;
}

std::vector<nlohmann::json> FakeDevice::calls_of(const QString& tool) const {
    std::vector<nlohmann::json> result;
    for (const nlohmann::json& call : calls()) {
        if (call.value("tool", "") == tool.toStdString()) {
            result.push_back(call);
        }
    }
    return result;
}

nlohmann::json FakeDevice::wait_for_call(const QString& tool, const QString& argument) const {
    QElapsedTimer timer;
    timer.start();
    do {
        for (const nlohmann::json& call : calls_of(tool)) {
            for (const nlohmann::json& arg : call["args"]) {
                if (arg == argument.toStdString()) {
                    return call;
                }
            }
        }
        QThread::msleep(20);
    } while (timer.elapsed() < 30000);
    return nullptr;
}

QString FakeDevice::backup_template() {
    if (template_.isEmpty()) {
        template_ = home_.file(QStringLiteral("fake-phone-content"));
        BackupBuilder builder;
        builder.info(QStringLiteral("Device Name"), QStringLiteral("Test iPhone"))
            .info(QStringLiteral("Product Type"), QStringLiteral("iPhone12,1"))
            .info(QStringLiteral("Product Version"), QStringLiteral("17.5.1"));
        for (int i = 0; i < 8; ++i) {
            builder.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/File%1.bin").arg(i),
                             QByteArray(3000 + i * 100, static_cast<char>('a' + i)));
        }
        builder.write(template_);
    }
    return template_;
}

ListeningSocket::ListeningSocket(const QString& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    EXPECT_LT(native.size(), static_cast<qsizetype>(sizeof(address.sun_path)));
    std::copy(native.cbegin(),
              native.cbegin() + std::min<qsizetype>(native.size(), sizeof(address.sun_path) - 1),
              address.sun_path);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
        << path.toStdString();
    EXPECT_EQ(::listen(fd_, 4), 0);
}

ListeningSocket::~ListeningSocket() {
    ::close(fd_);
}

DeviceQuery fake_device_query(const TempHome& home, bool service_installed, const QByteArray& usb_speed) {
    DeviceQuery query;
    query.host.usbmuxd_socket = home.file(QStringLiteral("run/usbmuxd"));
    query.host.usbmuxd_programs = {home.file(QStringLiteral("sbin/usbmuxd"))};
    query.host.udev_rule_dirs = {home.file(QStringLiteral("rules.d"))};
    query.host.sysfs_root = home.file(QStringLiteral("sys"));
    if (service_installed) {
        write_file(home.file(QStringLiteral("sbin/usbmuxd")), "binary");
        write_file(home.file(QStringLiteral("rules.d/39-usbmuxd.rules")),
                   "ACTION==\"add\", ENV{SYSTEMD_WANTS}=\"usbmuxd.service\"\n");
    }
    const QString device = home.file(QStringLiteral("sys/bus/usb/devices/1-1/"));
    write_file(device + QStringLiteral("idVendor"), "05ac\n");
    write_file(device + QStringLiteral("idProduct"), "12a8\n");
    write_file(device + QStringLiteral("speed"), usb_speed + "\n");
    query.list_timeout = query.value_timeout = query.validate_timeout = std::chrono::seconds(10);
    return query;
}

} // namespace qb::test
