/*
 * Checks _friendly_device_name, which builds a display name from the user's device name and the
 * product type in a DirectBackupState, and _iphone_usb3_capability, which answers true or false
 * for known product types and nothing for the rest.
 */
#include "ui/core/device_names.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(FriendlyDeviceName, JoinsTheUsersNameWithTheModel) {
    struct Case {
        QString name, product_type, expected;
    };
    // As these cases show, a name ending in the start of the model's name is completed with the
    // model's own casing. An unrelated name gets the model in parentheses. An empty name gives the
    // model alone, or "iPhone" when the model is not known. Names are trimmed, and a name that
    // already holds the full model anywhere is left as it is.
    const Case cases[] = {
        {QStringLiteral("Anna's iPhone 16"), QStringLiteral("iPhone17,1"),
         QStringLiteral("Anna's iPhone 16 Pro")},
        {QStringLiteral("Work"), QStringLiteral("iPhone17,3"), QStringLiteral("Work (iPhone 16)")},
        {QString(), QStringLiteral("iPhone17,5"), QStringLiteral("iPhone 16e")},
        {QString(), QStringLiteral("iPhone12,1"), QStringLiteral("iPhone")},
        {QStringLiteral("  Bob  "), QStringLiteral("iPhone12,1"), QStringLiteral("Bob")},
        {QStringLiteral("my iphone 15"), QStringLiteral("iPhone16,2"),
         QStringLiteral("my iPhone 15 Pro Max")},
        {QStringLiteral("my iphone 15 pro max"), QStringLiteral("iPhone16,2"),
         QStringLiteral("my iphone 15 pro max")},
        {QStringLiteral("The iPhone 14 Pro of Al"), QStringLiteral("iPhone15,2"),
         QStringLiteral("The iPhone 14 Pro of Al")},
    };
    for (const Case& c : cases) {
        DirectBackupState state;
        state.device_name = c.name;
        state.product_type = c.product_type;
        // The user's name is printed with any failure to tell the cases apart.
        EXPECT_EQ(_friendly_device_name(state), c.expected) << c.name.toStdString();
    }
}

TEST(IphoneUsb3Capability, KnownModelsOnly) {
    struct Case {
        QString product_type;
        std::optional<bool> expected;
    };
    // A product type outside the known set gives nullopt: a higher major number, a missing number,
    // no comma part, or another device family.
    const Case cases[] = {
        {QStringLiteral("iPhone16,1"), true},       {QStringLiteral("iPhone18,2"), true},
        {QStringLiteral("iPhone15,2"), false},      {QStringLiteral("iPhone17,3"), false},
        {QStringLiteral("iPhone18,3"), false},      {QStringLiteral("iPhone19,1"), std::nullopt},
        {QStringLiteral("iPhone,1"), std::nullopt}, {QStringLiteral("iPhoneX"), std::nullopt},
        {QStringLiteral("iPad13,1"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_iphone_usb3_capability(c.product_type), c.expected) << c.product_type.toStdString();
    }
}

} // namespace
} // namespace qb
