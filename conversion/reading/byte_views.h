#pragma once
// Views between Qt's byte arrays and the plain byte spans of the encoder and decoders.

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <span>
#include <string_view>

namespace hamconv {

inline std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

inline std::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The bytes are not copied: they must outlive the array.
inline QByteArray unownedByteArray(std::span<const std::uint8_t> bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Calls use with every byte of a buffer, shared rather than copied; with any
// other device, with as much as a peek of maxPeekBytes gives. Files are never
// mapped: another program cutting one short would turn a read into a SIGBUS.
template <typename Use>
auto withAllBytes(QIODevice& device, qint64 maxPeekBytes, Use use) {
    if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
        return use(bytesOf(buffer->data()));
    }
    return use(bytesOf(device.peek(maxPeekBytes)));
}

}  // namespace hamconv
