#pragma once

#include "direct_backup/device_state.h"

#include <QString>
#include <optional>

// How the window names a connected phone. Pure functions, callable from any thread.
namespace qb {

// The user's name for the phone joined with its model name.
QString _friendly_device_name(const DirectBackupState& state);
// The marketing name of an iPhone product type, or empty.
QString _iphone_model_name(const QString& product_type);
// Whether the phone can use USB 3: absent when undetermined.
std::optional<bool> _iphone_usb3_capability(const QString& product_type);

} // namespace qb
