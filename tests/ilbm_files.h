#pragma once
// ILBM files put together by hand for the tests, as other programs might write them.

#include "conversion/encoding/decoding_model.h"
#include "conversion/encoding/frame.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hamconv::test {

using IlbmChunk = std::pair<std::string, std::vector<std::uint8_t>>;

// A FORM of that type ("ILBM", "PBM ", "DEEP", ...) of these chunks, in this order.
std::vector<std::uint8_t> handMadeIff(const std::string& type, const std::vector<IlbmChunk>& chunks);
// A FORM ILBM of these chunks, in this order.
std::vector<std::uint8_t> handMadeIlbm(const std::vector<IlbmChunk>& chunks);

// A BMHD for pictures of that size and planes, packed that way (0: not), without a mask, pixels as wide as tall.
std::vector<std::uint8_t> bmhdOf(ham::FrameSize size, int planes, int compression = 0);
// A BODY not packed: each row's codes as `planes` lines, lowest plane first.
std::vector<std::uint8_t> bodyOf(std::span<const ham::CodeByte> codes, ham::FrameSize size, int planes);
// A CMAP of the first `entries` colours.
std::vector<std::uint8_t> cmapOf(std::span<const ham::ColourValue> colours, int entries);

// Quadrants of red, green, blue and white (top left, top right, bottom left,
// bottom right): as an ILBM of 2 planes, as a PBM (a byte a pixel, .lbm), and
// as a HAM file of palette codes alone.
std::vector<std::uint8_t> quadrantsIlbm(ham::FrameSize size);
std::vector<std::uint8_t> quadrantsPbm(ham::FrameSize size);
std::vector<std::uint8_t> quadrantsHamFile();

// Each line's palette: the line above's with up to `changes` of the first
// `registers` set anew, colours of `step` levels (17 for 4-bit channels).
std::vector<ham::Palette> changingPalettes(std::uint32_t seed, int lines, int registers, int step, int changes);
// Codes of `planes` bits, each as likely as any other.
std::vector<ham::CodeByte> noiseCodes(std::uint32_t seed, ham::FrameSize size, int planes);

// The file with a chunk added just before its BODY.
std::vector<std::uint8_t> withChunkBeforeBody(std::span<const std::uint8_t> file, const std::string& id,
                                              std::span<const std::uint8_t> data);

// An unpacked PCHG chunk's data packed with PCHG's Huffman code, as other
// programs may write it: a tree built for the bytes' frequencies, the root its
// last word; from a node a 0 bit leads to the word before it (0x01vv is a leaf),
// a 1 bit where the node's word says (a negative distance in bytes back to a
// node, or a leaf's byte); the bits padded to a whole long.
std::vector<std::uint8_t> huffmanPackedPchg(std::span<const std::uint8_t> pchg);

}  // namespace hamconv::test
