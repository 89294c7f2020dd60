#include "conversion/reading/formats/gif.h"

#include "conversion/reading/format_reading.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace hamconv {
namespace {

constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kScreenDescriptorBytes = 7;
constexpr std::size_t kImageDescriptorBytes = 9;  // after its 0x2C
constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr int kMaxCodeBits = 12;

std::size_t colourTableBytes(std::uint8_t flags) {
    return flags & 0x80 ? std::size_t{3} << ((flags & 7) + 1) : 0;
}

// Counts the pixels that LZW-coded data decodes to, without making them: each
// code stands for a string whose length is all that matters here.
class PixelCounter {
public:
    explicit PixelCounter(int minimumCodeBits)
        : clear_(1 << minimumCodeBits), minimumCodeBits_(minimumCodeBits) {
        for (int code = 0; code < clear_; ++code) {
            lengths_[static_cast<std::size_t>(code)] = 1;
        }
        reset();
    }

    // Feeds one byte of the data; false once the data says it has ended or is not LZW.
    bool feed(std::uint8_t byte) {
        bits_ |= std::uint32_t{byte} << bitCount_;
        bitCount_ += 8;
        while (bitCount_ >= codeBits_) {
            const int code = static_cast<int>(bits_ & ((1u << codeBits_) - 1));
            bits_ >>= codeBits_;
            bitCount_ -= codeBits_;
            if (!take(code)) {
                return false;
            }
        }
        return true;
    }

    std::uint64_t pixels() const { return pixels_; }

private:
    void reset() {
        codeBits_ = minimumCodeBits_ + 1;
        next_ = clear_ + 2;
        previous_ = -1;
    }

    bool take(int code) {
        if (code == clear_) {
            reset();
            return true;
        }
        if (code == clear_ + 1 || code > next_ || (previous_ < 0 && code >= clear_)) {
            return false;  // the end, or not a code the data can hold here
        }
        std::uint32_t length = 0;
        if (previous_ < 0) {
            length = 1;
        } else {
            const std::uint32_t grown = lengths_[static_cast<std::size_t>(previous_)] + 1;
            length = code < next_ ? lengths_[static_cast<std::size_t>(code)] : grown;
            if (next_ < (1 << kMaxCodeBits)) {
                lengths_[static_cast<std::size_t>(next_++)] = grown;
                if (next_ == 1 << codeBits_ && codeBits_ < kMaxCodeBits) {
                    ++codeBits_;
                }
            }
        }
        pixels_ += length;
        previous_ = code;
        return true;
    }

    std::array<std::uint32_t, 1 << kMaxCodeBits> lengths_{};
    const int clear_;
    const int minimumCodeBits_;
    int codeBits_ = 0;
    int next_ = 0;
    int previous_ = -1;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    std::uint64_t pixels_ = 0;
};

}  // namespace

const FormatReading kGifReading = readByQtPlugin({.checkHeader = checkGif, .cutShort = gifCutShort});

bool startsAsGif(std::span<const std::uint8_t> start) {
    return start.size() >= 4 && std::memcmp(start.data(), "GIF8", 4) == 0;
}

HeaderCheck checkGif(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    if (file.size() >= 10 && std::memcmp(file.data(), "GIF", 3) == 0) {
        check.width = std::uint32_t{file[7]} << 8 | file[6];
        check.height = std::uint32_t{file[9]} << 8 | file[8];
        check.wholeCanvas = true;
    }
    return check;
}

bool gifCutShort(std::span<const std::uint8_t> file) {
    const std::size_t size = file.size();
    std::size_t at = kHeaderBytes + kScreenDescriptorBytes;
    if (size < at) {
        return false;
    }
    at += colourTableBytes(file[kHeaderBytes + 4]);
    // Extensions come before the picture; skip them block by block.
    while (at < size && file[at] == kExtension) {
        at += 2;
        while (at < size && file[at] != 0) {
            at += std::size_t{file[at]} + 1;
        }
        ++at;
    }
    if (at >= size) {
        return true;  // the file ends before its picture starts
    }
    if (file[at] != kImage) {
        return false;
    }
    if (at + 1 + kImageDescriptorBytes + 1 > size) {
        return true;
    }
    const std::uint8_t* descriptor = &file[at + 1];
    const std::uint64_t width = descriptor[4] | descriptor[5] << 8;
    const std::uint64_t height = descriptor[6] | descriptor[7] << 8;
    at += 1 + kImageDescriptorBytes + colourTableBytes(descriptor[8]);
    if (at >= size) {
        return true;
    }
    const int minimumCodeBits = file[at++];
    if (minimumCodeBits < 1 || minimumCodeBits > 11) {
        return false;
    }
    PixelCounter counter(minimumCodeBits);
    while (at < size) {
        const std::size_t blockBytes = file[at++];
        if (blockBytes == 0) {
            return false;  // the data ends where it says: not cut
        }
        for (std::size_t i = 0; i < blockBytes; ++i, ++at) {
            if (at >= size) {
                return counter.pixels() < width * height;
            }
            if (!counter.feed(file[at])) {
                return false;
            }
        }
    }
    return counter.pixels() < width * height;
}

}  // namespace hamconv
