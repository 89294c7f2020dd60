// The header walk of HEIF and AVIF files: the primary image as its item
// properties declare it, the images libheif decodes for it, and the size each
// of them is really coded at (an AV1 sequence header, an HEVC sequence
// parameter set), which a hostile file may make far larger than it declares.

#include "conversion/encoding/iff_chunks.h"
#include "conversion/reading/byte_fields.h"
#include "conversion/reading/formats/heif.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace hamconv {
namespace {

// An ISO base media file's box: its type and its payload, as far as the file goes.
struct Box {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> payload;
};

// The boxes one after another in a span; a box that claims more than there is
// ends at the span's end.
std::vector<Box> boxesIn(std::span<const std::uint8_t> data) {
    std::vector<Box> boxes;
    std::uint64_t at = 0;
    while (at + 8 <= data.size()) {
        std::uint64_t size = bigEndian32(&data[at]);
        std::uint64_t header = 8;
        if (size == 1 && at + 16 <= data.size()) {
            size = std::uint64_t{bigEndian32(&data[at + 8])} << 32 | bigEndian32(&data[at + 12]);
            header = 16;
        } else if (size == 0) {
            size = data.size() - at;
        }
        if (size < header) {
            break;
        }
        const std::uint64_t end = size > data.size() - at ? data.size() : at + size;
        boxes.push_back({bigEndian32(&data[at + 4]), data.subspan(at + header, end - at - header)});
        at = end;
    }
    return boxes;
}

// Reads big-endian fields one after another; past the end every field reads 0.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> data) : data_(data) {}
    bool ok() const { return at_ <= data_.size(); }
    std::span<const std::uint8_t> rest() const { return ok() ? data_.subspan(at_) : std::span<const std::uint8_t>(); }
    std::uint32_t read(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i, ++at_) {
            value = value << 8 | (at_ < data_.size() ? data_[at_] : 0);
        }
        return value;
    }
    // A field of 0, 4 or 8 bytes, as iloc sizes them.
    std::uint64_t readSized(int bytes) {
        return bytes == 8 ? std::uint64_t{read(4)} << 32 | read(4) : read(bytes);
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

// Reads bit fields most significant first; past the end every bit reads 0.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++at_) {
            const std::size_t byte = at_ / 8;
            const std::uint32_t bit = byte < data_.size() ? (data_[byte] >> (7 - at_ % 8)) & 1 : 0;
            value = value << 1 | bit;
        }
        return value;
    }
    void skip(std::uint64_t count) { at_ += count; }
    // Exp-Golomb, as H.265 codes ue(v); at most 32 leading zeros.
    std::uint32_t unsignedGolomb() {
        int zeros = 0;
        while (bits(1) == 0 && zeros < 32) {
            ++zeros;
        }
        return zeros >= 32 ? UINT32_MAX : (std::uint32_t{1} << zeros) - 1 + bits(zeros);
    }
    // AV1's uvlc().
    std::uint32_t uvlc() { return unsignedGolomb(); }
    bool past() const { return at_ > 8 * data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t at_ = 0;
};

struct CodedSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The largest frame an AV1 sequence header allows (max_frame_width/height).
std::optional<CodedSize> av1SequenceHeaderSize(std::span<const std::uint8_t> obu) {
    BitReader in(obu);
    in.skip(3);  // seq_profile
    in.skip(1);  // still_picture
    const bool reduced = in.bits(1) != 0;
    if (reduced) {
        in.skip(5);  // seq_level_idx[0]
    } else {
        bool decoderModel = false;
        int bufferDelayLength = 0;
        if (in.bits(1) != 0) {  // timing_info_present_flag
            in.skip(64);        // num_units_in_display_tick, time_scale
            if (in.bits(1) != 0) {  // equal_picture_interval
                in.uvlc();
            }
            decoderModel = in.bits(1) != 0;
            if (decoderModel) {
                bufferDelayLength = static_cast<int>(in.bits(5)) + 1;
                in.skip(32 + 5 + 5);  // num_units_in_decoding_tick, two more lengths
            }
        }
        const bool initialDisplayDelay = in.bits(1) != 0;
        const int operatingPoints = static_cast<int>(in.bits(5)) + 1;
        for (int i = 0; i < operatingPoints; ++i) {
            in.skip(12);  // operating_point_idc
            if (in.bits(5) > 7) {  // seq_level_idx
                in.skip(1);        // seq_tier
            }
            if (decoderModel && in.bits(1) != 0) {
                in.skip(2 * static_cast<std::uint64_t>(bufferDelayLength) + 1);
            }
            if (initialDisplayDelay && in.bits(1) != 0) {
                in.skip(4);
            }
        }
    }
    const int widthBits = static_cast<int>(in.bits(4)) + 1;
    const int heightBits = static_cast<int>(in.bits(4)) + 1;
    CodedSize size;
    size.width = std::int64_t{in.bits(widthBits)} + 1;
    size.height = std::int64_t{in.bits(heightBits)} + 1;
    if (in.past()) {
        return std::nullopt;
    }
    return size;
}

