#pragma once
// What the window keeps between runs of the program, in Qt's settings: the
// conversion chosen in its menu, the tone and palette, the folders its dialogs
// last used, and the window's own state. Whatever the settings hold is checked
// before it is used.

#include "conversion/encoding/quality_encoder.h"

#include <QString>
#include <QVariant>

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

// The folders of the dialog that saves a result, and the one conversions write
// to (empty: beside the picture), if they are still folders.
std::optional<QString> rememberedSaveFolder();
void rememberSaveFolder(const QString& folder);
std::optional<QString> rememberedOutputFolder();
void rememberOutputFolder(const QString& folder);

// The tone adjustments, each within its range; the neutral ones where none is kept.
ham::ToneAdjustments rememberedTone();
void rememberTone(const ham::ToneAdjustments& tone);

// The palette file by its path (empty: the encoder's own palette).
std::optional<QString> rememberedPalette();
void rememberPalette(const QString& paletteFile);

// The window's own state: its geometry (as QWidget::saveGeometry gives it), its
// zoom, the panels shown; each under a name of its own, nothing if never kept.
QVariant rememberedWindowState(const QString& name);
void rememberWindowState(const QString& name, const QVariant& value);

}  // namespace hamconv
