#pragma once
// Views between Qt's byte arrays and the plain byte spans of the encoder and decoders.

#include <QByteArray>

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

}  // namespace hamconv