// Calls use with the payload of each AV1 sequence header among the OBUs.
template <typename Use>
void forEachAv1SequenceHeader(std::span<const std::uint8_t> obus, Use use) {
    std::size_t at = 0;
    while (at < obus.size()) {
        const std::uint8_t header = obus[at++];
        const int type = header >> 3 & 0x0F;
        if ((header & 0x04) != 0) {
            ++at;  // obu_extension_header
        }
        std::uint64_t size = obus.size() - std::min(at, obus.size());
        if ((header & 0x02) != 0) {  // obu_has_size_field: leb128
            size = 0;
            for (int i = 0; i < 8 && at < obus.size(); ++i) {
                const std::uint8_t byte = obus[at++];
                size |= std::uint64_t{byte & 0x7Fu} << (7 * i);
                if ((byte & 0x80) == 0) {
                    break;
                }
            }
        }
        if (at > obus.size()) {
            return;
        }
        const std::span<const std::uint8_t> payload = obus.subspan(at, std::min<std::uint64_t>(size, obus.size() - at));
        if (type == 1) {
            use(payload);
        } else if (type == 6 || type == 3 || type == 4) {
            return;  // a frame: the sequence headers that count come before it
        }
        if (size > obus.size() - at) {
            return;
        }
        at += size;
    }
}

// An HEVC NAL unit's payload without its emulation prevention bytes (00 00 03).
std::vector<std::uint8_t> rbspOf(std::span<const std::uint8_t> nal) {
    std::vector<std::uint8_t> rbsp;
    rbsp.reserve(nal.size());
    int zeros = 0;
    for (const std::uint8_t byte : nal) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.push_back(byte);
    }
    return rbsp;
}

// The picture size of an HEVC sequence parameter set (NAL type 33), its conformance window cut off.
std::optional<CodedSize> hevcSpsSize(std::span<const std::uint8_t> nal) {
    if (nal.size() < 3 || (nal[0] >> 1 & 0x3F) != 33) {
        return std::nullopt;
    }
    // Only the first bytes matter; they hold the size in any real file.
    const std::vector<std::uint8_t> rbsp = rbspOf(nal.subspan(2, std::min<std::size_t>(nal.size() - 2, 512)));
    BitReader in(rbsp);
    in.skip(4);  // sps_video_parameter_set_id
    const int subLayers = static_cast<int>(in.bits(3));  // sps_max_sub_layers_minus1
    in.skip(1);
    in.skip(88 + 8);  // general profile and level
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = in.bits(1) != 0;
        levelPresent[i] = in.bits(1) != 0;
    }
    if (subLayers > 0) {
        in.skip(2 * static_cast<std::uint64_t>(8 - subLayers));
    }
    for (int i = 0; i < subLayers; ++i) {
        in.skip((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0));
    }
    in.unsignedGolomb();  // sps_seq_parameter_set_id
    const std::uint32_t chroma = in.unsignedGolomb();
    if (chroma == 3) {
        in.skip(1);
    }
    CodedSize size{in.unsignedGolomb(), in.unsignedGolomb()};
    if (in.bits(1) != 0) {  // conformance_window_flag
        const std::int64_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
        const std::int64_t unitY = chroma == 1 ? 2 : 1;
        const std::int64_t left = in.unsignedGolomb(), right = in.unsignedGolomb();
        const std::int64_t top = in.unsignedGolomb(), bottom = in.unsignedGolomb();
        size.width = std::max<std::int64_t>(0, size.width - unitX * (left + right));
        size.height = std::max<std::int64_t>(0, size.height - unitY * (top + bottom));
    }
    if (in.past()) {
        return std::nullopt;
    }
    return size;
}

// What the header check needs of a HEIF's items.
struct HeifItems {
    std::uint32_t primary = 0;
    std::map<std::uint32_t, std::uint32_t> types;                         // item -> type
    std::map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> sizes;  // item -> ispe
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivedFrom;      // dimg: item -> its tiles
    std::vector<std::pair<std::uint32_t, std::uint32_t>> auxiliary;       // auxl: (aux item, of item)
    std::map<std::uint32_t, Box> codecConfigs;                            // item -> its av1C or hvcC
    std::map<std::uint32_t, std::vector<std::uint8_t>> dataStarts;        // item -> the start of its data
};

