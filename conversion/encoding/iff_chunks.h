#pragma once
// The chunk walk of an IFF FORM, for every reader of IFF files (pictures,
// palettes): "FORM", its size, its type, then chunks of a four-character id,
// a big-endian length and that many bytes, padded to an even length.
//
// Files come from anywhere: the walk never leaves the FORM, and the FORM never
// leaves the file. A last chunk of odd length without its pad byte is taken, as
// many writers leave it so.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ham {

struct IffChunk {
    std::string_view id;
    std::span<const std::uint8_t> data;
};

// Whether the bytes start as an IFF FORM does, whatever it holds.
bool isIffForm(std::span<const std::uint8_t> file);

// An id as a message may show it: a hostile file's need not be printable.
std::string printableId(std::string_view id);

// The FORM's chunks, or why they cannot be walked; empty type when refused.
class IffForm {
public:
    explicit IffForm(std::span<const std::uint8_t> file);
    // The chunks that fill another chunk's data (an Atari ST BODY's VDATs),
    // walked as a FORM's are, within that data; no type.
    static IffForm ofChunks(std::span<const std::uint8_t> chunks);

    std::string_view type() const { return type_; }
    const std::string& problem() const { return problem_; }

    // Calls each(chunk) for the chunks in order until it returns false. Returns
    // why the walk stopped short (a chunk cut short), or an empty text.
    template <typename Each>
    std::string forEachChunk(Each each) const {
        for (std::size_t at = 0; at < chunks_.size();) {
            IffChunk chunk;
            if (std::string problem = chunkAt(at, chunk); !problem.empty()) {
                return problem;
            }
            if (!each(chunk)) {
                break;
            }
            at += 8 + chunk.data.size() + chunk.data.size() % 2;
        }
        return {};
    }

private:
    IffForm() = default;
    std::string chunkAt(std::size_t at, IffChunk& chunk) const;

    std::span<const std::uint8_t> chunks_;  // the FORM after its type
    std::string_view type_;
    std::string problem_;
};

}  // namespace ham
