// Feeds arbitrary bytes to the keybag parser, then unlocks whatever parses (with the derivation made
// cheap: its cost is not what is being tested).
#include "backup/encrypted/keybag.h"
#include "common/error.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto keybag = qb::parse_keybag(bytes);
    if (!keybag) {
        return 0;
    }
    if (keybag->iterations) {
        keybag->iterations = std::min<quint32>(*keybag->iterations, 2);
    }
    if (keybag->dp_iterations) {
        keybag->dp_iterations = std::min<quint32>(*keybag->dp_iterations, 2);
    }
    try {
        const qb::ClassKeys keys = qb::unlock_keybag(*keybag, QStringLiteral("password"));
        for (const auto& [cls, key] : keys) {
            if (key.size() != 32) {
                __builtin_trap(); // an unwrapped AES-256 class key is always 32 bytes
            }
        }
    } catch (const qb::Error&) {
        // A refusal in one sentence is the expected outcome for damaged input.
    }
    return 0;
}