void readItemProperties(std::span<const std::uint8_t> iprp, HeifItems& items) {
    std::vector<Box> properties;  // by property index, 1-based
    std::vector<Box> ipmas;
    for (const Box& box : boxesIn(iprp)) {
        if (box.type == fourCc("ipco")) {
            properties = boxesIn(box.payload);
        } else if (box.type == fourCc("ipma")) {
            ipmas.push_back(box);
        }
    }
    for (const Box& ipma : ipmas) {
        FieldReader fields(ipma.payload);
        const std::uint32_t version = fields.read(1);
        const bool wideIndex = (fields.read(3) & 1) != 0;
        const std::uint32_t entries = fields.read(4);
        for (std::uint32_t e = 0; e < entries && fields.rest().size() > 0; ++e) {
            const std::uint32_t item = fields.read(version < 1 ? 2 : 4);
            const std::uint32_t associations = fields.read(1);
            for (std::uint32_t a = 0; a < associations; ++a) {
                const std::uint32_t index = fields.read(wideIndex ? 2 : 1) & (wideIndex ? 0x7FFF : 0x7F);
                if (index < 1 || index > properties.size()) {
                    continue;
                }
                const Box& property = properties[index - 1];
                if (property.type == fourCc("ispe") && property.payload.size() >= 12) {
                    FieldReader extent(property.payload);
                    extent.read(4);
                    const std::int64_t width = extent.read(4);
                    if (width > 0) {
                        items.sizes[item] = {width, extent.read(4)};
                    }
                } else if (property.type == fourCc("av1C") || property.type == fourCc("hvcC")) {
                    items.codecConfigs[item] = property;
                }
            }
        }
    }
}

// As much of each item's data as the coded size is read from.
constexpr std::uint64_t kDataStartBytes = 4096;

