#include "conversion/encoding/iff_chunks.h"

#include "conversion/encoding/big_endian.h"

namespace ham {
namespace {

std::string_view idAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return {reinterpret_cast<const char*>(bytes.data() + at), 4};
}

}  // namespace

std::string printableId(std::string_view id) {
    std::string shown;
    for (const char c : id) {
        shown += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return shown;
}

bool isIffForm(std::span<const std::uint8_t> file) { return file.size() >= 4 && idAt(file, 0) == "FORM"; }

IffForm::IffForm(std::span<const std::uint8_t> file) {
    if (file.size() < 12 || !isIffForm(file)) {
        problem_ = "it is not an IFF file";
        return;
    }
    const std::uint64_t formSize = bigAt(file, 4, 4);
    if (formSize < 4) {
        problem_ = "its FORM is too short to hold a type";
        return;
    }
    if (formSize + 8 > file.size()) {
        problem_ = "it is cut short: its FORM says " + std::to_string(formSize + 8) + " bytes, the file has " +
                   std::to_string(file.size());
        return;
    }
    type_ = idAt(file, 8);
    chunks_ = file.subspan(12, static_cast<std::size_t>(formSize) - 4);
}

IffForm IffForm::ofChunks(std::span<const std::uint8_t> chunks) {
    IffForm form;
    form.chunks_ = chunks;
    return form;
}

std::string IffForm::chunkAt(std::size_t at, IffChunk& chunk) const {
    const std::size_t left = chunks_.size() - at;
    if (left < 8) {
        return "its last chunk is cut short";
    }
    chunk.id = idAt(chunks_, at);
    const std::size_t length = bigAt(chunks_, at + 4, 4);
    if (length > left - 8) {
        return "its " + printableId(chunk.id) + " chunk is cut short: it says " + std::to_string(length) + " bytes, " +
               std::to_string(left - 8) + " are left";
    }
    chunk.data = chunks_.subspan(at + 8, length);
    return {};
}

}  // namespace ham
