/*
 * Works out how fast an Apple device is attached over USB. _usb_connection_text gathers text about
 * the link. On Windows it runs a PowerShell script that lists present Apple or iPhone devices with
 * their speed-related properties. Elsewhere it scans the sysfs USB devices with vendor id 05ac and
 * writes one line per device from the kernel's speed figure, preferring the device whose serial
 * matches the UDID. _classify_usb_text sorts that text into usb3, usb2 or usb1 by keywords, and
 * _detect_usb_connection_class chains the two steps.
 */
#include "direct_backup/usb_speed.h"

#include "direct_backup/tool_runner.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

namespace qb {
namespace {

#ifdef Q_OS_WIN
// Apple devices present, with their friendly names and every property that speaks about speed.
const char* const USB_PROPERTY_SCRIPT = R"PS(
$ErrorActionPreference = 'SilentlyContinue'
$lines = New-Object System.Collections.Generic.List[string]
Get-PnpDevice -PresentOnly -ErrorAction SilentlyContinue |
  Where-Object { $_.FriendlyName -match '(?i)(Apple.*iPhone|Apple Mobile Device|iPhone)' -or $_.InstanceId -match '(?i)^USB\\VID_05AC' } |
  ForEach-Object {
    $lines.Add([string]$_.FriendlyName)
    Get-PnpDeviceProperty -InstanceId $_.InstanceId -ErrorAction SilentlyContinue | ForEach-Object {
      $data = [string]$_.Data
      if ($_.KeyName -match '(?i)(speed|usb.*version|superspeed)' -or $data -match '(?i)(superspeed|high[ -]?speed|full[ -]?speed|low[ -]?speed|[0-9.]+\s*(g|m)bps|usb\s*[123]\.)') {
        $lines.Add([string]$_.KeyName + '=' + $data)
      }
    }
  }
$lines -join "`n"
)PS";
#else
// A small sysfs attribute, trimmed; empty when missing or implausibly large.
QString read_attribute(const QString& device, const char* name) {
    // Attributes are read straight from the device's sysfs folder; a file that is missing or
    // cannot be opened gives empty text rather than an error.
    QFile file(device + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // At most 256 bytes are read, which is enough for the short values used here.
    const QByteArray bytes = file.read(256);
    return QString::fromLatin1(bytes).trimmed();
}

// The kernel's link speed in Mbit/s ("1.5", "12", "480", "5000", "10000", "20000") as the words the
// classification knows.
QString speed_words(const QString& mbps) {
    bool ok = false;
    const double value = mbps.toDouble(&ok);
    // Text that cannot be parsed, or a speed that is not positive, yields empty text, and the
    // caller then skips that device.
    if (!ok || value <= 0) {
        return {};
    }
    // Figures of 1000 and above become Gbps: "5000" gives "5 Gbps", "480" gives "480 Mbps" and
    // "1.5" gives "1.5 Mbps", each of which matches a pattern in _classify_usb_text.
    if (value >= 1000) {
        return QString::number(value / 1000.0) + QStringLiteral(" Gbps");
    }
    return QString::number(value) + QStringLiteral(" Mbps");
}

// One Apple device found in sysfs: its text line and the two flags that decide whether that line
// is returned.
struct UsbDevice {
    QString line;
    bool iphone_class = false;
    bool serial_matches = false;
};
#endif

} // namespace

UsbConnectionClass _classify_usb_text(const QString& text) {
    static const QRegularExpression usb3(QStringLiteral(
        "(?i)(SuperSpeed\\s*Plus|SuperSpeedPlus|USB\\s*3\\.[0-9]|20\\s*Gbps|10\\s*Gbps|5\\s*Gbps|"
        "SuperSpeed)"));
    static const QRegularExpression usb2(QStringLiteral("(?i)(High[ -]?Speed|USB\\s*2\\.0|480\\s*Mbps)"));
    static const QRegularExpression usb1(
        QStringLiteral("(?i)(Full[ -]?Speed|Low[ -]?Speed|USB\\s*1\\.[0-9]|12\\s*Mbps|1\\.5\\s*Mbps)"));
    // Blank text returns the default-constructed class, the same result as text that matches no
    // pattern.
    if (text.trimmed().isEmpty()) {
        return {};
    }
    // The patterns are tried fastest first, so text that names several speeds, such as a
    // SuperSpeed property next to a High Speed one, is classed as usb3.
    if (usb3.match(text).hasMatch()) {
        return {QStringLiteral("usb3"), QStringLiteral("USB 3 / SuperSpeed or better")};
    }
    if (usb2.match(text).hasMatch()) {
        return {QStringLiteral("usb2"), QStringLiteral("USB 2 / High Speed")};
    }
    if (usb1.match(text).hasMatch()) {
        return {QStringLiteral("usb1"), QStringLiteral("USB 1 / Full or Low Speed")};
    }
    return {};
}

QString _usb_connection_text(const QString& udid, const QString& sysfs_root) {
#ifdef Q_OS_WIN
    Q_UNUSED(udid);
    Q_UNUSED(sysfs_root);
    // Any Error raised while starting PowerShell or waiting for it gives empty text, which matches
    // no class.
    try {
        const CapturedRun run =
            _powershell_capture(QString::fromLatin1(USB_PROPERTY_SCRIPT), std::chrono::seconds(15));
        // Standard error is appended so that any property text written there is classified too.
        return (run.out + QLatin1Char('\n') + run.err).trimmed();
    } catch (const Error&) {
        return {};
    }
#else
    QString wanted_serial = udid;
    // The UDID's dashes are removed, and it is then compared with the sysfs serial attribute with
    // case ignored.
    wanted_serial.remove(QLatin1Char('-'));
    const QDir devices(sysfs_root + QStringLiteral("/bus/usb/devices"));
    std::vector<UsbDevice> apple;
    const QStringList names = devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString device = devices.filePath(name);
        if (read_attribute(device, "idVendor").compare(QLatin1String("05ac"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        const QString product = read_attribute(device, "idProduct").toLower();
        const QString speed = speed_words(read_attribute(device, "speed"));
        // A device whose speed cannot be read is left out entirely, including from the serial
        // match.
        if (speed.isEmpty()) {
            continue;
        }
        // Only figures from the kernel go into the text: the device's own strings could say anything.
        UsbDevice found;
        found.line = QStringLiteral("05ac:%1 %2").arg(product, speed);
        // A product id of four characters beginning with 129 or 12a is marked iPhone-class.
        found.iphone_class = product.size() == 4 && product.startsWith(QLatin1String("12")) &&
                             (product.at(2) == QLatin1Char('9') || product.at(2) == QLatin1Char('a'));
        const QString serial = read_attribute(device, "serial");
        found.serial_matches =
            !wanted_serial.isEmpty() && serial.compare(wanted_serial, Qt::CaseInsensitive) == 0;
        apple.push_back(found);
    }
    QStringList lines;
    // Member pointers pick lines in order of preference: first the devices whose serial matches,
    // then the iPhone-class ones, and the first pass that finds any returns only those. With one
    // serial-matched device and another iPhone-class device, only the matched one's line is
    // returned.
    for (const auto pick : {&UsbDevice::serial_matches, &UsbDevice::iphone_class}) {
        for (const UsbDevice& device : apple) {
            if (device.*pick) {
                lines << device.line;
            }
        }
        if (!lines.isEmpty()) {
            return lines.join(QLatin1Char('\n'));
        }
    }
    // With neither kind of match, every Apple device that has a speed is listed; when there are
    // none, the text is empty.
    for (const UsbDevice& device : apple) {
        lines << device.line;
    }
    return lines.join(QLatin1Char('\n'));
#endif
}

std::optional<bool> apple_usb_device_present(const QString& sysfs_root) {
#ifdef Q_OS_WIN
    Q_UNUSED(sysfs_root);
    return std::nullopt;
#else
    const QDir devices(sysfs_root + QStringLiteral("/bus/usb/devices"));
    // A missing sysfs USB folder makes the answer unknown rather than false.
    if (!devices.exists()) {
        return std::nullopt;
    }
    const QStringList names = devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    // Unlike the text scan, any device with vendor 05ac counts here, whether or not its speed can
    // be read.
    return std::any_of(names.cbegin(), names.cend(), [&devices](const QString& name) {
        return read_attribute(devices.filePath(name), "idVendor")
                   .compare(QLatin1String("05ac"), Qt::CaseInsensitive) == 0;
    });
#endif
}

UsbConnectionClass _detect_usb_connection_class(const QString& udid, const QString& sysfs_root) {
    return _classify_usb_text(_usb_connection_text(udid, sysfs_root));
}

} // namespace qb
