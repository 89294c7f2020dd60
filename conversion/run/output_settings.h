#pragma once
// The encoder, format and frame size as the command line and the window take
// them, checked alike for both.

#include "conversion/encoding/quality_encoder.h"

#include <QString>
#include <QStringList>

#include <array>
#include <iterator>

#include <optional>
#include <variant>

namespace hamconv {

// The options as given (each nothing, or false, if not given).
struct GivenEncoderOptions {
    std::optional<QString> encoder;
    QString format = QStringLiteral("ham");
    std::optional<QString> size;
    std::optional<QString> dither;
    bool sliced = false;
    std::optional<QString> lineChanges;
};

// The palette's locked entries and the tone adjustments, as given.
struct GivenPaletteAndTone {
    QStringList locks;  // INDEX=#RRGGBB each
    // Each of ham::kToneAdjustments, in its order.
    std::array<std::optional<QString>, std::size(ham::kToneAdjustments)> tone{};
};

// From --encoder, --format, --size, --dither, --sliced and --line-changes: the
// settings, or the message for a usage error. Without --dither, the encoder's
// own default level (ham::defaultDither); with --sliced and no --line-changes,
// as many changes a line as the format's display can load.
std::variant<ham::EncoderSettings, QString> encoderSettingsFrom(const GivenEncoderOptions& given);

// The same, and from --lock and the tone adjustments too.
std::variant<ham::EncoderSettings, QString> encoderSettingsFrom(const GivenEncoderOptions& given,
                                                                const GivenPaletteAndTone& more);

}  // namespace hamconv
