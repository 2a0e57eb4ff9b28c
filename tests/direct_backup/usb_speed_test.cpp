/*
 * Checks how the USB link of a connected phone is sorted into USB 3, USB 2, USB 1 or unknown,
 * first from collected descriptive text and then from a fake sysfs tree built in a temporary home.
 * The sysfs test adds devices one step at a time and checks after each step that only Apple
 * devices count, that the phone-class device is read rather than another Apple device, that a
 * given identifier picks out one phone and that, with no identifier, the fastest phone decides.
 */
#include "direct_backup/usb_speed.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace qb {

// Found by GoogleTest through the type's namespace.
static void PrintTo(const UsbConnectionClass& value, std::ostream* os) {
    *os << value.usb_class.toStdString() << " / " << value.label.toStdString();
}

namespace {

// Expected results carry both the class code and its label; PrintTo above shows both when a
// comparison fails.
const UsbConnectionClass USB3{QStringLiteral("usb3"), QStringLiteral("USB 3 / SuperSpeed or better")};
const UsbConnectionClass USB2{QStringLiteral("usb2"), QStringLiteral("USB 2 / High Speed")};
const UsbConnectionClass USB1{QStringLiteral("usb1"), QStringLiteral("USB 1 / Full or Low Speed")};
// A default-constructed class is what input with no recognisable speed gives, as the last two text
// cases and the missing sysfs tree show.
const UsbConnectionClass UNKNOWN{};

TEST(UsbSpeed, ClassifiesTheCollectedText) {
    struct Case {
        const char* text;
        UsbConnectionClass expected;
    };
    // Speeds are recognised by name, by Gbps or Mbps rate and by USB version: 480 Mbps maps to USB
    // 2, while 12 and 1.5 Mbps map to USB 1.
    const std::vector<Case> cases = {
        {"Apple iPhone\nDEVPKEY_Device_BusReportedDeviceDesc=SuperSpeedPlus", USB3},
        {"link 10 Gbps", USB3},
        {"05ac:12a8 5 Gbps", USB3},
        {"USB 3.2 Gen 1", USB3},
        // Both a High Speed and a SuperSpeed line: the faster wins.
        {"Apple Mobile Device USB Driver=High-Speed\nApple iPhone=SuperSpeed", USB3},
        {"05ac:12a8 480 Mbps", USB2},
        {"Hi-Speed? no: HighSpeed", USB2},
        {"usb 2.0 hub", USB2},
        {"05ac:12a8 12 Mbps", USB1},
        {"low speed", USB1},
        {"05ac:1281 1.5 Mbps", USB1},
        {"Apple iPhone", UNKNOWN},
        {"   ", UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_classify_usb_text(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

// A fake /sys/bus/usb/devices with the attributes the kernel gives each device.
void add_usb_device(const test::TempHome& home, const QString& name, const QByteArray& vendor,
                    const QByteArray& product, const QByteArray& speed, const QByteArray& serial = {}) {
    // Each device is a folder named like a bus-port entry under sys/bus/usb/devices in the
    // temporary home, and each attribute ends in a newline as it does in sysfs.
    const QString folder = home.file(QStringLiteral("sys/bus/usb/devices/") + name);
    test::write_file(folder + QStringLiteral("/idVendor"), vendor + "\n");
    test::write_file(folder + QStringLiteral("/idProduct"), product + "\n");
    test::write_file(folder + QStringLiteral("/speed"), speed + "\n");
    // The device's own strings could say anything; they must not sway the result.
    test::write_file(folder + QStringLiteral("/product"), "SuperSpeed iPhone\n");
    // Every device claims version 3.20 and a SuperSpeed product name, yet the 480 Mbps phone still
    // gives USB2, so only the speed attribute decides.
    test::write_file(folder + QStringLiteral("/version"), " 3.20\n");
    // Without a serial the device has no serial file to compare with an identifier.
    if (!serial.isEmpty()) {
        test::write_file(folder + QStringLiteral("/serial"), serial + "\n");
    }
}

TEST(UsbSpeed, ReadsTheLinkSpeedOfTheIPhoneFromSysfs) {
    test::TempHome home;
    const QString sys = home.file(QStringLiteral("sys"));
    // The sys folder does not exist until the first device is added, so this checks the absent
    // tree.
    EXPECT_EQ(_detect_usb_connection_class({}, sys), UNKNOWN) << "no sysfs tree";

    add_usb_device(home, QStringLiteral("1-2"), "046d", "c52b", "12");  // not Apple
    add_usb_device(home, QStringLiteral("1-3"), "05ac", "024f", "1.5"); // an Apple keyboard
    // The 12 Mbps device with vendor 046d is skipped, which leaves the 1.5 Mbps Apple keyboard to
    // give USB1.
    EXPECT_EQ(_detect_usb_connection_class({}, sys), USB1) << "only other Apple devices";

    add_usb_device(home, QStringLiteral("2-1"), "05ac", "12a8", "480", "00008110001A2B3C4D5E801E");
    // The collected text is vendor:product followed by the speed in Mbps, and it names only the
    // 12a8 device, not the keyboard.
    EXPECT_EQ(_usb_connection_text({}, sys), QStringLiteral("05ac:12a8 480 Mbps"));
    EXPECT_EQ(_detect_usb_connection_class({}, sys), USB2) << "the iPhone-class device, not the keyboard";

    add_usb_device(home, QStringLiteral("3-1"), "05ac", "12a8", "5000",
                   "0123456789abcdef0123456789abcdef01234567");
    // The identifier carries a hyphen that the sysfs serial lacks, yet it still selects the 480
    // Mbps phone over the 5000 Mbps one.
    EXPECT_EQ(_detect_usb_connection_class(QStringLiteral("00008110-001A2B3C4D5E801E"), sys), USB2)
        << "the phone whose serial is the identifier";
    EXPECT_EQ(_detect_usb_connection_class(QStringLiteral("0123456789abcdef0123456789abcdef01234567"), sys),
              USB3);
    // With both phones counted, 5000 Mbps outranks 480 Mbps.
    EXPECT_EQ(_detect_usb_connection_class({}, sys), USB3) << "two phones, no identifier: every phone counts";
}

} // namespace
} // namespace qb