// The start of each item's data, from its extents in the file or in idat.
void readItemLocations(std::span<const std::uint8_t> iloc, std::span<const std::uint8_t> idat,
                       std::span<const std::uint8_t> file, HeifItems& items) {
    FieldReader fields(iloc);
    const std::uint32_t version = fields.read(1);
    fields.read(3);
    const std::uint32_t sizes = fields.read(2);
    const int offsetSize = static_cast<int>(sizes >> 12 & 0xF);
    const int lengthSize = static_cast<int>(sizes >> 8 & 0xF);
    const int baseOffsetSize = static_cast<int>(sizes >> 4 & 0xF);
    const int indexSize = version >= 1 ? static_cast<int>(sizes & 0xF) : 0;
    const auto valid = [](int size) { return size == 0 || size == 4 || size == 8; };
    if (!valid(offsetSize) || !valid(lengthSize) || !valid(baseOffsetSize) || !valid(indexSize)) {
        return;
    }
    const std::uint32_t count = fields.read(version < 2 ? 2 : 4);
    for (std::uint32_t i = 0; i < count && fields.rest().size() > 0; ++i) {
        const std::uint32_t item = fields.read(version < 2 ? 2 : 4);
        const std::uint32_t method = version >= 1 ? fields.read(2) & 0xF : 0;
        fields.read(2);  // data_reference_index
        const std::uint64_t base = fields.readSized(baseOffsetSize);
        const std::uint32_t extents = fields.read(2);
        const std::span<const std::uint8_t> source = method == 1 ? idat : file;
        std::vector<std::uint8_t>& start = items.dataStarts[item];
        for (std::uint32_t e = 0; e < extents && fields.rest().size() > 0; ++e) {
            fields.readSized(indexSize);
            const std::uint64_t offset = fields.readSized(offsetSize);
            std::uint64_t length = fields.readSized(lengthSize);
            if (method > 1 || start.size() >= kDataStartBytes || offset > UINT64_MAX - base ||
                base + offset >= source.size()) {
                continue;
            }
            const std::uint64_t at = base + offset;
            length = std::min<std::uint64_t>(length == 0 ? source.size() : length, source.size() - at);
            length = std::min<std::uint64_t>(length, kDataStartBytes - start.size());
            start.insert(start.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                         source.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
    }
}

HeifItems readHeifItems(std::span<const std::uint8_t> meta, std::span<const std::uint8_t> file) {
    HeifItems items;
    std::span<const std::uint8_t> iloc;
    std::span<const std::uint8_t> idat;
    for (const Box& box : boxesIn(meta)) {
        FieldReader fields(box.payload);
        const std::uint32_t version = fields.read(1);
        if (box.type == fourCc("pitm")) {
            fields.read(3);
            items.primary = fields.read(version == 0 ? 2 : 4);
        } else if (box.type == fourCc("iinf")) {
            fields.read(3);
            fields.read(version == 0 ? 2 : 4);
            for (const Box& infe : boxesIn(fields.rest())) {
                FieldReader entry(infe.payload);
                const std::uint32_t entryVersion = entry.read(1);
                if (infe.type != fourCc("infe") || entryVersion < 2) {
                    continue;
                }
                entry.read(3);
                const std::uint32_t item = entry.read(entryVersion == 2 ? 2 : 4);
                entry.read(2);
                items.types[item] = entry.read(4);
            }
        } else if (box.type == fourCc("iref")) {
            fields.read(3);
            const int idBytes = version == 0 ? 2 : 4;
            for (const Box& reference : boxesIn(fields.rest())) {
                FieldReader entry(reference.payload);
                const std::uint32_t from = entry.read(idBytes);
                const std::uint32_t count = entry.read(2);
                for (std::uint32_t i = 0; i < count && entry.rest().size() > 0; ++i) {
                    const std::uint32_t to = entry.read(idBytes);
                    if (reference.type == fourCc("dimg")) {
                        items.derivedFrom[from].push_back(to);
                    } else if (reference.type == fourCc("auxl")) {
                        items.auxiliary.emplace_back(from, to);
                    }
                }
            }
        } else if (box.type == fourCc("iprp")) {
            readItemProperties(box.payload, items);
        } else if (box.type == fourCc("iloc")) {
            iloc = box.payload;
        } else if (box.type == fourCc("idat")) {
            idat = box.payload;
        }
    }
    readItemLocations(iloc, idat, file, items);
    return items;
}

// The largest size an item is coded at: its configuration's sequence headers
// or parameter sets and those at the start of its data, which the decoder meets
// after them. Nothing when neither tells.
std::optional<CodedSize> codedSizeOf(const HeifItems& items, std::uint32_t item) {
    std::optional<CodedSize> largest;
    const auto take = [&](std::optional<CodedSize> size) {
        if (size && (!largest || product({size->width, size->height}) > product({largest->width, largest->height}))) {
            largest = size;
        }
    };
    const auto config = items.codecConfigs.find(item);
    if (config == items.codecConfigs.end()) {
        return largest;
    }
    const auto data = items.dataStarts.find(item);
    const std::span<const std::uint8_t> start =
        data == items.dataStarts.end() ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(data->second);
    const std::span<const std::uint8_t> payload = config->second.payload;
    if (config->second.type == fourCc("av1C")) {
        const auto use = [&](std::span<const std::uint8_t> header) { take(av1SequenceHeaderSize(header)); };
        if (payload.size() > 4) {
            forEachAv1SequenceHeader(payload.subspan(4), use);
        }
        forEachAv1SequenceHeader(start, use);
        return largest;
    }
    // hvcC: 22 bytes of configuration, then arrays of NAL units, each with a 16-bit length.
    if (payload.size() < 23) {
        return largest;
    }
    const int lengthBytes = (payload[21] & 3) + 1;
    FieldReader arrays(payload.subspan(22));
    const std::uint32_t arrayCount = arrays.read(1);
    for (std::uint32_t a = 0; a < arrayCount && arrays.rest().size() > 0; ++a) {
        arrays.read(1);
        const std::uint32_t units = arrays.read(2);
        for (std::uint32_t u = 0; u < units && arrays.rest().size() > 0; ++u) {
            const std::uint32_t length = arrays.read(2);
            const std::span<const std::uint8_t> rest = arrays.rest();
            take(hevcSpsSize(rest.first(std::min<std::size_t>(length, rest.size()))));
            for (std::uint32_t i = 0; i < length; ++i) {
                arrays.read(1);
            }
        }
    }
    // The item's data: NAL units each after a length of lengthBytes, up to the first picture's slice.
    for (std::size_t at = 0; at + static_cast<std::size_t>(lengthBytes) < start.size();) {
        std::uint64_t length = 0;
        for (int i = 0; i < lengthBytes; ++i) {
            length = length << 8 | start[at++];
        }
        const std::span<const std::uint8_t> nal = start.subspan(at, std::min<std::uint64_t>(length, start.size() - at));
        if (nal.empty() || (nal[0] >> 1 & 0x3F) < 32) {
            break;  // a slice: the parameter sets that count come before it
        }
        take(hevcSpsSize(nal));
        at += std::min<std::uint64_t>(length, start.size() - at);
    }
    return largest;
}

// Coded sizes are whole blocks of the codec, then cut to the declared size.
constexpr std::int64_t kCodedPadding = 64;

}  // namespace

namespace {

std::string typeName(std::uint32_t type) {
    const char name[] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
                         static_cast<char>(type)};
    return ham::printableId({name, 4});
}

// The first container whose children do not fill it exactly, box after box.
std::string boxProblemIn(std::span<const std::uint8_t> data, std::uint32_t container) {
    std::uint32_t previous = 0;
    for (std::uint64_t at = 0; at < data.size();) {
        const std::uint64_t left = data.size() - at;
        const std::uint64_t size = left >= 8 ? bigEndian32(&data[at]) : 0;
        if (left < 8 || size < 8 || size > left) {
            return "its " + typeName(container) + " box breaks off" +
                   (previous != 0 ? " after its " + typeName(previous) + " box" : std::string());
        }
        const std::uint32_t type = bigEndian32(&data[at + 4]);
        const std::span<const std::uint8_t> payload = data.subspan(at + 8, size - 8);
        std::string problem;
        if (type == fourCc("meta") && payload.size() >= 4) {
            problem = boxProblemIn(payload.subspan(4), type);
        } else if (type == fourCc("iprp") || type == fourCc("ipco")) {
            problem = boxProblemIn(payload, type);
        }
        if (!problem.empty()) {
            return problem;
        }
        previous = type;
        at += size;
    }
    return {};
}

}  // namespace

