#include "ui/error_map.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

namespace hamconv {
namespace {

// The colours at these distances; between two, each channel goes from one to
// the other. Below the first, the colour fades into the dimmed picture.
struct Stop {
    float distance;
    const char* name;
    int red, green, blue;
};
constexpr std::array<Stop, 4> kStops{{{1.0f, "blue", 0, 0, 220},
                                      {2.0f, "green", 0, 200, 0},
                                      {3.0f, "yellow", 240, 230, 0},
                                      {5.0f, "red", 240, 0, 0}}};

// How bright the picture stays beneath the colours.
constexpr double kDimmed = 0.4;

int mixed(int from, int to, double share) {
    return static_cast<int>(std::lround(from + (to - from) * share));
}

QRgb colourAt(float distance, int grey) {
    const Stop& first = kStops.front();
    if (!(distance >= first.distance)) {  // NaN too
        const double share = distance > 0 ? distance / first.distance : 0;
        return qRgb(mixed(grey, first.red, share), mixed(grey, first.green, share), mixed(grey, first.blue, share));
    }
    for (std::size_t i = 1; i < kStops.size(); ++i) {
        const Stop& high = kStops[i];
        if (distance < high.distance) {
            const Stop& low = kStops[i - 1];
            const double share = (distance - low.distance) / (high.distance - low.distance);
            return qRgb(mixed(low.red, high.red, share), mixed(low.green, high.green, share),
                        mixed(low.blue, high.blue, share));
        }
    }
    return qRgb(kStops.back().red, kStops.back().green, kStops.back().blue);
}

}  // namespace

QImage errorMapImage(std::span<const float> map, const ham::Frame& source) {
    const ham::FrameSize size = source.size();
    if (size.width <= 0 || size.height <= 0 || map.size() != size.pixels()) {
        return {};
    }
    QImage image(size.width, size.height, QImage::Format_RGB32);
    for (int y = 0; y < size.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width; ++x) {
            const ham::ColourValue c = source.at(x, y);
            const int grey = static_cast<int>(std::lround(
                kDimmed * (0.299 * ham::redOf(c) + 0.587 * ham::greenOf(c) + 0.114 * ham::blueOf(c))));
            line[x] = colourAt(map[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) +
                                   static_cast<std::size_t>(x)],
                               grey);
        }
    }
    return image;
}

QString errorMapScale() {
    QStringList steps;
    for (const Stop& stop : kStops) {
        steps.append(QStringLiteral("%1 %2").arg(QLatin1String(stop.name)).arg(double(stop.distance)));
    }
    return steps.join(QStringLiteral(", "));
}

}  // namespace hamconv
