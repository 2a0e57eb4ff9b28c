// Feeds arbitrary bytes as the payload of a link preview or an app message, the first byte choosing which
// kind of balloon they belong to. Besides crashes and sanitizer findings it checks what the decoder
// promises: an address on a card is always a web address, and a poll lists a bounded number of options.
#include "exporter/message_card.h"

#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const std::array<QString, 6> bundles = {
        qb::URL_BALLOON_PROVIDER,
        qb::APP_EXTENSION_PREFIX +
            QStringLiteral("0000000000:com.apple.PassbookUIService.PeerPaymentMessagesExtension"),
        qb::APP_EXTENSION_PREFIX +
            QStringLiteral("0000000000:com.apple.SafetyMonitorApp.SafetyMonitorMessages"),
        qb::APP_EXTENSION_PREFIX + QStringLiteral("0000000000:com.apple.messages.Polls"),
        qb::HANDWRITING_PROVIDER,
        qb::APP_EXTENSION_PREFIX + QStringLiteral("TEAM:com.example.game.MessagesExtension"),
    };
    const QString& bundle = bundles[data[0] % bundles.size()];
    const QByteArrayView payload(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const auto card = qb::decode_message_card(bundle, payload);
    if (!card) {
        return 0;
    }
    for (const QString& url : {card->url, card->original_url}) {
        if (!url.isEmpty() && !url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
            !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
            std::abort();
        }
    }
    if (card->poll_options.size() > 100 || card->image.data.size() > payload.size()) {
        std::abort();
    }
    return 0;
}