std::string heifBoxProblem(std::span<const std::uint8_t> file) {
    for (const Box& box : boxesIn(file)) {
        if (box.type == fourCc("meta") && box.payload.size() >= 4) {
            return boxProblemIn(box.payload.subspan(4), box.type);
        }
    }
    return {};
}

HeaderCheck checkHeif(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    const std::vector<Box> top = boxesIn(file);
    if (top.empty() || top.front().type != fourCc("ftyp")) {
        return check;
    }
    HeifItems items;
    for (const Box& box : top) {
        if (box.type == fourCc("meta") && box.payload.size() >= 4) {
            items = readHeifItems(box.payload.subspan(4), file);
            break;
        }
    }
    const auto size = items.sizes.find(items.primary);
    if (size == items.sizes.end()) {
        return check;
    }
    check.width = size->second.first;
    check.height = size->second.second;

    // The images decoded to make the primary one: its tiles (or itself), and its alpha.
    std::vector<std::uint32_t> decoded = {items.primary};
    const auto tiles = items.derivedFrom.find(items.primary);
    if (tiles != items.derivedFrom.end()) {
        if (tiles->second.size() > static_cast<std::size_t>(kMaxHeifTiles)) {
            check.refusal = "Damaged picture: too many tiles";
            return check;
        }
        decoded = tiles->second;
    }
    for (const auto& [auxiliary, of] : items.auxiliary) {
        if (of == items.primary) {
            decoded.push_back(auxiliary);
        }
    }
    // libheif holds each decoded image in planes of at least a byte a sample, three samples a pixel at most.
    // Each is decoded at the size it is coded at, whatever its header declares: a
    // picture coded larger than declared is refused before any of it is decoded.
    std::int64_t pixels = 0;
    for (const std::uint32_t item : decoded) {
        const auto extent = items.sizes.find(item);
        if (extent == items.sizes.end()) {
            continue;
        }
        const auto [width, height] = extent->second;
        if (const std::optional<CodedSize> coded = codedSizeOf(items, item);
            coded && (coded->width > width + kCodedPadding || coded->height > height + kCodedPadding)) {
            check.refusal = "Damaged picture: coded at " + std::to_string(coded->width) + " x " +
                            std::to_string(coded->height) + " pixels where its header says " + std::to_string(width) +
                            " x " + std::to_string(height);
            return check;
        }
        pixels = std::min<std::int64_t>(pixels + product({width, height}), INT64_MAX / 8);
    }
    check.decoderBytes = 3 * pixels;
    if (check.decoderBytes > kMaxDecoderBytes) {
        check.refusal = tiles != items.derivedFrom.end() ? "Damaged picture: tiles too large"
                                                         : tooLargeMessage(check.width, check.height);
    }
    return check;
}

}  // namespace hamconv
