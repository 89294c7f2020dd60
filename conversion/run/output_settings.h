#pragma once
// The encoder, format and frame size as the command line and the window take
// them, checked alike for both.

#include "conversion/encoding/quality_encoder.h"

#include <QString>

#include <optional>
#include <variant>

namespace hamconv {

// From --encoder, --format, --size and --dither (each nothing if not given):
// the settings, or the message for a usage error. Without --dither, the
// encoder's own default level (ham::defaultDither).
std::variant<ham::EncoderSettings, QString> encoderSettingsFrom(const std::optional<QString>& encoder,
                                                                const QString& format,
                                                                const std::optional<QString>& size,
                                                                const std::optional<QString>& dither);

}  // namespace hamconv
