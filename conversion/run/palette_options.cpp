#include "conversion/run/palette_options.h"

#include "conversion/conversion_error.h"
#include "conversion/encoding/palette_files.h"
#include "conversion/reading/input_file.h"
#include "conversion/run/conversion_run.h"

#include <QFileInfo>

namespace hamconv {
namespace {

ConversionError unusablePalette(const QString& path, const QString& why) {
    return ConversionError(QStringLiteral("Unable to use palette \"%1\": %2").arg(path, why));
}

}  // namespace

std::vector<ham::ColourValue> readPaletteFile(const QString& path) {
    const QByteArray bytes = readWholeFile(
        path, static_cast<qint64>(ham::kMaxPaletteFileBytes),
        QStringLiteral("Unable to use palette \"%1\": it is larger than any palette file").arg(path));
    const ham::PaletteReading reading = ham::readPaletteFile(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
    if (reading.colours.empty()) {
        throw unusablePalette(path, QString::fromStdString(reading.problem));
    }
    return reading.colours;
}

QString usePaletteFile(ham::EncoderSettings& settings, const QString& path, bool fixed) {
    std::vector<ham::ColourValue> colours = readPaletteFile(path);
    const int entries = ham::modelOf(settings.format).paletteSize;
    const auto held = static_cast<std::size_t>(entries);
    ham::HeldEntries palette;
    QString note;
    if (colours.size() > held && !fixed) {
        palette.choices = colours;  // the entries not locked are chosen from them
        colours.clear();
    } else if (colours.size() > held) {
        note = QStringLiteral("it holds %1 colours, and --format %2 has %3 palette entries: --palette-fixed takes the "
                              "first %3")
                   .arg(QString::number(colours.size()), QString::fromUtf8(ham::kindOf(settings.format).name),
                        QString::number(entries));
        colours.resize(held);
    }
    for (int k = 0; k < entries; ++k) {
        const auto at = static_cast<std::size_t>(k);
        if (settings.palette.holds(k)) {
            palette.hold(k, settings.palette.colours[at]);
        } else if (at < colours.size()) {
            palette.hold(k, colours[at]);
        } else if (fixed) {
            palette.hold(k, ham::colourValue(0, 0, 0));
        }
    }
    settings.palette = std::move(palette);
    return note;
}

void writeGimpPalette(std::span<const ham::ColourValue> colours, const QString& path) {
    const std::string text = ham::gimpPaletteText(colours, QFileInfo(path).completeBaseName().toStdString());
    saveFile({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, path);
}

}  // namespace hamconv
