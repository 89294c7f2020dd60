#pragma once
// What the window keeps between runs of the program, in Qt's settings: the
// conversion chosen in its menu and the folder its dialog last opened a
// picture from. Whatever the settings hold is checked before it is used.

#include "conversion/encoding/quality_encoder.h"

#include <QString>

#include <optional>

namespace hamconv {

// A conversion's options as the command line names them, each only if given.
struct ConversionChoices {
    std::optional<QString> encoder;
    std::optional<QString> format;
    std::optional<QString> size;
    std::optional<double> dither;
    std::optional<bool> sliced;
    std::optional<QString> lineChanges;  // with sliced
};

// What the menu last chose; nothing of what was never chosen.
ConversionChoices rememberedConversion();
// The settings, with the size and the palette changes between lines (0: none)
// an ILBM picture is given while a HAM file is chosen.
void rememberConversion(const ham::EncoderSettings& settings, ham::FrameSize ilbmSize, int ilbmLineChanges);

// The options given on the command line, and where they leave a choice open,
// the ones remembered, as far as they go together with those given.
ham::EncoderSettings settingsFrom(const ConversionChoices& given, const ConversionChoices& remembered);

// The ILBM size and palette changes between lines among the choices, if they read as such.
std::optional<ham::EncoderSettings> ilbmChoicesOf(const ConversionChoices& choices);

// The folder the dialog last opened a picture from, if it is still a folder.
std::optional<QString> rememberedFolder();
void rememberFolder(const QString& folder);

}  // namespace hamconv
