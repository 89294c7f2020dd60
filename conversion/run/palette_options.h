#pragma once
// Palettes from files and palettes kept in files, as both programs take them.

#include "conversion/encoding/quality_encoder.h"

#include <QString>

#include <span>

namespace hamconv {

// The colours of a palette file (ham::readPaletteFile), read bounded. Throws
// ConversionError naming the file when it cannot be read or is no palette.
std::vector<ham::ColourValue> readPaletteFile(const QString& path);

// Puts a palette file's colours into the settings' palette, entry by entry
// from 0, under the entries already held (locked ones stay as they are). With
// fixed, the palette is the file's whole: entries past its colours are black,
// and none is fitted. A file of more colours than the format's entries is the
// set the encoder chooses the free entries from; with fixed, its first colours
// are the palette, and the note returned says so for the user (empty
// otherwise). Throws ConversionError naming the file when it cannot be read.
QString usePaletteFile(ham::EncoderSettings& settings, const QString& path, bool fixed);

// Saves the colours as a GIMP palette, as saveFile saves a file. Throws
// ConversionError if it cannot be written.
void writeGimpPalette(std::span<const ham::ColourValue> colours, const QString& path);

}  // namespace hamconv
