#pragma once
// The encoder, format and frame size as the command line and the window take
// them, checked alike for both.

#include "conversion/encoding/quality_encoder.h"

#include <QString>

#include <optional>
#include <variant>

namespace hamconv {

// From --encoder (nothing if not given), --format and --size (nothing if not
// given): the settings, dither 0, or the message for a usage error.
std::variant<ham::EncoderSettings, QString> encoderSettingsFrom(const std::optional<QString>& encoder,
                                                                const QString& format,
                                                                const std::optional<QString>& size);

}  // namespace hamconv
