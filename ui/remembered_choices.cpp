#include "ui/remembered_choices.h"

#include "conversion/encoding/file_format.h"
#include "conversion/file_names.h"
#include "conversion/run/output_settings.h"

#include <QFileInfo>
#include <QSettings>

#include <bit>
#include <variant>

namespace hamconv {
namespace {

const QString kEncoderKey = QStringLiteral("conversion/encoder");
const QString kFormatKey = QStringLiteral("conversion/format");
const QString kSizeKey = QStringLiteral("conversion/size");
const QString kDiffusionKey = QStringLiteral("conversion/diffusion");
const QString kLineChangesKey = QStringLiteral("conversion/line-changes");
const QString kFolderKey = QStringLiteral("dialog/folder");
const QString kSaveFolderKey = QStringLiteral("dialog/save-folder");
const QString kOutputFolderKey = QStringLiteral("conversion/output-folder");
const QString kToneKey = QStringLiteral("tone/");
const QString kPaletteKey = QStringLiteral("conversion/palette");
const QString kWindowKey = QStringLiteral("window/");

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

std::optional<ham::EncoderSettings> tried(const GivenEncoderOptions& options) {
    const auto settings = encoderSettingsFrom(options);
    const auto* found = std::get_if<ham::EncoderSettings>(&settings);
    return found ? std::optional(*found) : std::nullopt;
}

}  // namespace

ConversionChoices rememberedConversion() {
    const QSettings settings = settingsFile();
    ConversionChoices choices{textAt(settings, kEncoderKey), textAt(settings, kFormatKey), textAt(settings, kSizeKey),
                              {}, {}, {}};
    bool number = false;
    const double dither = settings.value(kDiffusionKey).toDouble(&number);
    if (number && dither >= 0 && dither <= 1) {
        choices.dither = dither;
    }
    const int lineChanges = settings.value(kLineChangesKey).toInt(&number);
    if (number) {
        choices.sliced = lineChanges > 0;
        if (lineChanges > 0) {
            choices.lineChanges = QString::number(lineChanges);
        }
    }
    return choices;
}

void rememberConversion(const ham::EncoderSettings& chosen, ham::FrameSize ilbmSize, int ilbmLineChanges) {
    QSettings settings = settingsFile();
    for (const auto& [name, encoder] : ham::kEncoderNames) {
        if (encoder == chosen.encoder) {
            settings.setValue(kEncoderKey, nameOf(name));
        }
    }
    settings.setValue(kFormatKey, nameOf(ham::kindOf(chosen.format).name));
    settings.setValue(kSizeKey, QStringLiteral("%1x%2").arg(ilbmSize.width).arg(ilbmSize.height));
    settings.setValue(kDiffusionKey, chosen.dither);
    settings.setValue(kLineChangesKey, ilbmLineChanges);
}

// Each try leaves out more of what was remembered, fewest parts first, until
// the options given, which were checked as the command line was read, stand alone.
ham::EncoderSettings settingsFrom(const ConversionChoices& given, const ConversionChoices& remembered) {
    enum Part : unsigned { kEncoder = 1, kSize = 2, kSliced = 4, kFormat = 8, kAll = 15 };
    std::optional<ham::EncoderSettings> settings;
    for (int count = 0; count <= std::popcount(unsigned{kAll}) && !settings; ++count) {
        for (unsigned drop = 0; drop <= kAll && !settings; ++drop) {
            if (std::popcount(drop) != count) {
                continue;
            }
            const auto either = [drop](const std::optional<QString>& first, const std::optional<QString>& second,
                                       Part part) { return first ? first : (drop & part) ? std::nullopt : second; };
            const QString format = either(given.format, remembered.format, kFormat).value_or(QStringLiteral("ham"));
            const std::optional<ham::FileFormat> named = ham::formatNamed(format.toStdString());
            const bool ilbm = named && ham::isIlbm(*named);
            // What a remembered ILBM picture had stays with ILBM pictures.
            const bool slicedKept = !given.sliced && ilbm && !(drop & kSliced) && remembered.sliced.value_or(false);
            // The changes a line kept are for the format they were kept with; another has its own.
            const std::optional<QString> keptLineChanges =
                format == remembered.format ? remembered.lineChanges : std::nullopt;
            settings = tried({either(given.encoder, remembered.encoder, kEncoder), format,
                              given.size ? given.size : ilbm && !(drop & kSize) ? remembered.size : std::nullopt,
                              std::nullopt, given.sliced.value_or(false) || slicedKept,
                              given.sliced ? given.lineChanges : slicedKept ? keptLineChanges : std::nullopt});
        }
    }
    // Without a level given or kept, the encoder's own.
    settings->dither = given.dither.value_or(remembered.dither.value_or(settings->dither));
    return *settings;
}

std::optional<ham::EncoderSettings> ilbmChoicesOf(const ConversionChoices& choices) {
    const std::optional<ham::FileFormat> named = ham::formatNamed(choices.format.value_or(QString()).toStdString());
    const QString format = named && ham::isIlbm(*named) ? *choices.format : QStringLiteral("ham8");
    return tried({QStringLiteral("quality"), format, choices.size, std::nullopt, choices.sliced.value_or(false),
                  choices.sliced.value_or(false) ? choices.lineChanges : std::nullopt});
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

namespace {

// A path kept as its bytes, which need not be UTF-8.
std::optional<QString> pathAt(const QString& key) {
    const QVariant value = settingsFile().value(key);
    if (value.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    const QString path = pathFromNative(value.toByteArray());
    return path.isEmpty() ? std::nullopt : std::optional(path);
}

std::optional<QString> folderAt(const QString& key) {
    const std::optional<QString> folder = pathAt(key);
    return folder && QFileInfo(*folder).isDir() ? folder : std::nullopt;
}

void rememberPath(const QString& key, const QString& path) {
    QSettings settings = settingsFile();
    if (path.isEmpty()) {
        settings.remove(key);
    } else {
        settings.setValue(key, nativePath(path));
    }
}

}  // namespace

std::optional<QString> rememberedSaveFolder() {
    return folderAt(kSaveFolderKey);
}

void rememberSaveFolder(const QString& folder) {
    rememberPath(kSaveFolderKey, folder);
}

std::optional<QString> rememberedOutputFolder() {
    return folderAt(kOutputFolderKey);
}

void rememberOutputFolder(const QString& folder) {
    rememberPath(kOutputFolderKey, folder);
}

ham::ToneAdjustments rememberedTone() {
    const QSettings settings = settingsFile();
    ham::ToneAdjustments tone;
    for (const ham::ToneAdjustmentKind& kind : ham::kToneAdjustments) {
        bool number = false;
        const double value = settings.value(kToneKey + QString::fromUtf8(kind.name)).toDouble(&number);
        if (number && value >= kind.lowest && value <= kind.highest) {
            tone.*kind.value = value;
        }
    }
    return tone;
}

void rememberTone(const ham::ToneAdjustments& tone) {
    QSettings settings = settingsFile();
    for (const ham::ToneAdjustmentKind& kind : ham::kToneAdjustments) {
        settings.setValue(kToneKey + QString::fromUtf8(kind.name), tone.*kind.value);
    }
}

std::optional<QString> rememberedPalette() {
    return pathAt(kPaletteKey);
}

void rememberPalette(const QString& paletteFile) {
    rememberPath(kPaletteKey, paletteFile);
}

QVariant rememberedWindowState(const QString& name) {
    return settingsFile().value(kWindowKey + name);
}

void rememberWindowState(const QString& name, const QVariant& value) {
    settingsFile().setValue(kWindowKey + name, value);
}

}  // namespace hamconv
