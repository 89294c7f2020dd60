#include "conversion/run/output_settings.h"

#include <QRegularExpression>

namespace hamconv {
namespace {

QString hexOf(ham::ColourValue c) {
    return QStringLiteral("%1%2%3")
        .arg(ham::redOf(c), 2, 16, QLatin1Char('0'))
        .arg(ham::greenOf(c), 2, 16, QLatin1Char('0'))
        .arg(ham::blueOf(c), 2, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<ham::FrameSize> frameSizeNamed(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const ham::FrameSize size{match.captured(1).toInt(), match.captured(2).toInt()};
    const auto fits = [](int side) { return side >= ham::kMinIlbmSide && side <= ham::kMaxIlbmSide; };
    return fits(size.width) && fits(size.height) ? std::optional(size) : std::nullopt;
}

}  // namespace

std::variant<ham::EncoderSettings, QString> encoderSettingsFrom(const GivenEncoderOptions& given) {
    const auto& [encoder, format, size, dither, sliced, lineChanges] = given;
    ham::EncoderSettings settings;
    const std::optional<ham::FileFormat> named = ham::formatNamed(format.toStdString());
    if (!named) {
        return QStringLiteral("--format is ham, ham8 or ham6");
    }
    settings.format = *named;
    const bool ilbm = ham::isIlbm(settings.format);

    const std::optional<ham::Encoder> chosen =
        ham::encoderNamed(encoder ? encoder->toStdString() : ilbm ? "quality" : "standard");
    if (!chosen) {
        return QStringLiteral("--encoder is standard, quality or best");
    }
    if (ilbm && *chosen == ham::Encoder::Standard) {
        return QStringLiteral("--encoder standard writes HAM files only; --format %1 takes quality (the default) or best")
            .arg(format);
    }
    settings.encoder = *chosen;

    if (size && !ilbm) {
        return QStringLiteral("--size applies only to --format ham8 and ham6: a HAM file is always %1x%2")
            .arg(ham::kFrameWidth)
            .arg(ham::kFrameHeight);
    }
    if (ilbm) {
        const std::optional<ham::FrameSize> frame = size ? frameSizeNamed(*size) : ham::kDefaultIlbmSize;
        if (!frame) {
            return QStringLiteral("--size is WIDTHxHEIGHT, each from %1 to %2, as in 640x512")
                .arg(ham::kMinIlbmSide)
                .arg(ham::kMaxIlbmSide);
        }
        settings.size = *frame;
    }

    settings.dither = ham::defaultDither(settings.encoder);
    if (dither) {
        bool ok = false;
        settings.dither = dither->toDouble(&ok);
        if (!ok || !(settings.dither >= 0 && settings.dither <= 1)) {
            return QStringLiteral("--dither needs a level from 0 to 1");
        }
    }

    if (sliced && !ilbm) {
        return QStringLiteral("--sliced applies only to --format ham8 and ham6: a HAM file's palette is one header "
                              "for the whole frame");
    }
    if (lineChanges && !sliced) {
        return QStringLiteral("--line-changes applies only with --sliced");
    }
    if (sliced) {
        const int most = ham::modelOf(settings.format).paletteSize;
        settings.lineChanges = ham::kindOf(settings.format).lineChanges;
        if (lineChanges) {
            bool ok = false;
            settings.lineChanges = lineChanges->toInt(&ok);
            if (!ok || settings.lineChanges < 1 || settings.lineChanges > most) {
                return QStringLiteral("--line-changes is a whole number from 1 to %1 for --format %2").arg(most).arg(format);
            }
        }
    }
    return settings;
}

std::variant<ham::EncoderSettings, QString> encoderSettingsFrom(const GivenEncoderOptions& given,
                                                                const GivenPaletteAndTone& more) {
    auto made = encoderSettingsFrom(given);
    auto* found = std::get_if<ham::EncoderSettings>(&made);
    if (found == nullptr) {
        return made;
    }
    ham::EncoderSettings& settings = *found;
    const QString format = given.format;
    const auto& [locks, tone] = more;
    const int entries = ham::modelOf(settings.format).paletteSize;
    static const QRegularExpression lockPattern(QStringLiteral("^(\\d{1,2})=#?([0-9A-Fa-f]{6})$"));
    for (const QString& lock : locks) {
        const QRegularExpressionMatch match = lockPattern.match(lock);
        const int index = match.hasMatch() ? match.captured(1).toInt() : -1;
        if (index < 0 || index >= entries) {
            return QStringLiteral("--lock is INDEX=#RRGGBB, INDEX from 0 to %1 for --format %2, as in 0=#000000")
                .arg(entries - 1)
                .arg(format);
        }
        const uint rgb = match.captured(2).toUInt(nullptr, 16);
        const ham::ColourValue colour =
            ham::colourValue(static_cast<int>(rgb >> 16), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF));
        const ham::ColourValue before = settings.palette.colours[static_cast<std::size_t>(index)];
        if (settings.palette.holds(index) && before != colour) {
            return QStringLiteral("--lock gives entry %1 two colours, #%2 and #%3").arg(QString::number(index),
                                                                                      hexOf(before), hexOf(colour));
        }
        settings.palette.hold(index, colour);
    }

    for (std::size_t i = 0; i < std::size(ham::kToneAdjustments); ++i) {
        const ham::ToneAdjustmentKind& kind = ham::kToneAdjustments[i];
        if (!tone[i]) {
            continue;
        }
        bool ok = false;
        const double value = tone[i]->toDouble(&ok);
        if (!ok || !(value >= kind.lowest && value <= kind.highest)) {
            return QStringLiteral("--%1 needs a value from %2 to %3")
                .arg(QString::fromUtf8(kind.name))
                .arg(kind.lowest)
                .arg(kind.highest);
        }
        settings.tone.*kind.value = value;
    }
    return settings;
}

}  // namespace hamconv
