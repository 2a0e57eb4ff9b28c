/*
 * Names a connected iPhone for the window. A fixed table maps a few product types to model names.
 * The USB 3 check answers from a list of known types and otherwise from the major number in the
 * type. The friendly name merges the user's name for the phone with the model name without
 * repeating the model.
 */
#include "ui/core/device_names.h"

#include <QStringList>
#include <cstring>
#include <utility>

namespace qb {

QString _iphone_model_name(const QString& product_type) {
    static const std::pair<const char*, const char*> models[] = {
        {"iPhone15,2", "iPhone 14 Pro"}, {"iPhone15,3", "iPhone 14 Pro Max"},
        {"iPhone16,1", "iPhone 15 Pro"}, {"iPhone16,2", "iPhone 15 Pro Max"},
        {"iPhone17,1", "iPhone 16 Pro"}, {"iPhone17,2", "iPhone 16 Pro Max"},
        {"iPhone17,3", "iPhone 16"},     {"iPhone17,4", "iPhone 16 Plus"},
        {"iPhone17,5", "iPhone 16e"},
    };
    for (const auto& [type, name] : models) {
        if (product_type == QLatin1String(type)) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

std::optional<bool> _iphone_usb3_capability(const QString& product_type) {
    static const QStringList capable = {QStringLiteral("iPhone16,1"), QStringLiteral("iPhone16,2"),
                                        QStringLiteral("iPhone17,1"), QStringLiteral("iPhone17,2"),
                                        QStringLiteral("iPhone18,1"), QStringLiteral("iPhone18,2")};
    if (capable.contains(product_type)) {
        return true;
    }
    if (!product_type.startsWith(QLatin1String("iPhone"))) {
        return std::nullopt;
    }
    // For "iPhone17,3", mid(6) gives "17,3" and the part before the comma gives "17".
    const QString number = product_type.mid(6).section(QLatin1Char(','), 0, 0);
    bool ok = false;
    const int major = number.toInt(&ok);
    if (!ok || number.isEmpty() || !number.at(0).isDigit()) {
        return std::nullopt;
    }
    // A numeric major below 19 that is not in the list means no USB 3; 19 and above stay
    // undetermined.
    if (major < 19) {
        return false;
    }
    return std::nullopt;
}

QString _friendly_device_name(const DirectBackupState& state) {
    const QString user = state.device_name.trimmed();
    const QString model = _iphone_model_name(state.product_type);
    if (user.isEmpty()) {
        return model.isEmpty() ? QStringLiteral("iPhone") : model;
    }
    if (model.isEmpty()) {
        return user;
    }
    QString base = model;
    // " Pro Max" is tried before " Pro", and the loop stops at the first match, so only one ending
    // is cut.
    for (const char* ending : {" Pro Max", " Pro", " Plus", " mini", " e"}) {
        if (base.endsWith(QLatin1String(ending))) {
            base.chop(static_cast<int>(std::strlen(ending)));
            break;
        }
    }
    // With user "My iPhone 16" and model "iPhone 16 Pro", the base "iPhone 16" ends the user name,
    // so the result is "My " + model = "My iPhone 16 Pro".
    if (user.endsWith(base, Qt::CaseInsensitive)) {
        return user.left(user.size() - base.size()) + model;
    }
    if (user.contains(model, Qt::CaseInsensitive)) {
        return user;
    }
    // Otherwise the model is added in parentheses, as in "Kitchen phone (iPhone 16)".
    return user + QStringLiteral(" (") + model + QLatin1Char(')');
}

} // namespace qb
