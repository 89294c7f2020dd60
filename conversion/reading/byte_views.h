#pragma once
// Views between Qt's byte arrays and the plain byte spans of the encoder and decoders.

#include <QBuffer>
#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <span>

namespace hamconv {

inline std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// The bytes are not copied: they must outlive the array.
inline QByteArray unownedByteArray(std::span<const std::uint8_t> bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Calls use with every byte of a file or a buffer, mapped or shared rather than
// copied; with any other device (or a file that cannot be mapped), with as much
// as a peek of maxPeekBytes gives.
template <typename Use>
auto withAllBytes(QIODevice& device, qint64 maxPeekBytes, Use use) {
    if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
        return use(bytesOf(buffer->data()));
    }
    if (auto* file = qobject_cast<QFile*>(&device); file != nullptr && file->size() > 0) {
        if (uchar* mapped = file->map(0, file->size())) {
            auto result = use(std::span<const std::uint8_t>(mapped, static_cast<std::size_t>(file->size())));
            file->unmap(mapped);
            return result;
        }
    }
    return use(bytesOf(device.peek(maxPeekBytes)));
}

}  // namespace hamconv
