#include "ui/remembered_choices.h"

#include "conversion/encoding/file_format.h"
#include "conversion/file_names.h"
#include "conversion/run/output_settings.h"

#include <QFileInfo>
#include <QSettings>

#include <array>
#include <variant>

namespace hamconv {
namespace {

const QString kEncoderKey = QStringLiteral("conversion/encoder");
const QString kFormatKey = QStringLiteral("conversion/format");
const QString kSizeKey = QStringLiteral("conversion/size");
const QString kDiffusionKey = QStringLiteral("conversion/diffusion");
const QString kFolderKey = QStringLiteral("dialog/folder");

QSettings settingsFile() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("hamconv"), QStringLiteral("hamconv"));
}

QString nameOf(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

std::optional<QString> textAt(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    return value.typeId() == QMetaType::QString ? std::optional(value.toString()) : std::nullopt;
}

}  // namespace

ConversionChoices rememberedConversion() {
    const QSettings settings = settingsFile();
    ConversionChoices choices{textAt(settings, kEncoderKey), textAt(settings, kFormatKey), textAt(settings, kSizeKey), {}};
    bool number = false;
    const double dither = settings.value(kDiffusionKey).toDouble(&number);
    if (number && dither >= 0 && dither <= 1) {
        choices.dither = dither;
    }
    return choices;
}

void rememberConversion(const ham::EncoderSettings& chosen, ham::FrameSize ilbmSize) {
    QSettings settings = settingsFile();
    for (const auto& [name, encoder] : ham::kEncoderNames) {
        if (encoder == chosen.encoder) {
            settings.setValue(kEncoderKey, nameOf(name));
        }
    }
    for (const auto& [name, format] : ham::kFormatNames) {
        if (format == chosen.format) {
            settings.setValue(kFormatKey, nameOf(name));
        }
    }
    settings.setValue(kSizeKey, QStringLiteral("%1x%2").arg(ilbmSize.width).arg(ilbmSize.height));
    settings.setValue(kDiffusionKey, chosen.dither);
}

// Each try leaves out more of what was remembered, until the options given,
// which were checked as the command line was read, stand alone.
ham::EncoderSettings settingsFrom(const ConversionChoices& given, const ConversionChoices& remembered) {
    struct Kept {
        bool encoder, size, format;
    };
    constexpr std::array<Kept, 5> kTries{{{true, true, true},
                                          {false, true, true},
                                          {true, false, true},
                                          {false, false, true},
                                          {false, false, false}}};
    ham::EncoderSettings settings;
    for (const Kept& kept : kTries) {
        const auto either = [](const std::optional<QString>& first, const std::optional<QString>& second, bool keep) {
            return first ? first : keep ? second : std::nullopt;
        };
        const QString format = either(given.format, remembered.format, kept.format).value_or(QStringLiteral("ham"));
        const std::optional<ham::FileFormat> named = ham::formatNamed(format.toStdString());
        // A remembered size is for ILBM pictures only.
        const std::optional<QString> size =
            either(given.size, remembered.size, kept.size && named && ham::isIlbm(*named));
        const auto tried =
            encoderSettingsFrom(either(given.encoder, remembered.encoder, kept.encoder), format, size, std::nullopt);
        if (const auto* found = std::get_if<ham::EncoderSettings>(&tried)) {
            settings = *found;
            break;
        }
    }
    // Without a level given or kept, the encoder's own.
    settings.dither = given.dither.value_or(remembered.dither.value_or(settings.dither));
    return settings;
}

std::optional<ham::FrameSize> ilbmSizeOf(const ConversionChoices& choices) {
    if (!choices.size) {
        return std::nullopt;
    }
    const auto read = encoderSettingsFrom(std::nullopt, QStringLiteral("ham8"), choices.size, std::nullopt);
    const auto* settings = std::get_if<ham::EncoderSettings>(&read);
    return settings ? std::optional(settings->size) : std::nullopt;
}

// Kept as the name's bytes, which need not be UTF-8.
std::optional<QString> rememberedFolder() {
    const QVariant value = settingsFile().value(kFolderKey);
    if (value.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    const QString folder = pathFromNative(value.toByteArray());
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? std::optional(folder) : std::nullopt;
}

void rememberFolder(const QString& folder) {
    settingsFile().setValue(kFolderKey, nativePath(folder));
}

}  // namespace hamconv
